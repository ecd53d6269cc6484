# Build functions for applications on Yarvel; included by YarvelConfig.cmake.
#
#   yarvel_add_resources(TARGET DESCRIPTION [SOURCEDIR dir...] [C_NAME name] [OUTPUT_NAME name]
#                        [MANUAL_REGISTER] [INTERNAL])
#   yarvel_genmarshal(TARGET LIST PREFIX name)
#   yarvel_install_schemas(FILES file... [DESTINATION dir] [COMPILE_IN_DESTDIR])
#   yarvel_add_test(NAME TARGET [JUNIT file] [TIMEOUT seconds])
#
# Generated files go to folders of the current binary folder (yarvel-resources/ and
# yarvel-marshal/), which are added to TARGET's include path, PUBLIC, so that the users of a
# library TARGET can include the generated headers too. The generated code is C: the project
# enables C next to C++.

# The file of an imported program of this package.
function(_yarvel_program_path out program)
  if(NOT TARGET Yarvel::${program})
    message(FATAL_ERROR "Yarvel: the program ${program} is not installed with this package")
  endif()
  get_target_property(path Yarvel::${program} LOCATION)
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# Compiles the resource description DESCRIPTION into a C source and header in
# ${CMAKE_CURRENT_BINARY_DIR}/yarvel-resources/, named after the description (app.yresource.xml
# gives app.c and app.h) or OUTPUT_NAME, and adds them to TARGET. The files are read from the
# SOURCEDIR folders (default: the description's folder). C_NAME is the C identifier of the
# generated functions (NAME_get_resource, ...); MANUAL_REGISTER leaves registering the bundle to
# the program (NAME_register_resource) instead of a constructor; INTERNAL declares the generated
# functions hidden, for a bundle used inside one shared library only.
#
# The generated header declares C functions without C++ linkage brackets: include it from C, or
# from C++ inside extern "C" { ... }.
#
# The list of files the description names comes from the compiler's --generate-dependencies when
# CMake configures, so editing any of them rebuilds the bundle, and editing the description
# configures again to refresh the list.
function(yarvel_add_resources target description)
  cmake_parse_arguments(ARG "MANUAL_REGISTER;INTERNAL" "C_NAME;OUTPUT_NAME" "SOURCEDIR" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "yarvel_add_resources: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _yarvel_program_path(compiler yarvel-compile-resources)
  get_filename_component(description ${description} ABSOLUTE)
  get_filename_component(folder ${description} DIRECTORY)
  if(NOT ARG_SOURCEDIR)
    set(ARG_SOURCEDIR ${folder})
  endif()
  set(args "")
  foreach(dir ${ARG_SOURCEDIR})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND args --sourcedir ${dir})
  endforeach()
  if(ARG_C_NAME)
    list(APPEND args --c-name ${ARG_C_NAME})
  endif()
  set(generate_args "")
  if(ARG_MANUAL_REGISTER)
    list(APPEND generate_args --manual-register)
  endif()
  if(ARG_INTERNAL)
    list(APPEND generate_args --internal)
  endif()

  execute_process(COMMAND ${compiler} --generate-dependencies ${args} ${description}
    OUTPUT_VARIABLE inputs ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "yarvel_add_resources: ${description}: ${errors}")
  endif()
  string(REGEX REPLACE "\n$" "" inputs "${inputs}")
  string(REPLACE "\n" ";" inputs "${inputs}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${description})

  if(ARG_OUTPUT_NAME)
    set(stem ${ARG_OUTPUT_NAME})
  else()
    get_filename_component(stem ${description} NAME)
    string(REGEX REPLACE "(\\.yresource)?\\.xml$" "" stem ${stem})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/yarvel-resources)
  add_custom_command(OUTPUT ${out}/${stem}.c ${out}/${stem}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${compiler} --generate-source ${args} ${generate_args} --target ${out}/${stem}.c ${description}
    COMMAND ${compiler} --generate-header ${args} ${generate_args} --target ${out}/${stem}.h ${description}
    DEPENDS ${compiler} ${description} ${inputs}
    COMMENT "Compiling the resources of ${stem}"
    VERBATIM)
  set_source_files_properties(${out}/${stem}.c PROPERTIES LANGUAGE C)
  target_sources(${target} PRIVATE ${out}/${stem}.c ${out}/${stem}.h)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${out}>)
endfunction()

# Generates the marshallers of the list file LIST with the function prefix PREFIX, as a header
# and a body in ${CMAKE_CURRENT_BINARY_DIR}/yarvel-marshal/, named after the list (app.list
# gives app.h and app.c), and adds them to TARGET. The body is C and is compiled as C (its
# parameters are declared `register`, which C++17 removed); the header brackets its
# declarations for C++, so C++ code may include it.
function(yarvel_genmarshal target)
  cmake_parse_arguments(ARG "" "LIST;PREFIX" "" ${ARGN})
  if(NOT ARG_LIST OR NOT ARG_PREFIX OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: yarvel_genmarshal(TARGET LIST file PREFIX name)")
  endif()
  _yarvel_program_path(generator yarvel-genmarshal)
  get_filename_component(list ${ARG_LIST} ABSOLUTE)
  get_filename_component(stem ${list} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/yarvel-marshal)
  # The generator writes to standard output.
  add_custom_command(OUTPUT ${out}/${stem}.h ${out}/${stem}.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND sh -c "\"$0\" --header --prefix=\"$1\" \"$2\" > \"$3\"" ${generator} ${ARG_PREFIX} ${list} ${out}/${stem}.h
    COMMAND sh -c "\"$0\" --body --prefix=\"$1\" \"$2\" > \"$3\"" ${generator} ${ARG_PREFIX} ${list} ${out}/${stem}.c
    DEPENDS ${generator} ${list}
    COMMENT "Generating the marshallers of ${stem}"
    VERBATIM)
  set_source_files_properties(${out}/${stem}.c PROPERTIES LANGUAGE C)
  target_sources(${target} PRIVATE ${out}/${stem}.h ${out}/${stem}.c)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${out}>)
endfunction()

# Installs schema files into the schema folder (default: share/yarvel/schemas under the install
# prefix, where the settings lookup finds them through XDG_DATA_DIRS) and compiles that folder
# when installing into the live system. A staged install (DESTDIR set, as a package build does)
# installs the files only: the folder is shared by every package, so it is compiled once where
# the package is installed (a distribution's trigger runs yarvel-compile-schemas on it), not
# shipped by each. COMPILE_IN_DESTDIR compiles the staged folder all the same.
function(yarvel_install_schemas)
  cmake_parse_arguments(ARG "COMPILE_IN_DESTDIR" "DESTINATION" "FILES" ${ARGN})
  if(NOT ARG_FILES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: yarvel_install_schemas(FILES file... [DESTINATION dir] [COMPILE_IN_DESTDIR])")
  endif()
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION ${YARVEL_SCHEMAS_SUBDIR})
  endif()
  _yarvel_program_path(compiler yarvel-compile-schemas)
  install(FILES ${ARG_FILES} DESTINATION ${ARG_DESTINATION})
  if(IS_ABSOLUTE "${ARG_DESTINATION}")
    set(folder "\$ENV{DESTDIR}${ARG_DESTINATION}")
  else()
    set(folder "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}")
  endif()
  if(ARG_COMPILE_IN_DESTDIR)
    set(compile TRUE)
  else()
    set(compile "\"\$ENV{DESTDIR}\" STREQUAL \"\"")
  endif()
  install(CODE "
    if(${compile})
      message(STATUS \"Compiling the schemas in ${folder}\")
      execute_process(COMMAND \"${compiler}\" \"${folder}\" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"yarvel-compile-schemas failed in ${folder}\")
      endif()
    else()
      message(STATUS \"Not compiling the schemas in ${folder}: left to the package's installation\")
    endif()")
endfunction()

# Registers the CTest test NAME, which runs the test program TARGET (built on the Yarvel test
# framework) under ytester and keeps its XML report as NAME.xml in the current binary folder.
# The runner goes on after a failed case, so that the report is whole; the test fails on a failed
# case (exit status) and on a program that ytester calls failed (its "FAIL:" line), such as one
# that exits non-zero after all its cases passed. With JUNIT FILE (relative to the current binary
# folder), xsltproc also turns the report into JUnit XML in FILE, for CI systems that read that
# form, with the stylesheet installed with the package (YARVEL_JUNIT_STYLESHEET).
# The runner has no time limit of its own, and a test program may hang inside a case: CTest ends
# the test after TIMEOUT seconds (default 300).
# The test runs with YARVEL_TEST_SOURCE_DIR set to the current source folder and
# YARVEL_TEST_BUILD_DIR to the current binary folder, where the framework's data_file() finds
# the test's data files.
function(yarvel_add_test name target)
  cmake_parse_arguments(ARG "" "JUNIT;TIMEOUT" "" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR (DEFINED ARG_JUNIT AND NOT ARG_JUNIT) OR
     (DEFINED ARG_TIMEOUT AND NOT ARG_TIMEOUT MATCHES "^[0-9]+$"))
    message(FATAL_ERROR "usage: yarvel_add_test(NAME TARGET [JUNIT file] [TIMEOUT seconds])")
  endif()
  if(NOT DEFINED ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  _yarvel_program_path(runner ytester)
  set(report ${CMAKE_CURRENT_BINARY_DIR}/${name}.xml)
  if(NOT ARG_JUNIT)
    add_test(NAME ${name}
      COMMAND ${runner} --keep-going --verbose -o ${report} $<TARGET_FILE:${target}>)
  else()
    find_program(YARVEL_XSLTPROC xsltproc)
    if(NOT YARVEL_XSLTPROC)
      message(FATAL_ERROR "yarvel_add_test: JUNIT needs xsltproc, which was not found")
    endif()
    if(NOT EXISTS "${YARVEL_JUNIT_STYLESHEET}")
      message(FATAL_ERROR "yarvel_add_test: no stylesheet at ${YARVEL_JUNIT_STYLESHEET}")
    endif()
    get_filename_component(junit ${ARG_JUNIT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    # The runner's console output is shown as it is, and its "FAIL:" lines tell the stylesheet
    # which programs failed outside their cases, which the report does not record. The test's
    # status stays the runner's unless the conversion fails.
    set(script [=[
      runner=$1 report=$2 program=$3 xsltproc=$4 stylesheet=$5 junit=$6
      console=$(mktemp) || exit 1
      trap 'rm -f "$console"' EXIT
      "$runner" --keep-going --verbose -o "$report" "$program" > "$console" 2>&1
      status=$?
      cat "$console"
      mkdir -p "$(dirname "$junit")" &&
        "$xsltproc" --stringparam failed "$(grep '^FAIL: ' "$console")" -o "$junit"           "$stylesheet" "$report" || status=1
      exit $status]=])
    add_test(NAME ${name}
      COMMAND sh -c ${script} sh ${runner} ${report} $<TARGET_FILE:${target}> ${YARVEL_XSLTPROC}
        ${YARVEL_JUNIT_STYLESHEET} ${junit})
  endif()
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "(^|\n)FAIL: "
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT_MODIFICATION
      "YARVEL_TEST_SOURCE_DIR=set:${CMAKE_CURRENT_SOURCE_DIR};YARVEL_TEST_BUILD_DIR=set:${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# The stylesheet that yarvel_add_test(... JUNIT) applies, installed beside the schema folder.
if(NOT DEFINED YARVEL_JUNIT_STYLESHEET)
  get_filename_component(_yarvel_data_dir "${YARVEL_SCHEMAS_DIR}" DIRECTORY)
  set(YARVEL_JUNIT_STYLESHEET "${_yarvel_data_dir}/ytester-junit.xsl")
endif()

# Helpers shared by every CMakeLists.txt of the tree.

# Seconds after which ctest stops a test declared without a TIMEOUT of its own: a few times the
# longest normal run of such a test under the sanitizers on a busy machine, so that a hang fails
# its test instead of holding the whole run.
set(YARVEL_TEST_TIMEOUT 60)

# yarvel_test(NAME SOURCES... [LINK library...] [DEPENDS tool...] [TIMEOUT seconds]) builds one
# GoogleTest program and registers its cases with ctest one by one, each stopped after TIMEOUT
# seconds (default YARVEL_TEST_TIMEOUT). Every test program links the test-only support
# target (tests/support); the programs named in DEPENDS are built first and their paths reach the
# test as YARVEL_TOOL_<tool> definitions. TEST_DATA_DIR is the folder the test is declared in.
function(yarvel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINK;DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${YARVEL_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} yarvel-test-support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    YARVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" YARVEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  foreach(tool ${ARG_DEPENDS})
    string(MAKE_C_IDENTIFIER "${tool}" id)
    target_compile_definitions(${name} PRIVATE YARVEL_TOOL_${id}="$<TARGET_FILE:${tool}>")
    add_dependencies(${name} ${tool})
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# yarvel_command_test(NAME COMMAND command [arg...] [TIMEOUT seconds]) registers a test that
# runs one command and passes when it exits 0, stopped after TIMEOUT seconds (default
# YARVEL_TEST_TIMEOUT). A target name as the command stands for its program.
function(yarvel_command_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${YARVEL_TEST_TIMEOUT})
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "LC_ALL=C.UTF-8")
endfunction()

# yarvel_library(NAME [LINK library...] [TEST_LINK library...]) builds the folder's library from
# its *.cpp and *.c, leaving out main.cpp (a tool's driver) and the unit tests, and one test
# program per *_test.cpp (NAME-STEM-test, linked with the library and TEST_LINK), so that each
# concept's tests build and run on their own. A new source or test file needs no edit here.
function(yarvel_library name)
  cmake_parse_arguments(ARG "" "" "LINK;TEST_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM sources ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp "")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
  list(SORT tests)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    yarvel_test(${name}-${stem}-test SOURCES ${test} LINK ${name} ${ARG_TEST_LINK})
  endforeach()
endfunction()

# Whether release programs carry the C++ run time in themselves (yarvel_tool). The link-time
# savings of start-up can be turned off, for bench/startup to show what they are worth.
option(YARVEL_STATIC_RUNTIME "Release programs link the C++ run time in" ON)
option(YARVEL_LIBM_FROM_ARCHIVE "Release programs take libm's rounding-mode functions from its archive" ON)
option(YARVEL_STATIC_PROGRAMS "Release programs that load no shared object at run time are linked wholly static" ON)
if(YARVEL_STATIC_RUNTIME AND NOT YARVEL_SANITIZE AND NOT YARVEL_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(YARVEL_STATIC_CXX_RUNTIME ON)
else()
  set(YARVEL_STATIC_CXX_RUNTIME OFF)
endif()
# A wholly static program takes the C library, expat and libdeflate from their archives.
find_library(YARVEL_LIBC_ARCHIVE libc.a)
if(YARVEL_STATIC_PROGRAMS AND YARVEL_STATIC_CXX_RUNTIME AND YARVEL_LIBC_ARCHIVE AND EXPAT_ARCHIVE
   AND LIBDEFLATE_ARCHIVE)
  set(YARVEL_WHOLLY_STATIC ON)
else()
  set(YARVEL_WHOLLY_STATIC OFF)
endif()

# yarvel_tool(NAME [STATIC] LINK library...) builds an installed program from the folder's
# main.cpp. STATIC marks a program that opens no shared object while it runs (no dlopen, and no
# lookup in the password or host databases, whose modules the C library opens): a release build
# links it wholly static.
function(yarvel_tool name)
  cmake_parse_arguments(ARG "STATIC" "" "LINK" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  if(YARVEL_GC_SECTIONS)
    target_link_options(${name} PRIVATE LINKER:--gc-sections)
  endif()
  if(ARG_STATIC AND YARVEL_WHOLLY_STATIC)
    # Without the dynamic loader a start maps one file instead of three and binds no symbol:
    # what is left of it is the kernel's exec and the program's own work. Position-independent,
    # so that the program keeps its randomised addresses. The C library warns when a function
    # it links needs its shared objects at run time after all (getpwuid, dlopen): such a
    # program is not static, and the warning fails its link.
    target_link_options(${name} PRIVATE -static-pie LINKER:-O1,--fatal-warnings)
  elseif(YARVEL_STATIC_CXX_RUNTIME)
    # Start-up is most of a short command's time, and binding the shared C++ run time's symbols
    # was most of start-up: release programs link it in, leave out the libraries they do not
    # use and get symbol tables that are quick to search. Sanitizer and fuzz builds keep the
    # shared run time that their own run time expects.
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc
      LINKER:--as-needed,-O1,--hash-style=gnu)
    # The run time's number conversions read and set the rounding mode, the only functions of
    # libm the programs need: taken from its archive, they spare every start mapping libm. The
    # C library is named ahead of the libm that the compiler driver adds after every library
    # (through the linker, or the driver moves it back), so that what both export, ldexp and its
    # kin, binds to it.
    if(YARVEL_LIBM_FROM_ARCHIVE AND YARVEL_LIBM_ARCHIVE)
      target_link_options(${name} PRIVATE LINKER:--undefined=fegetround,--undefined=fesetround)
      target_link_libraries(${name} PRIVATE ${YARVEL_LIBM_ARCHIVE} -Wl,-lc)
    endif()
  endif()
  install(TARGETS ${name} EXPORT YarvelToolsTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
endfunction()

# Adds every DIR/*/CMakeLists.txt, so a new tool or test folder needs no edit elsewhere.
function(yarvel_add_subdirectories dir)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list ${lists})
    get_filename_component(sub ${list} DIRECTORY)
    add_subdirectory(${sub})
  endforeach()
endfunction()

# The date that built files which carry one (the manual pages) take: SOURCE_DATE_EPOCH when the
# build is given one, else the date of the last commit, so that two builds of one tree are the
# same byte for byte. Empty outside a git checkout without SOURCE_DATE_EPOCH: then today.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(YARVEL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE YARVEL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(YARVEL_SOURCE_DATE_EPOCH "")
  endif()
endif()

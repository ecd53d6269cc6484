# The development files an application is built with: libraries, public headers, one pkg-config
# file per library and the CMake package (cmake/sdk/). What is installed here is a promise to
# applications; tests/sdk builds the example in examples/ against a staged install of it.

include(CMakePackageConfigHelpers)

set(YARVEL_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/yarvel)
set(YARVEL_SCHEMAS_SUBDIR ${CMAKE_INSTALL_DATADIR}/yarvel/schemas)
set(YARVEL_CMAKE_SUBDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Yarvel)
set(YARVEL_JUNIT_STYLESHEET ${CMAKE_INSTALL_DATADIR}/yarvel/ytester-junit.xsl)

# YARVEL_SHARED_LIBS is set in the top CMakeLists.txt, before the folders whose tests read it.
# YARVEL_SOVERSION is the N of libyarvel-*.so.N: it changes with every incompatible change of
# the ABI recorded in abi/ (scripts/update-abi).
set(YARVEL_SOVERSION 0)
set(YARVEL_LIBRARIES yarvel-core yarvel-io yarvel-object yarvel-test)

# Compiled with hidden symbols, the libraries export what the public headers bracket with
# YARVEL_API_BEGIN; the archives are made of the same objects.
set_target_properties(${YARVEL_LIBRARIES} strinfo PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# yarvel_shared_library(NAME [LINK library...]) links libNAME.so.N from the objects of the
# archive NAME (its own and the object libraries it takes in), with the dependencies LINK, the
# export list cmake/libyarvel.map and its calls of its own functions bound inside it, so that a
# process that holds a second copy of the library's code (a program linked with the archive that
# loads a module linked with the shared library) never mixes the two copies' data.
function(yarvel_shared_library name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  set(objects $<TARGET_OBJECTS:${name}>)
  get_target_property(sources ${name} SOURCES)
  foreach(source ${sources})
    if(source MATCHES "^\\$<TARGET_OBJECTS:")
      list(APPEND objects ${source})
    endif()
  endforeach()
  add_library(${name}-shared SHARED ${objects})
  target_link_libraries(${name}-shared PRIVATE ${ARG_LINK})
  if(NOT name STREQUAL yarvel-core)
    target_link_libraries(${name}-shared PRIVATE yarvel-core-internal)
    target_link_options(${name}-shared PRIVATE LINKER:--exclude-libs,$<TARGET_FILE_NAME:yarvel-core>)
  endif()
  set(map ${PROJECT_SOURCE_DIR}/cmake/libyarvel.map)
  target_link_options(${name}-shared PRIVATE LINKER:--version-script=${map}
    LINKER:-Bsymbolic-functions LINKER:--no-undefined LINKER:--as-needed)
  set_target_properties(${name}-shared PROPERTIES OUTPUT_NAME ${name}
    VERSION ${PROJECT_VERSION} SOVERSION ${YARVEL_SOVERSION} LINK_DEPENDS ${map}
    INSTALL_RPATH "$ORIGIN" EXPORT_NAME ${name})
  # Applications see the same include folders and C++ standard as with the archive.
  get_target_property(includes ${name} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    target_include_directories(${name}-shared INTERFACE ${includes})
  endif()
  target_compile_features(${name}-shared INTERFACE cxx_std_20)
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${name}-static)
endfunction()

# Applications include <yarvel/...> from include/; generated C code includes <yio/yio.h> and
# <yarvel-object.h>, which include/yarvel/ provides. The public headers need C++20.
target_include_directories(yarvel-core INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}> $<INSTALL_INTERFACE:${YARVEL_INCLUDE_SUBDIR}>)
target_compile_features(yarvel-core INTERFACE cxx_std_20)

set(YARVEL_INSTALLED_LIBRARIES ${YARVEL_LIBRARIES})
if(YARVEL_SHARED_LIBS)
  yarvel_shared_library(yarvel-core LINK ${EXPAT_LINK_LIBRARIES})
  # The other libraries call the core's public functions in libyarvel-core.so and its internal
  # ones, which it does not export, from its archive: what the archive's members hold is linked
  # in as hidden copies after libyarvel-core.so has given all it exports.
  add_library(yarvel-core-internal INTERFACE)
  target_link_libraries(yarvel-core-internal INTERFACE yarvel-core-shared $<TARGET_FILE:yarvel-core>
    ${EXPAT_LINK_LIBRARIES})
  add_dependencies(yarvel-core-internal yarvel-core)
  yarvel_shared_library(yarvel-io LINK ${LIBDEFLATE_LINK_LIBRARIES} ZLIB::ZLIB
    ${CMAKE_DL_LIBS} $<BUILD_INTERFACE:yvdb-format>)
  yarvel_shared_library(yarvel-object LINK ${CMAKE_DL_LIBS})
  yarvel_shared_library(yarvel-test)
  # The public headers of each library include those of the core.
  foreach(library yarvel-io yarvel-object yarvel-test)
    target_link_libraries(${library}-shared PUBLIC yarvel-core-shared)
  endforeach()
  list(TRANSFORM YARVEL_LIBRARIES APPEND -shared OUTPUT_VARIABLE shared)
  list(APPEND YARVEL_INSTALLED_LIBRARIES ${shared})
endif()

# The headers an application includes, all under base/include/yarvel/ and installed under
# include/yarvel/ with the same relative names: code in the tree and applications alike write
# <yarvel/core/variant.h>. Headers beside the sources (base/core/x.h) are internal and never
# installed. tests/sdk compiles every installed header on its own.
set(YARVEL_PUBLIC_HEADERS
  # C headers that generated code includes
  base/include/yarvel/ymacros.h
  base/include/yarvel/yarvel-object.h
  base/include/yarvel/yio/yio.h
  # the export brackets of every public header
  base/include/yarvel/core/api.h
  # typed values and errors
  base/include/yarvel/core/error.h
  base/include/yarvel/core/result.h
  base/include/yarvel/core/variant_type.h
  base/include/yarvel/core/variant_bytes.h
  base/include/yarvel/core/variant.h
  base/include/yarvel/core/variant_read.h
  base/include/yarvel/core/variant_text.h
  base/include/yarvel/core/variant_text_parse.h
  base/include/yarvel/core/variant_text_print.h
  base/include/yarvel/core/variant_text_report.h
  # the main loop
  base/include/yarvel/core/main_loop.h
  # settings: schema sources, settings objects and their stores
  base/include/yarvel/io/settings_schema.h
  base/include/yarvel/io/settings_backend.h
  base/include/yarvel/io/settings.h
  # the bus connection, the typed values of its messages, the descriptions of exported objects,
  # the validity tests of its names and the owning handles they use
  base/include/yarvel/core/unique_handle.h
  base/include/yarvel/io/dbus_message.h
  base/include/yarvel/io/dbus_introspection.h
  base/include/yarvel/io/dbus_names.h
  base/include/yarvel/io/dbus_connection.h
  # the test framework of test programs run by ytester
  base/include/yarvel/test/testing.h)

# What a public header declares is exported from the shared libraries only between
# YARVEL_API_BEGIN and YARVEL_API_END; a header without them links against the archives and fails
# against the shared libraries, so a new header that forgets them is refused here, at configure
# time. ymacros.h and api.h declare no functions.
foreach(header ${YARVEL_PUBLIC_HEADERS})
  if(header MATCHES "/(ymacros|api)\\.h$")
    continue()
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/${header} text)
  string(REGEX MATCH "\nYARVEL_API_BEGIN\n" begin "${text}")
  string(REGEX MATCH "\nYARVEL_API_END\n" end "${text}")
  if(NOT begin OR NOT end)
    message(FATAL_ERROR "${header} is public but lacks YARVEL_API_BEGIN/YARVEL_API_END around its declarations")
  endif()
endforeach()

foreach(header ${YARVEL_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  string(REGEX REPLACE "^base/include/?" "" folder "${folder}")
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder} COMPONENT development)
endforeach()

# Two export sets, so that a development package without the programs is whole: the libraries
# (YarvelTargets) and the programs (YarvelToolsTargets, cmake/yarvel.cmake), each loaded by
# YarvelConfig.cmake when it is installed.
install(TARGETS ${YARVEL_INSTALLED_LIBRARIES} EXPORT YarvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_COMPONENT development)
install(EXPORT YarvelTargets NAMESPACE Yarvel:: DESTINATION ${YARVEL_CMAKE_SUBDIR}
  COMPONENT development)
install(EXPORT YarvelToolsTargets NAMESPACE Yarvel:: DESTINATION ${YARVEL_CMAKE_SUBDIR}
  COMPONENT tools)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sdk/YarvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sdk/YarvelConfig.cmake
  INSTALL_DESTINATION ${YARVEL_CMAKE_SUBDIR}
  PATH_VARS YARVEL_SCHEMAS_SUBDIR YARVEL_JUNIT_STYLESHEET)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdk/YarvelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sdk/YarvelConfig.cmake
  ${PROJECT_BINARY_DIR}/sdk/YarvelConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/sdk/YarvelFunctions.cmake
  DESTINATION ${YARVEL_CMAKE_SUBDIR} COMPONENT development)

# yarvel_pkgconfig(NAME DESCRIPTION text [REQUIRES ...] [REQUIRES_STATIC ...] [LIBS_STATIC ...]
#                  [VARIABLES name=value...])
# installs NAME.pc for libNAME. REQUIRES are the packages the library's users build against;
# REQUIRES_STATIC and LIBS_STATIC what linking the archive adds: private fields beside the
# shared library, which brings them itself, and plain ones when only the archives are built, so
# that linking works without --static either way. The prefix is found from the file's own place
# (${pcfiledir}), so the variables stay right when the installed prefix is moved.
function(yarvel_pkgconfig name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "REQUIRES;REQUIRES_STATIC;LIBS_STATIC;VARIABLES" ${ARGN})
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(prefix "@YARVEL_INSTALL_PREFIX@")
  else()
    file(RELATIVE_PATH up /prefix/${pcdir} /prefix)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(prefix "\${pcfiledir}/${up}")
  endif()
  set(text "prefix=${prefix}\n")
  foreach(dir BINDIR LIBDIR INCLUDEDIR DATADIR)
    string(TOLOWER ${dir} variable)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      string(APPEND text "${variable}=${CMAKE_INSTALL_${dir}}\n")
    else()
      string(APPEND text "${variable}=\${prefix}/${CMAKE_INSTALL_${dir}}\n")
    endif()
  endforeach()
  foreach(variable ${ARG_VARIABLES})
    string(APPEND text "${variable}\n")
  endforeach()
  string(APPEND text "\nName: ${name}\nDescription: ${ARG_DESCRIPTION}\nVersion: ${PROJECT_VERSION}\n")
  set(requires ${ARG_REQUIRES})
  set(requires_private "")
  set(libs "-L\${libdir} -l${name}")
  set(libs_private "")
  if(YARVEL_SHARED_LIBS)
    list(APPEND requires_private ${ARG_REQUIRES_STATIC})
    list(APPEND libs_private ${ARG_LIBS_STATIC})
  else()
    list(APPEND requires ${ARG_REQUIRES_STATIC})
    list(JOIN ARG_LIBS_STATIC " " static)
    string(APPEND libs " ${static}")
  endif()
  list(JOIN requires ", " requires)
  list(JOIN requires_private ", " requires_private)
  list(JOIN libs_private " " libs_private)
  string(APPEND text "Requires: ${requires}\nRequires.private: ${requires_private}\n")
  string(APPEND text "Cflags: -I\${includedir} -I\${includedir}/yarvel\n")
  string(APPEND text "Libs: ${libs}\nLibs.private: ${libs_private}\n")
  string(STRIP "${text}" text)
  set(file ${PROJECT_BINARY_DIR}/sdk/pkgconfig/${name}.pc)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    file(WRITE ${file}.in "${text}\n")
    install(CODE "
      set(YARVEL_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
      configure_file(\"${file}.in\" \"${file}\" @ONLY)" COMPONENT development)
  else()
    file(WRITE ${file} "${text}\n")
  endif()
  install(FILES ${file} DESTINATION ${pcdir} COMPONENT development)
endfunction()

# The C++ run time is named because C programs link the archives with the C compiler.
yarvel_pkgconfig(yarvel-core DESCRIPTION "Yarvel base library: typed values, errors, main loop"
  REQUIRES_STATIC expat
  LIBS_STATIC -lstdc++ -lm)
set(dl_libs "")
foreach(library ${CMAKE_DL_LIBS})
  list(APPEND dl_libs -l${library})
endforeach()
# libsystemd is opened at run time, when the first D-Bus connection is made.
yarvel_pkgconfig(yarvel-io DESCRIPTION "Yarvel I/O library: resources, settings, D-Bus connections"
  REQUIRES yarvel-core
  REQUIRES_STATIC libdeflate zlib
  LIBS_STATIC ${dl_libs}
  VARIABLES
    "yarvel_compile_resources=\${bindir}/yarvel-compile-resources"
    "yarvel_compile_schemas=\${bindir}/yarvel-compile-schemas"
    "schemasdir=\${datadir}/yarvel/schemas")
yarvel_pkgconfig(yarvel-object DESCRIPTION "Yarvel object layer: types, values, closures, marshallers"
  REQUIRES yarvel-core
  LIBS_STATIC ${dl_libs}
  VARIABLES "yarvel_genmarshal=\${bindir}/yarvel-genmarshal")
yarvel_pkgconfig(yarvel-test DESCRIPTION "Yarvel test framework for programs run by ytester"
  REQUIRES yarvel-core
  VARIABLES "ytester=\${bindir}/ytester")

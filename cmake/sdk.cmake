# The development files an application is built with: libraries, public headers, one pkg-config
# file per library and the CMake package (cmake/sdk/). What is installed here is a promise to
# applications; tests/sdk builds the example in examples/ against a staged install of it.

include(CMakePackageConfigHelpers)

set(YARVEL_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/yarvel)
set(YARVEL_SCHEMAS_SUBDIR ${CMAKE_INSTALL_DATADIR}/yarvel/schemas)
set(YARVEL_CMAKE_SUBDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Yarvel)

# The headers an application includes, all under base/include/yarvel/ and installed under
# include/yarvel/ with the same relative names: code in the tree and applications alike write
# <yarvel/core/variant.h>. Headers beside the sources (base/core/x.h) are internal and never
# installed. tests/sdk compiles every installed header on its own.
set(YARVEL_PUBLIC_HEADERS
  # C headers that generated code includes
  base/include/yarvel/ymacros.h
  base/include/yarvel/yarvel-object.h
  base/include/yarvel/yio/yio.h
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
  base/include/yarvel/io/table_reader.h
  base/include/yarvel/io/settings_schema.h
  base/include/yarvel/io/settings_backend.h
  base/include/yarvel/io/settings.h
  # the bus connection, the typed values of its messages, the descriptions of exported objects
  # and the owning handles they use
  base/include/yarvel/core/unique_handle.h
  base/include/yarvel/io/dbus_message.h
  base/include/yarvel/io/dbus_introspection.h
  base/include/yarvel/io/dbus_connection.h
  # the test framework of test programs run by ytester
  base/include/yarvel/test/testing.h)

foreach(header ${YARVEL_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  string(REGEX REPLACE "^base/include/?" "" folder "${folder}")
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder} COMPONENT development)
endforeach()

# Applications include <yarvel/...> from include/; generated C code includes <yio/yio.h> and
# <yarvel-object.h>, which include/yarvel/ provides.
target_include_directories(yarvel-core INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}> $<INSTALL_INTERFACE:${YARVEL_INCLUDE_SUBDIR}>)

# The programs join the same export set (cmake/yarvel.cmake), as Yarvel::ytester and so on.
install(TARGETS yarvel-core yarvel-io yarvel-object yarvel-test EXPORT YarvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT YarvelTargets NAMESPACE Yarvel:: DESTINATION ${YARVEL_CMAKE_SUBDIR}
  COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sdk/YarvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sdk/YarvelConfig.cmake
  INSTALL_DESTINATION ${YARVEL_CMAKE_SUBDIR}
  PATH_VARS YARVEL_SCHEMAS_SUBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdk/YarvelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sdk/YarvelConfig.cmake
  ${PROJECT_BINARY_DIR}/sdk/YarvelConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/sdk/YarvelFunctions.cmake
  DESTINATION ${YARVEL_CMAKE_SUBDIR} COMPONENT development)

# yarvel_pkgconfig(NAME DESCRIPTION text [REQUIRES ...] [REQUIRES_PRIVATE ...]
#                  [LIBS_PRIVATE ...] [VARIABLES name=value...])
# installs NAME.pc for libNAME.a. The prefix is the one given when installing
# (`cmake --install build --prefix P`), written in when the file is installed. The libraries are
# static: link with `pkg-config --static --libs`.
function(yarvel_pkgconfig name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "REQUIRES;REQUIRES_PRIVATE;LIBS_PRIVATE;VARIABLES" ${ARGN})
  set(text "prefix=@YARVEL_INSTALL_PREFIX@\n")
  string(APPEND text "bindir=\${prefix}/${CMAKE_INSTALL_BINDIR}\n")
  string(APPEND text "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n")
  string(APPEND text "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n")
  string(APPEND text "datadir=\${prefix}/${CMAKE_INSTALL_DATADIR}\n")
  foreach(variable ${ARG_VARIABLES})
    string(APPEND text "${variable}\n")
  endforeach()
  string(APPEND text "\nName: ${name}\nDescription: ${ARG_DESCRIPTION}\nVersion: ${PROJECT_VERSION}\n")
  list(JOIN ARG_REQUIRES ", " requires)
  list(JOIN ARG_REQUIRES_PRIVATE ", " requires_private)
  list(JOIN ARG_LIBS_PRIVATE " " libs_private)
  string(APPEND text "Requires: ${requires}\nRequires.private: ${requires_private}\n")
  string(APPEND text "Cflags: -I\${includedir} -I\${includedir}/yarvel\n")
  string(APPEND text "Libs: -L\${libdir} -l${name}\nLibs.private: ${libs_private}\n")
  set(template ${PROJECT_BINARY_DIR}/sdk/${name}.pc.in)
  set(staged ${PROJECT_BINARY_DIR}/sdk/pkgconfig/${name}.pc)
  file(WRITE ${template} "${text}")
  install(CODE "
    set(YARVEL_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${template}\" \"${staged}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
      TYPE FILE FILES \"${staged}\")" COMPONENT development)
endfunction()

# The C++ run time is named because C programs link these libraries with the C compiler.
yarvel_pkgconfig(yarvel-core DESCRIPTION "Yarvel base library: typed values, errors, main loop"
  REQUIRES_PRIVATE expat
  LIBS_PRIVATE -lstdc++ -lm)
set(dl_libs "")
foreach(library ${CMAKE_DL_LIBS})
  list(APPEND dl_libs -l${library})
endforeach()
# libsystemd is opened at run time, when the first D-Bus connection is made.
yarvel_pkgconfig(yarvel-io DESCRIPTION "Yarvel I/O library: resources, settings, D-Bus connections"
  REQUIRES yarvel-core
  REQUIRES_PRIVATE libdeflate zlib
  LIBS_PRIVATE ${dl_libs}
  VARIABLES
    "yarvel_compile_resources=\${bindir}/yarvel-compile-resources"
    "yarvel_compile_schemas=\${bindir}/yarvel-compile-schemas"
    "schemasdir=\${prefix}/${YARVEL_SCHEMAS_SUBDIR}")
yarvel_pkgconfig(yarvel-object DESCRIPTION "Yarvel object layer: types, values, closures, marshallers"
  REQUIRES yarvel-core
  LIBS_PRIVATE ${dl_libs}
  VARIABLES "yarvel_genmarshal=\${bindir}/yarvel-genmarshal")
yarvel_pkgconfig(yarvel-test DESCRIPTION "Yarvel test framework for programs run by ytester"
  REQUIRES yarvel-core
  VARIABLES "ytester=\${bindir}/ytester")

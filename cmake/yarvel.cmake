# Helpers shared by every CMakeLists.txt of the tree.

# yarvel_library(NAME LINK...) builds one library from the folder's *.cpp and *.c (tests excluded)
# and its unit tests, registered with ctest case by case.
function(yarvel_library name)
  cmake_parse_arguments(ARG "" "" "LINK;TEST_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM sources ${tests} "")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
  # One test program per *_test.cpp, so that each concept's tests build and run on their own.
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    set(exe ${name}-${stem}-test)
    add_executable(${exe} ${test})
    target_link_libraries(${exe} PRIVATE ${name} ${ARG_TEST_LINK} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      YARVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" YARVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
  endforeach()
endfunction()

# yarvel_tool(NAME SOURCES... LINK...) builds an installed program.
function(yarvel_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# yarvel_blackbox_tests(NAME SOURCES... DEPENDS tool...) builds a GoogleTest program that runs
# the tools named in DEPENDS; their paths reach it as YARVEL_TOOL_<tool> definitions.
function(yarvel_blackbox_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE yarvel-test-support ${ARG_LINK} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    YARVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" YARVEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  foreach(tool ${ARG_DEPENDS})
    string(MAKE_C_IDENTIFIER "${tool}" id)
    target_compile_definitions(${name} PRIVATE YARVEL_TOOL_${id}="$<TARGET_FILE:${tool}>")
    add_dependencies(${name} ${tool})
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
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

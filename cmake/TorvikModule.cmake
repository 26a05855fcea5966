# Every module takes all sources under its src/ folder, so adding a file needs no CMake edit.
function(torvik_library name kind dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  if(NOT _srcs)
    # A module with no sources yet is a header-only interface.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir}/include)
    return()
  endif()
  add_library(${name} ${kind} ${_srcs})
  target_include_directories(${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
endfunction()

# What every target of test code gets: the options of TORVIK_TEST_COMPILE_OPTIONS and, with
# TORVIK_PCH, GoogleTest and the standard headers the tests use most, parsed once per target.
function(torvik_test_options name)
  target_compile_options(${name} PRIVATE ${TORVIK_TEST_COMPILE_OPTIONS})
  if(TORVIK_PCH)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <cstdint> <cstring> <filesystem>
                              <fstream> <memory> <string> <vector>)
  endif()
endfunction()

# One GoogleTest executable per folder under tests/.
function(torvik_test name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  torvik_test_options(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock torvik_test_support ${ARGN})
  add_dependencies(${name} torvik-cli)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    TORVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TORVIK_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TORVIK_CLI="$<TARGET_FILE:torvik-cli>")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# Helpers shared by the folder CMakeLists.txt files.

# Adds every .cpp and .h below the calling folder to the engine library, except the sources of
# the shared static library (cmake/SharedCore.cmake), which the engine links whole.
function(velta_engine_sources)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(VELTA_SHARED_CORE_SOURCES)
    list(REMOVE_ITEM _src ${VELTA_SHARED_CORE_SOURCES})
  endif()
  target_sources(mapcore PRIVATE ${_src})
endfunction()

# Writes the three-part version into the ".gisversion" section of a module:
# three little-endian uint32 (major, minor, build). The symbol is hidden: the section is read from
# the file, and two modules in one process must not resolve to each other's copy.
set(VELTA_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/GisVersionSection.cpp)
file(WRITE ${VELTA_VERSION_SOURCE}.in
"#include <cstdint>
extern \"C\" __attribute__((used, section(\".gisversion\"), visibility(\"hidden\")))
const uint32_t velta_gis_version[3] = {@VELTA_VERSION_MAJOR@u, @VELTA_VERSION_MINOR@u, @VELTA_VERSION_BUILD@u};
")
configure_file(${VELTA_VERSION_SOURCE}.in ${VELTA_VERSION_SOURCE} @ONLY)
function(velta_version_section target)
  target_sources(${target} PRIVATE ${VELTA_VERSION_SOURCE})
endfunction()

# One GoogleTest binary per test folder: every .cpp in the calling folder.
function(velta_test_folder name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${_src} ${CMAKE_SOURCE_DIR}/tests/common/TestMain.cpp)
  set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    VELTA_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
    VELTA_BIN_DIR="${VELTA_BIN}"
    VELTA_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_${name} PRIVATE mapcore GTest::gtest GTest::gmock Qt6::Test ${ARGN})
  set_target_properties(test_${name} PROPERTIES INSTALL_RPATH "${VELTA_BIN}")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# A libFuzzer target over the engine library.
function(velta_fuzz_target name src)
  add_executable(fuzz_${name} ${src})
  set_target_properties(fuzz_${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(fuzz_${name} PRIVATE mapcore ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
                        INSTALL_RPATH "${VELTA_BIN}")
  add_dependencies(fuzz_all fuzz_${name})
endfunction()

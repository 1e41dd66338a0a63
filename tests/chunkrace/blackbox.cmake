# Black-box tests of the chunkrace program: each test runs the built binary in
# a fresh temporary directory and checks its output, files and exit status.

add_library(chunkrace_blackbox_support STATIC ${CMAKE_CURRENT_LIST_DIR}/blackbox_common.cpp)
target_link_libraries(chunkrace_blackbox_support PUBLIC test_support GTest::gtest
                      PRIVATE project_warnings)
target_compile_definitions(chunkrace_blackbox_support PRIVATE
  CHUNKRACE_BIN="$<TARGET_FILE:chunkrace>" TEST_DATA_DIR="${TEST_DATA_DIR}")

foreach(part thread process disk hostile)
  set(target chunkrace_blackbox_${part}_tests)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/blackbox_${part}_test.cpp)
  target_link_libraries(${target} PRIVATE chunkrace_blackbox_support test_support
                        GTest::gtest_main project_warnings)
  target_compile_definitions(${target} PRIVATE
    CHUNKRACE_BIN="$<TARGET_FILE:chunkrace>" TEST_DATA_DIR="${TEST_DATA_DIR}")
  add_dependencies(${target} chunkrace)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()

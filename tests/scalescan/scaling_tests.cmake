# Unit tests of the reading of a scan's scaling: the ideal machine and
# effective CPUs, the fitted scaling law, threads against processes, the
# memory each worker adds, the sentence that sums a mode up, why it stops, and all of it
# read from a scan's runs.
add_executable(scalescan_scaling_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/analyze/scaling_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/scaling_law_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/mode_contrast_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/memory_slope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/scaling_verdict_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/scaling_causes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/scaling_foreign_load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/scaling_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/command_scaling_test.cpp)
target_link_libraries(scalescan_scaling_unit_tests PRIVATE scalescan_core test_support
                      GTest::gtest_main project_warnings)
gtest_discover_tests(scalescan_scaling_unit_tests TEST_PREFIX "scalescan_scaling."
                     DISCOVERY_TIMEOUT 60)

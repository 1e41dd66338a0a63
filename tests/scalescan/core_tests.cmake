# Unit tests of scalescan's scan core: lists, plans, CSV, statistics, work
# model and limit readers.
add_executable(scalescan_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/grid_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stats_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workmodel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_test.cpp)
target_link_libraries(scalescan_unit_tests PRIVATE scalescan_core test_support GTest::gtest_main
                      project_warnings)
gtest_discover_tests(scalescan_unit_tests TEST_PREFIX "scalescan_unit." DISCOVERY_TIMEOUT 60)

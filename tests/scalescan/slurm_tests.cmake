# Unit tests of the Slurm task context, the fleet outlier rule and the fleet
# part of the report.
add_executable(scalescan_slurm_unit_tests ${CMAKE_CURRENT_LIST_DIR}/record/slurm_context_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/outliers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/analyze/fleet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/fleet_sections_test.cpp)
target_link_libraries(scalescan_slurm_unit_tests PRIVATE scalescan_core GTest::gtest_main
                      project_warnings)
gtest_discover_tests(scalescan_slurm_unit_tests TEST_PREFIX "scalescan_unit."
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# scalescan run with the variables of a job's task, without a cluster.
add_executable(scalescan_job_step_tests ${CMAKE_CURRENT_LIST_DIR}/job_step_test.cpp)
target_link_libraries(scalescan_job_step_tests PRIVATE test_support nlohmann_json::nlohmann_json
                      GTest::gtest_main project_warnings)
target_compile_definitions(scalescan_job_step_tests PRIVATE
  SCALESCAN_BIN="$<TARGET_FILE:scalescan>" CHUNKRACE_BIN="$<TARGET_FILE:chunkrace>"
  TREEFAN_BIN="$<TARGET_FILE:treefan>")
add_dependencies(scalescan_job_step_tests scalescan chunkrace treefan)
gtest_discover_tests(scalescan_job_step_tests TEST_PREFIX "scalescan_job_step."
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# scalescan report over the scans of a fleet, and its page in chromium
# (that case skipped with the reason when chromium is missing).
if(TARGET test_browser)
  add_executable(scalescan_fleet_report_tests ${CMAKE_CURRENT_LIST_DIR}/fleet_report_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/scan_fixture.cpp)
  target_link_libraries(scalescan_fleet_report_tests PRIVATE scalescan_core test_browser
                        GTest::gtest_main project_warnings)
  target_compile_definitions(scalescan_fleet_report_tests PRIVATE
    SCALESCAN_BIN="$<TARGET_FILE:scalescan>")
  add_dependencies(scalescan_fleet_report_tests scalescan)
  gtest_discover_tests(scalescan_fleet_report_tests TEST_PREFIX "scalescan_fleet_report."
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

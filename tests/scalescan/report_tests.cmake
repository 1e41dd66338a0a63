# Unit tests of the reading of scans, their merge and comparison, the
# comparison statistics, the chart data and driver, the page, the outputs
# of an analysed scan and the end of a scan.
add_executable(scalescan_report_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/record/scan_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/compare_scan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/merge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/inference_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/compare_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/grid_difference_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/charts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/chart_style_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/plot_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/html_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/page_sections_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/answer_headline_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/command_answer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/measured_section_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/closing_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/outputs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/summary_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/scaling_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/scan_finish_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scaling_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_fixture.cpp)
target_link_libraries(scalescan_report_unit_tests PRIVATE scalescan_core test_support
                      GTest::gtest_main project_warnings)
gtest_discover_tests(scalescan_report_unit_tests TEST_PREFIX "scalescan_unit."
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# The built programs run in temporary directories: compare, report, and the
# charts and page at the end of a scan; report and compare stopped by SIGTERM.
add_executable(scalescan_report_cli_tests
  ${CMAKE_CURRENT_LIST_DIR}/report_cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_hostile_cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_busy_cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_signal_cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_fixture.cpp)
target_link_libraries(scalescan_report_cli_tests PRIVATE scalescan_core test_support
                      GTest::gtest_main project_warnings)
target_compile_definitions(scalescan_report_cli_tests PRIVATE
  SCALESCAN_BIN="$<TARGET_FILE:scalescan>" CHUNKRACE_BIN="$<TARGET_FILE:chunkrace>"
  TREEFAN_BIN="$<TARGET_FILE:treefan>")
gtest_discover_tests(scalescan_report_cli_tests TEST_PREFIX "scalescan_cli."
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# The page in a real headless browser (skipped with the reason when chromium
# or gnuplot is missing). Not in the sanitizer builds: what runs there of
# scalescan's page writing the report and scan tests run as well, and the
# browser's checks are of the page, the same whatever the build.
if(TARGET test_browser AND SANITIZE STREQUAL "")
  add_executable(scalescan_page_browser_tests ${CMAKE_CURRENT_LIST_DIR}/page_browser_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/report_browser_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/answer_browser_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/command_browser_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/page_layout.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/scaling_fixture.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/scan_fixture.cpp)
  target_link_libraries(scalescan_page_browser_tests PRIVATE scalescan_core test_browser
                        GTest::gtest_main project_warnings)
  target_compile_definitions(scalescan_page_browser_tests PRIVATE
    SCALESCAN_BIN="$<TARGET_FILE:scalescan>" CHUNKRACE_BIN="$<TARGET_FILE:chunkrace>"
    TREEFAN_BIN="$<TARGET_FILE:treefan>" BUSYLOOP_BIN="$<TARGET_FILE:busyloop>")
  add_dependencies(scalescan_page_browser_tests busyloop)
  gtest_discover_tests(scalescan_page_browser_tests TEST_PREFIX "scalescan_browser."
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

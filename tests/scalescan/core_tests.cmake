# Unit tests of scalescan's scan core: lists, plans, CSV, digests,
# statistics, work model, limit readers and the judgement of limits.
add_executable(scalescan_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/plan/grid_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan/scan_plan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan/rounds_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan/identity_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan/time_estimate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/command_cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/command_run_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/duration_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/csv_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/textfile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/checked_output_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/digest_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/regular_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/text_fit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/shell_quote_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/number_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/text_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/stats_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/summary_measures_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan/workmodel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/machine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/scan_dir_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/run_row_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/active_run_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/limits_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/judge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analyze/digit_vote_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/progress_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan/run_cost_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/time_left_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/default_out_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/scan_out_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/colour_test.cpp)
target_link_libraries(scalescan_unit_tests PRIVATE scalescan_core test_support GTest::gtest_main
                      project_warnings)
# Shows progress lines on a terminal for the tmux test of progress_test.cpp.
add_executable(scalescan_progress_probe ${CMAKE_CURRENT_LIST_DIR}/render/progress_probe.cpp)
target_link_libraries(scalescan_progress_probe PRIVATE scalescan_core project_warnings)
add_dependencies(scalescan_unit_tests scalescan_progress_probe)
target_compile_definitions(scalescan_unit_tests PRIVATE
  PROGRESS_PROBE_BIN="$<TARGET_FILE:scalescan_progress_probe>")
gtest_discover_tests(scalescan_unit_tests TEST_PREFIX "scalescan_unit." DISCOVERY_TIMEOUT 60)

# Black-box tests: the built scalescan against the built chunkrace and
# treefan, or stand-in scripts, each in a fresh temporary directory.
add_library(scalescan_blackbox_support STATIC ${CMAKE_CURRENT_LIST_DIR}/blackbox_common.cpp)
target_link_libraries(scalescan_blackbox_support PUBLIC scalescan_core test_support GTest::gtest
                      PRIVATE project_warnings)
# The scaling tests read how many CPUs the runs got, so they run alone.
foreach(part cli scan signal measure text scaling rounds command command_scaling)
  set(target scalescan_blackbox_${part}_tests)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/blackbox_${part}_test.cpp)
  target_link_libraries(${target} PRIVATE scalescan_blackbox_support GTest::gtest_main
                        project_warnings)
  add_dependencies(${target} scalescan chunkrace treefan)
  set(serial FALSE)
  if(part STREQUAL "scaling" OR part STREQUAL "command_scaling")
    set(serial TRUE)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "scalescan_blackbox." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 RUN_SERIAL ${serial})
endforeach()
# The command scans that measure scan the project's own busyloop.
add_dependencies(scalescan_blackbox_command_scaling_tests busyloop)
target_compile_definitions(scalescan_blackbox_command_scaling_tests PRIVATE
  BUSYLOOP_BIN="$<TARGET_FILE:busyloop>")
# The page of a scan until precise, and that of two builds side by side, are
# read in headless chromium too, where the browser tests run (not in the
# sanitizer builds).
if(TARGET test_browser AND SANITIZE STREQUAL "")
  target_link_libraries(scalescan_blackbox_rounds_tests PRIVATE test_browser)
  target_compile_definitions(scalescan_blackbox_rounds_tests PRIVATE ROUNDS_IN_BROWSER=1)
  target_link_libraries(scalescan_blackbox_command_scaling_tests PRIVATE test_browser)
  target_compile_definitions(scalescan_blackbox_command_scaling_tests PRIVATE
    COMMAND_SCALING_IN_BROWSER=1)
endif()
target_compile_definitions(scalescan_blackbox_support PUBLIC
  SCALESCAN_BIN="$<TARGET_FILE:scalescan>" CHUNKRACE_BIN="$<TARGET_FILE:chunkrace>"
  TREEFAN_BIN="$<TARGET_FILE:treefan>" TEST_DATA_DIR="${TEST_DATA_DIR}")

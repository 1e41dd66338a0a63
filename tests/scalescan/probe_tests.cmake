# Unit tests of the machine probes: CPU lists, topology, placement of
# workers, /proc/stat and the per-run counters (the last on real runs of a
# small helper program).
add_executable(scalescan_counters_helper ${CMAKE_CURRENT_LIST_DIR}/run/counters_helper.cpp)
target_link_libraries(scalescan_counters_helper PRIVATE Threads::Threads project_warnings)

add_executable(scalescan_probe_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/plan/cpu_list_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan/placement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/topology_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/proc_stat_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/cpu_time_source_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/run_counters_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/run_probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run/spawn_cpus_test.cpp)
target_link_libraries(scalescan_probe_unit_tests PRIVATE scalescan_core test_support
                      GTest::gtest_main project_warnings)
target_include_directories(scalescan_probe_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(scalescan_probe_unit_tests PRIVATE
  COUNTERS_HELPER_BIN="$<TARGET_FILE:scalescan_counters_helper>")
add_dependencies(scalescan_probe_unit_tests scalescan_counters_helper)
gtest_discover_tests(scalescan_probe_unit_tests TEST_PREFIX "scalescan_probe." DISCOVERY_TIMEOUT 60)

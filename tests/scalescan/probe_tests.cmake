# Unit tests of the machine probes: CPU lists, topology, placement of
# workers, /proc/stat and the per-run counters (the last on real runs of a
# small helper program).
add_executable(scalescan_probe_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/plan/cpu_list_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan/placement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/topology_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/proc_stat_test.cpp)
target_link_libraries(scalescan_probe_unit_tests PRIVATE scalescan_core test_support
                      GTest::gtest_main project_warnings)
target_include_directories(scalescan_probe_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(scalescan_probe_unit_tests TEST_PREFIX "scalescan_probe." DISCOVERY_TIMEOUT 60)

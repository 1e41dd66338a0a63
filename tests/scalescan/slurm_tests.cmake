# Unit tests of the Slurm task context and of the fleet outlier rule.
add_executable(scalescan_slurm_unit_tests slurm_context_test.cpp outliers_test.cpp)
target_link_libraries(scalescan_slurm_unit_tests PRIVATE scalescan_core GTest::gtest_main
                      project_warnings)
gtest_discover_tests(scalescan_slurm_unit_tests TEST_PREFIX "scalescan_unit."
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# Relay requests end to end: the real service executable against the
# simulated SMS panel, both in the test's private network namespace.
vela_add_test(panel_e2e e2e
  ${CMAKE_CURRENT_LIST_DIR}/panel_e2e_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel_round_trip_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel_failure_test.cpp)
target_link_libraries(panel_e2e PRIVATE vela_service_harness
  vela_panel_simulator vela_base)

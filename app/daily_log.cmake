# ADDLOG's daily files, named by the Solar Hijri day.
add_library(vela_daily_log ${CMAKE_CURRENT_LIST_DIR}/daily_log.cpp)
target_link_libraries(vela_daily_log PUBLIC vela_base vela_calendar)

vela_add_test(daily_log_test unit ${CMAKE_CURRENT_LIST_DIR}/daily_log_test.cpp)
target_link_libraries(daily_log_test PRIVATE vela_daily_log)

# The service object (untMain) with its request handlers, and the executable.
add_library(vela_app ${CMAKE_CURRENT_LIST_DIR}/untMain.cpp)
target_link_libraries(vela_app PUBLIC vela_service vela_relay vela_daily_log
  vela_base)

add_executable(VelaSMSService ${CMAKE_CURRENT_LIST_DIR}/VelaSMSService.cpp)
target_link_libraries(VelaSMSService PRIVATE vela_app vela_panel_handlers)

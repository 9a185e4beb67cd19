# The request handlers that carry relay requests to the SMS panel.
add_library(vela_panel_handlers ${CMAKE_CURRENT_LIST_DIR}/panel_handlers.cpp)
target_link_libraries(vela_panel_handlers PUBLIC vela_relay vela_soap
  vela_base)

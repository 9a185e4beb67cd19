# The SMS panel client: HTTP transport, panel settings, service description
# and the proxy, over the message layer.
find_package(CURL REQUIRED)

add_library(vela_soap
  ${CMAKE_CURRENT_LIST_DIR}/http_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wsdl.cpp)
target_link_libraries(vela_soap PUBLIC vela_soap_messages CURL::libcurl)

# The fake transport, a test double of the client layer.
add_library(vela_soap_testing
  ${CMAKE_CURRENT_LIST_DIR}/fake_transport.cpp)
target_link_libraries(vela_soap_testing PUBLIC vela_soap Threads::Threads)

vela_add_test(soap_client_test unit
  ${CMAKE_CURRENT_LIST_DIR}/http_transport_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panel_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wsdl_test.cpp)
target_link_libraries(soap_client_test PRIVATE vela_soap_testing vela_testing)

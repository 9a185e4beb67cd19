# The SOAP message layer: the panel's contract, request envelopes, response
# decoding and the XML helpers they share with the client layer.
find_package(pugixml REQUIRED)

add_library(vela_soap_messages
  ${CMAKE_CURRENT_LIST_DIR}/envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_panel_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml.cpp)
target_link_libraries(vela_soap_messages PUBLIC vela_base pugixml::pugixml)

vela_add_test(soap_messages_test unit
  ${CMAKE_CURRENT_LIST_DIR}/envelope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_panel_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_service_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_test.cpp)
target_link_libraries(soap_messages_test PRIVATE vela_soap_messages)

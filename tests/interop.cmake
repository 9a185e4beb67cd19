# The interoperability check: our SOAP client against an independent SOAP
# implementation, a SOAP::Lite panel (Debian's libsoap-lite-perl with
# libhttp-daemon-perl) on a free loopback port.
vela_add_test(soap_interop_test e2e
  ${CMAKE_CURRENT_LIST_DIR}/interop/soap_lite_interop_test.cpp)
target_link_libraries(soap_interop_test PRIVATE vela_soap_client)
target_compile_definitions(soap_interop_test PRIVATE
  VELA_SOAP_LITE_PANEL="${CMAKE_CURRENT_LIST_DIR}/interop/soap_lite_panel.pl")

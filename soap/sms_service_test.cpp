#include "soap/sms_service.h"

#include <gtest/gtest.h>

#include <string>

namespace vela::soap {
namespace {

TEST(SmsServiceContract, RegistersActionsAndWireNames) {
  EXPECT_EQ(Operations().size(), 23u);
  EXPECT_EQ(Operations()[2].name, "send_sms");
  EXPECT_EQ(Operations()[4].name, "sms_deliver");
  EXPECT_EQ(RegisteredSoapAction("is_number_in_blacklist"),
            "sms_webservice_wsdl#is_number_in_blacklist");
  EXPECT_EQ(RegisteredSoapAction("admin_get_user_packageid"),
            "sms_webservice_wsdl#admin_get_user_packageid");
  EXPECT_EQ(RegisteredSoapAction("sms_deliver_online"), "");
  for (const OperationInfo& op : Operations()) {
    EXPECT_EQ(&Operation(op.op), &op);
    EXPECT_EQ(FindOperation(op.name), &op);
    if (op.op != Op::sms_deliver_online) {
      EXPECT_EQ(op.soap_action, "sms_webservice_wsdl#" + std::string(op.name));
    }
    for (const ParamInfo& param : op.params) {
      const bool renamed =
          op.op == Op::sms_receive || op.op == Op::sms_receive_change_read;
      EXPECT_EQ(param.xml_name,
                renamed && param.name == "read_" ? "read" : param.name)
          << op.name;
    }
  }
  EXPECT_EQ(FindOperation("SEND_SMS"), nullptr);
}

}  // namespace
}  // namespace vela::soap

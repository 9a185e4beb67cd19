/*
 * Checks the operation table and the class property lists, first for inner consistency and then
 * against what the simulated panel declares. ContractType turns an XmlType into the panel's type
 * name, so that both sides compare as strings. Operations, parameters and fields are compared
 * position by position, which makes a wrong order fail as well as a wrong name.
 */
#include "soap/sms_service.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tools/panel_contract.h"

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
    // Compares addresses, not contents: this holds only if the entry stands at the index given by
    // its own Op.
    EXPECT_EQ(&Operation(op.op), &op);
    EXPECT_EQ(FindOperation(op.name), &op);
    if (op.op != Op::sms_deliver_online) {
      EXPECT_EQ(op.soap_action, "sms_webservice_wsdl#" + std::string(op.name));
    }
    for (const ParamInfo& param : op.params) {
      // Only these two operations may have an element name that differs from the C++ name, and
      // only for read_.
      const bool renamed =
          op.op == Op::sms_receive || op.op == Op::sms_receive_change_read;
      EXPECT_EQ(param.xml_name,
                renamed && param.name == "read_" ? "read" : param.name)
          << op.name;
    }
  }
  // Pins down that the lookup is case sensitive.
  EXPECT_EQ(FindOperation("SEND_SMS"), nullptr);
}

// The QName under which the simulated panel declares a value of TYPE
// (TYPE_NAME for objects and object arrays).
std::string ContractType(XmlType type, std::string_view type_name = {}) {
  // Has no default label, so a compiler that warns about unhandled enumerators can point here when
  // XmlType grows.
  switch (type) {
    case XmlType::kString:
      return "xsd:string";
    case XmlType::kInt:
      return "xsd:int";
    case XmlType::kArrayOfString:
      return "tns:ArrayOfString";
    case XmlType::kArrayOfInteger:
      return "tns:ArrayOfInteger";
    case XmlType::kObject:
    case XmlType::kObjectArray:
      return "tns:" + std::string(type_name);
  }
  // Reached only for a value outside the enumeration; "?" is no type name, so the comparison fails
  // visibly.
  return "?";
}

// Our table builds the envelopes, so a test must not take its names from
// it: they are held against the panel's own description, as the simulated
// panel declares it.
TEST(SmsServiceContract, MatchesThePanelsDescription) {
  const auto& contract = tools::ContractOperations();
  // Must be an ASSERT: the loop indexes Operations() by the contract's size and could run past the
  // end if the sizes differed.
  ASSERT_EQ(Operations().size(), contract.size());
  for (size_t i = 0; i < contract.size(); ++i) {
    const OperationInfo& op = Operations()[i];
    const tools::ContractOperation& expected = contract[i];
    EXPECT_EQ(op.name, expected.name);
    EXPECT_EQ(ContractType(op.result, op.result_type), expected.result)
        << op.name;
    ASSERT_EQ(op.params.size(), expected.parameters.size()) << op.name;
    for (size_t k = 0; k < op.params.size(); ++k) {
      EXPECT_EQ(op.params[k].xml_name, expected.parameters[k].name)
          << op.name << " parameter " << k;
      // No type name is passed because no parameter in the table is an object or an object array.
      EXPECT_EQ(ContractType(op.params[k].type), expected.parameters[k].type)
          << op.name << " " << op.params[k].name;
    }
  }
}

// Names and types of T's properties in the panel's declaration of T.
template <class T>
void ExpectDeclaredFields(int& checked) {
  const std::string_view name = RemotableClass<T>::kXmlName;
  for (const tools::ContractStructure& structure :
       tools::ContractStructures()) {
    if (structure.name != name) continue;
    // Counted before the fields are compared, so a class with wrong fields still counts as found.
    ++checked;
    const auto& properties = RemotableClass<T>::kProperties;
    // On a mismatch this leaves only the helper; the calling test goes on to the next class.
    ASSERT_EQ(properties.size(), structure.fields.size()) << name;
    for (size_t k = 0; k < properties.size(); ++k) {
      EXPECT_EQ(properties[k].xml_name, structure.fields[k].name) << name;
      // Relies on each property setting exactly one member pointer, so a null text means an int.
      // For array_tree, id gives "xsd:int" and name_ gives "xsd:string".
      EXPECT_EQ(properties[k].text != nullptr ? "xsd:string" : "xsd:int",
                structure.fields[k].type)
          << name << " " << properties[k].name;
    }
    // Leaves at the first match, so the failure below is reached only when no structure has the
    // name.
    return;
  }
  ADD_FAILURE() << "the panel declares no " << name;
}

// The counter passes by reference through all nine calls, and its total must equal the number of
// structures declared. A class new to the panel fails here until it gets a RemotableClass and a
// call of its own.
TEST(SmsServiceContract, ClassesMatchThePanelsDescription) {
  int checked = 0;
  ExpectDeclaredFields<array_number_state>(checked);
  ExpectDeclaredFields<array_number_in_cat>(checked);
  ExpectDeclaredFields<array_number>(checked);
  ExpectDeclaredFields<return_array_user_info>(checked);
  ExpectDeclaredFields<array_user_packageid>(checked);
  ExpectDeclaredFields<array_cat_list>(checked);
  ExpectDeclaredFields<array_receive>(checked);
  ExpectDeclaredFields<array_tree>(checked);
  ExpectDeclaredFields<array_sent>(checked);
  // Every class the panel declares has its counterpart here.
  EXPECT_EQ(checked, static_cast<int>(tools::ContractStructures().size()));
}

}  // namespace
}  // namespace vela::soap

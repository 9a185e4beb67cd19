/*
 * Generates the WSDL text of a simulated SMS panel from compact tables, so that the contract is
 * edited as data and not as XML. The operation and structure rows are expanded once into vectors,
 * which the lookups and the generator share; the array rows go straight into the XML.
 * PanelDescription then appends types, messages, port type, bindings and services to one string,
 * and these parts refer to each other by name. Nothing checks that the names agree, and table text
 * is written unescaped, so a rename must be carried through every table and literal that uses the
 * name.
 */
#include "tools/panel_contract.h"

#include <utility>

namespace vela::tools {
namespace {

// One operation in shorthand: parameters as "name code" pairs separated by
// commas, codes s (string), i (int32), as (ArrayOfString), ai
// (ArrayOfInteger).
struct ShortOperation {
  std::string_view name;
  std::string_view parameters;
  // A complete QName, copied as it stands into the response message; results name tns: arrays for
  // which the shorthand has no code.
  std::string_view result;
};

// Long parameter lists are split over adjacent literals that the compiler joins, so a piece that
// continues must end in its comma. Without the comma after "note as", the next piece would join up
// as "note asdate as", a single field. Each tns: result needs an entry of the same name in kArrays
// or kStructs.
constexpr ShortOperation kOperations[] = {
    {"sms_get_number_in_cat",
     "username s,password s,catid i,start i,perpage i,order s",
     "tns:return_array_number_in_cat"},
    {"sms_get_cat_list", "username s,password s", "tns:return_array_cat_list"},
    {"send_sms",
     "username s,password s,sender_number as,receiver_number as,note as,"
     "date as,request_uniqueid as,flash as,onlysend s",
     "tns:ArrayOfString"},
    {"get_number", "username s,password s", "tns:return_array_number"},
    {"sms_deliver", "smsid_arr as,dargah i", "tns:ArrayOfInteger"},
    {"sms_deliver_online", "smsid_arr as,dargah i", "tns:ArrayOfInteger"},
    {"is_number_in_blacklist", "number as", "tns:return_array_number_state"},
    {"add_user",
     "admin_username s,admin_password s,username s,password s,email s,"
     "fullname s,mobile s,catid i,cash i,user_packageid i",
     "xsd:string"},
    {"sms_user_info", "username s,password s", "tns:return_array_user_info"},
    {"sms_credit", "username s,password s", "xsd:int"},
    {"sms_add_number",
     "username s,password s,fullname s,number s,catid i,gender s,"
     "fullname_en s,gender_en s",
     "xsd:string"},
    {"sms_sent",
     "username s,password s,dargah s,archive_year i,archive_month i,start i,"
     "perpage i,order s",
     "tns:return_array_sent"},
    {"sms_receive",
     "username s,password s,number s,catid i,start i,perpage i,read i,"
     "order s",
     "tns:return_array_receive"},
    {"sms_receive_change_read", "username s,password s,id ai,read i",
     "xsd:string"},
    {"sms_count_bulk_gender",
     "bankid s,gender i,receiver_number_kind s,age_start i,age_end i,"
     "receiver_number_perfix i,dargah i",
     "xsd:string"},
    {"sms_send_bulk_gender",
     "username s,password s,sender_number s,bankid s,note s,date i,"
     "record_start i,receiver_count i,gender i,receiver_number_kind s,"
     "age_start i,age_end i,receiver_number_perfix i,billing_title s,"
     "request_uniqueid s,dargah i",
     "xsd:string"},
    {"sms_count_bank_gender", "parentid i,dargah i", "tns:return_array_tree"},
    {"user_add_cat", "username s,password s,title as", "tns:ArrayOfInteger"},
    {"convert_unixtime_to_jalali", "date i", "xsd:string"},
    {"number_query", "number s", "xsd:string"},
    {"convert_jalali_to_unixtimestamp", "year i,month i,day i,hour i,minute i",
     "xsd:string"},
    {"admin_allow_number_new",
     "username s,password s,adminid as,number as,dargah as",
     "tns:return_array_number_state"},
    {"admin_get_user_packageid", "", "tns:return_array_user_packageid"},
};

// Structures: name, then fields as "name code" pairs (codes s and i).
constexpr std::pair<std::string_view, std::string_view> kStructs[] = {
    {"array_number_state", "number s,state s"},
    {"array_number_in_cat",
     "id s,fullname s,number s,date s,gender s,fullname_en s"},
    {"array_number", "number s,order s,kind s"},
    {"return_array_user_info",
     "id s,fullname s,email s,mobile s,cash s,date s,date_expire s"},
    {"array_user_packageid",
     "id i,title s,service s,price i,expire i,free_cash i"},
    {"array_cat_list", "id s,title s,date s,number i"},
    {"array_receive",
     "id s,sender_number s,receiver_number s,date s,catid s,note s,read i"},
    {"array_tree", "id i,name s"},
    {"array_sent",
     "id s,sender_number s,number s,date s,note s,deliver_state i"},
};

// Array types and the QName of their items.
constexpr std::pair<std::string_view, std::string_view> kArrays[] = {
    {"ArrayOfString", "xsd:string"},
    {"ArrayOfInteger", "xsd:long"},
    {"return_array_number_in_cat", "tns:array_number_in_cat"},
    {"return_array_cat_list", "tns:array_cat_list"},
    {"return_array_number", "tns:array_number"},
    {"return_array_number_state", "tns:array_number_state"},
    {"return_array_sent", "tns:array_sent"},
    {"return_array_receive", "tns:array_receive"},
    {"return_array_tree", "tns:array_tree"},
    {"return_array_user_packageid", "tns:array_user_packageid"},
};

// Serves both as the schema import and as the encodingStyle of each soap:body.
constexpr std::string_view kEncodingNamespace =
    "http://schemas.xmlsoap.org/soap/encoding/";
// Must differ from kOperationNamespace, or a request built from the decoy binding would look like
// one built from the real binding. AppendBindings repeats this text in its action prefix, so
// change both together.
constexpr std::string_view kDecoyNamespace = "urn:sms_panel_decoy";

std::string TypeOfCode(std::string_view code) {
  if (code == "s") return "xsd:string";
  if (code == "i") return "xsd:int";
  if (code == "as") return "tns:ArrayOfString";
  // Reached by "ai" and by every code not tested above, so a mistyped code in a table comes out as
  // an integer array and not as an error.
  return "tns:ArrayOfInteger";
}

// Cuts the list at commas and each field at its first blank: "catid i,start i" gives {catid,
// xsd:int} and {start, xsd:int}. Fields need exactly one blank between name and code and none
// after the comma, since a leading blank would give an empty name. An empty list gives no fields,
// as for admin_get_user_packageid.
std::vector<ContractParameter> ExpandFields(std::string_view list) {
  std::vector<ContractParameter> fields;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view field = list.substr(0, comma);
    size_t blank = field.find(' ');
    fields.push_back({std::string(field.substr(0, blank)),
                      TypeOfCode(field.substr(blank + 1))});
    // The last field has no comma after it. The test for npos ends the loop there; npos + 1 wraps
    // to 0 and would take the same list again forever.
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
  }
  return fields;
}

std::vector<ContractOperation> ExpandOperations() {
  std::vector<ContractOperation> operations;
  for (const ShortOperation& op : kOperations) {
    operations.push_back({std::string(op.name), ExpandFields(op.parameters),
                          std::string(op.result)});
  }
  return operations;
}

std::vector<ContractStructure> ExpandStructures() {
  std::vector<ContractStructure> structures;
  for (const auto& [name, fields] : kStructs) {
    structures.push_back({std::string(name), ExpandFields(fields)});
  }
  return structures;
}

// Relies on the xsd, wsdl, tns and SOAP-ENC prefixes that PanelDescription declares on the root
// element. Structures use xsd:all, which leaves the order of the members in an instance free.
void AppendTypes(std::string& out) {
  out += "<types><xsd:schema targetNamespace=\"";
  out += kTypesNamespace;
  out += "\"><xsd:import namespace=\"";
  out += kEncodingNamespace;
  out += "\"/><xsd:import namespace=\"http://schemas.xmlsoap.org/wsdl/\"/>";
  for (const ContractStructure& structure : ContractStructures()) {
    out += "<xsd:complexType name=\"" + structure.name + "\"><xsd:all>";
    for (const ContractParameter& field : structure.fields) {
      out += "<xsd:element name=\"" + field.name + "\" type=\"" + field.type +
             "\"/>";
    }
    out += "</xsd:all></xsd:complexType>";
  }
  // Each array restricts SOAP-ENC:Array and gives its item type with "[]" appended: ArrayOfInteger
  // becomes wsdl:arrayType="xsd:long[]".
  for (const auto& [name, item] : kArrays) {
    out += "<xsd:complexType name=\"" + std::string(name) +
           "\"><xsd:complexContent><xsd:restriction base=\"SOAP-ENC:Array\">"
           "<xsd:attribute ref=\"SOAP-ENC:arrayType\" wsdl:arrayType=\"" +
           std::string(item) +
           "[]\"/></xsd:restriction></xsd:complexContent></xsd:complexType>";
  }
  out += "</xsd:schema></types>";
}

// Writes two messages per operation, such as get_numberRequest and get_numberResponse, then the
// port type that refers to them as tns: names. The suffixes in both loops must stay the same. An
// operation without parameters still gets a request message, with no parts.
void AppendMessages(std::string& out) {
  for (const ContractOperation& op : ContractOperations()) {
    out += "<message name=\"" + op.name + "Request\">";
    for (const ContractParameter& parameter : op.parameters) {
      out += "<part name=\"" + parameter.name + "\" type=\"" + parameter.type +
             "\"/>";
    }
    out += "</message><message name=\"" + op.name +
           "Response\"><part name=\"return\" type=\"" + op.result +
           "\"/></message>";
  }
  out += "<portType name=\"SmsPanelWebservicePortType\">";
  // A second pass is needed because the messages are siblings of the port type, while its
  // operations must lie inside it.
  for (const ContractOperation& op : ContractOperations()) {
    out += "<operation name=\"" + op.name +
           "\"><input message=\"tns:" + op.name +
           "Request\"/><output message=\"tns:" + op.name +
           "Response\"/></operation>";
  }
  out += "</portType>";
}

void AppendBindingOperation(std::string& out, std::string_view name,
                            std::string_view action,
                            std::string_view name_space) {
  // Input and output carry the same soap:body. Its namespace is the one that RPC style puts on the
  // wrapper element of the call.
  std::string body = "<soap:body use=\"encoded\" namespace=\"" +
                     std::string(name_space) + "\" encodingStyle=\"" +
                     std::string(kEncodingNamespace) + "\"/>";
  out += "<operation name=\"" + std::string(name) +
         "\"><soap:operation soapAction=\"" + std::string(action) +
         "\" style=\"rpc\"/><input>" + body + "</input><output>" + body +
         "</output></operation>";
}

// Both bindings implement the same port type. They differ in name, action and namespace, and the
// decoy offers only two of the operations.
void AppendBindings(std::string& out) {
  // Starts in the middle of the name attribute: "SmsPanelDecoy" plus this text yields
  // SmsPanelDecoyBinding, the name by which AppendServices refers to it.
  constexpr std::string_view kBindingHead =
      "Binding\" type=\"tns:SmsPanelWebservicePortType\"><soap:binding "
      "style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>";
  out += "<binding name=\"SmsPanelDecoy";
  out += kBindingHead;
  for (std::string_view name : {"send_sms", "sms_deliver"}) {
    AppendBindingOperation(
        out, name, "urn:sms_panel_decoy#" + std::string(name), kDecoyNamespace);
  }
  out += "</binding><binding name=\"SmsPanelWebservice";
  out += kBindingHead;
  for (const ContractOperation& op : ContractOperations()) {
    AppendBindingOperation(out, op.name, SoapActionOf(op.name),
                           kOperationNamespace);
  }
  out += "</binding>";
}

void AppendServices(std::string& out, std::string_view endpoint_url) {
  std::string decoy_url(endpoint_url.substr(0, endpoint_url.find('/', 7)));
  out +=
      "<service name=\"SmsPanelWebserviceDecoy\"><port "
      "name=\"SmsPanelWebservicePort\" binding=\"tns:SmsPanelDecoyBinding\">"
      "<soap:address location=\"" +
      XmlEscape(decoy_url) + "/decoy/endpoint.php\"/></port></service>";
  // The address is escaped because a query may hold "&", which cannot stand bare in an attribute.
  out +=
      "<service name=\"SmsPanelWebservice\"><port "
      "name=\"SmsPanelWebservicePort\" "
      "binding=\"tns:SmsPanelWebserviceBinding\"><soap:address location=\"" +
      XmlEscape(endpoint_url) + "\"/></port></service>";
}

}  // namespace

const std::vector<ContractOperation>& ContractOperations() {
  // Expanded on the first call; initialization of a local static is thread-safe, and the reference
  // stays valid afterwards. The static hides the shorthand table of the same name, which
  // ExpandOperations still reads.
  static const std::vector<ContractOperation> kOperations = ExpandOperations();
  return kOperations;
}

const std::vector<ContractStructure>& ContractStructures() {
  static const std::vector<ContractStructure> kStructures = ExpandStructures();
  return kStructures;
}

// Compares names exactly, case included. The pointer refers into the shared vector, so the caller
// must not free it.
const ContractOperation* FindOperation(std::string_view name) {
  for (const ContractOperation& op : ContractOperations()) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// For send_sms this gives "urn:sms_panel_simulator#send_sms". The real binding uses it too, so
// callers get the same action that the description publishes.
std::string SoapActionOf(std::string_view operation) {
  return std::string(kOperationNamespace) + "#" + std::string(operation);
}

std::string PanelDescription(std::string_view endpoint_url) {
  std::string out;
  // Only spares regrowth; a longer description still fits.
  out.reserve(size_t{24} * 1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The WSDL namespace is declared twice: as the default for elements, and as wsdl: for the
  // arrayType attribute, because a default namespace does not apply to attributes.
  out +=
      "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
      "xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:tns=\"";
  out += kTypesNamespace;
  out += "\" targetNamespace=\"";
  out += kTypesNamespace;
  out += "\">";
  AppendTypes(out);
  AppendMessages(out);
  AppendBindings(out);
  AppendServices(out, endpoint_url);
  out += "</definitions>\n";
  return out;
}

// Works in one pass over the input, so the "&" of an inserted entity is not escaped again: a<"b"
// becomes a&lt;&quot;b&quot;. Apostrophes pass unchanged, so attribute values must stand in double
// quotes.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vela::tools

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The SMS panel's web service contract: the invokable interface with its 23
// operations, the types they carry, and the names, namespaces and SOAP
// actions under which they travel. All tables are constant data, safe to
// read from any thread.
namespace vela::soap {

// Namespace of the XML names of all types (arrays and classes).
inline constexpr std::string_view kTypesNamespace = "urn:sms_webservice_wsdl";
// Namespace of the operation elements when the service description names
// none; also the prefix of the registered SOAP actions.
inline constexpr std::string_view kInterfaceNamespace = "sms_webservice_wsdl";

using ArrayOfString = std::vector<std::string>;
using ArrayOfInteger = std::vector<int64_t>;  // 64-bit: the panel's "long"

// The remotable classes; properties in declared order (the order in which
// they are written). read_ and name_ travel as "read" and "name".
struct array_number_state {
  std::string number;
  std::string state;
};
struct array_number_in_cat {
  std::string id, fullname, number, date, gender, fullname_en;
};
struct array_number {
  std::string number, order, kind;
};
struct return_array_user_info {
  std::string id, fullname, email, mobile, cash, date, date_expire;
};
struct array_user_packageid {
  int32_t id = 0;
  std::string title, service;
  int32_t price = 0, expire = 0, free_cash = 0;
};
struct array_cat_list {
  std::string id, title, date;
  int32_t number = 0;
};
struct array_receive {
  std::string id, sender_number, receiver_number, date, catid, note;
  int32_t read_ = 0;
};
struct array_tree {
  int32_t id = 0;
  std::string name_;
};
struct array_sent {
  std::string id, sender_number, number, date, note;
  int32_t deliver_state = 0;
};

using return_array_number_in_cat = std::vector<array_number_in_cat>;
using return_array_cat_list = std::vector<array_cat_list>;
using return_array_number = std::vector<array_number>;
using return_array_number_state = std::vector<array_number_state>;
using return_array_sent = std::vector<array_sent>;
using return_array_receive = std::vector<array_receive>;
using return_array_tree = std::vector<array_tree>;
using return_array_user_packageid = std::vector<array_user_packageid>;

// The SMS panel's interface. Every call is synchronous: it returns the
// decoded result or throws a vela::Exception (help context 0). An
// implementation is used by one thread at a time.
class SmsPanelWebservicePortType {
 public:
  using Text = std::string_view;
  virtual ~SmsPanelWebservicePortType() = default;

  virtual return_array_number_in_cat sms_get_number_in_cat(
      Text username, Text password, int32_t catid, int32_t start,
      int32_t perpage, Text order) = 0;
  virtual return_array_cat_list sms_get_cat_list(Text username,
                                                 Text password) = 0;
  virtual ArrayOfString send_sms(Text username, Text password,
                                 const ArrayOfString& sender_number,
                                 const ArrayOfString& receiver_number,
                                 const ArrayOfString& note,
                                 const ArrayOfString& date,
                                 const ArrayOfString& request_uniqueid,
                                 const ArrayOfString& flash, Text onlysend) = 0;
  virtual return_array_number get_number(Text username, Text password) = 0;
  virtual ArrayOfInteger sms_deliver(const ArrayOfString& smsid_arr,
                                     int32_t dargah) = 0;
  virtual ArrayOfInteger sms_deliver_online(const ArrayOfString& smsid_arr,
                                            int32_t dargah) = 0;
  virtual return_array_number_state is_number_in_blacklist(
      const ArrayOfString& number) = 0;
  virtual std::string add_user(Text admin_username, Text admin_password,
                               Text username, Text password, Text email,
                               Text fullname, Text mobile, int32_t catid,
                               int32_t cash, int32_t user_packageid) = 0;
  // No object when the answer holds no return element.
  virtual std::optional<return_array_user_info> sms_user_info(
      Text username, Text password) = 0;
  virtual int32_t sms_credit(Text username, Text password) = 0;
  virtual std::string sms_add_number(Text username, Text password,
                                     Text fullname, Text number, int32_t catid,
                                     Text gender, Text fullname_en,
                                     Text gender_en) = 0;
  virtual return_array_sent sms_sent(Text username, Text password, Text dargah,
                                     int32_t archive_year,
                                     int32_t archive_month, int32_t start,
                                     int32_t perpage, Text order) = 0;
  virtual return_array_receive sms_receive(Text username, Text password,
                                           Text number, int32_t catid,
                                           int32_t start, int32_t perpage,
                                           int32_t read_, Text order) = 0;
  virtual std::string sms_receive_change_read(Text username, Text password,
                                              const ArrayOfInteger& id,
                                              int32_t read_) = 0;
  virtual std::string sms_count_bulk_gender(Text bankid, int32_t gender,
                                            Text receiver_number_kind,
                                            int32_t age_start, int32_t age_end,
                                            int32_t receiver_number_perfix,
                                            int32_t dargah) = 0;
  virtual std::string sms_send_bulk_gender(
      Text username, Text password, Text sender_number, Text bankid, Text note,
      int32_t date, int32_t record_start, int32_t receiver_count,
      int32_t gender, Text receiver_number_kind, int32_t age_start,
      int32_t age_end, int32_t receiver_number_perfix, Text billing_title,
      Text request_uniqueid, int32_t dargah) = 0;
  virtual return_array_tree sms_count_bank_gender(int32_t parentid,
                                                  int32_t dargah) = 0;
  virtual ArrayOfInteger user_add_cat(Text username, Text password,
                                      const ArrayOfString& title) = 0;
  virtual std::string convert_unixtime_to_jalali(int32_t date) = 0;
  virtual std::string number_query(Text number) = 0;
  virtual std::string convert_jalali_to_unixtimestamp(int32_t year,
                                                      int32_t month,
                                                      int32_t day, int32_t hour,
                                                      int32_t minute) = 0;
  virtual return_array_number_state admin_allow_number_new(
      Text username, Text password, const ArrayOfString& adminid,
      const ArrayOfString& number, const ArrayOfString& dargah) = 0;
  virtual return_array_user_packageid admin_get_user_packageid() = 0;
};

// How a parameter or a result travels.
enum class XmlType {
  kString,          // xsd:string
  kInt,             // xsd:int (int32)
  kArrayOfString,   // SOAP-ENC:Array of xsd:string
  kArrayOfInteger,  // SOAP-ENC:Array of xsd:long (int64)
  kObject,          // one remotable object
  kObjectArray,     // an array of remotable objects
};

struct ParamInfo {
  std::string_view name;      // the C++ name: "read_"
  std::string_view xml_name;  // the element name: "read"
  XmlType type;
};

// The operations in declared order; the enumerators index Operations().
enum class Op {
  sms_get_number_in_cat,
  sms_get_cat_list,
  send_sms,
  get_number,
  sms_deliver,
  sms_deliver_online,
  is_number_in_blacklist,
  add_user,
  sms_user_info,
  sms_credit,
  sms_add_number,
  sms_sent,
  sms_receive,
  sms_receive_change_read,
  sms_count_bulk_gender,
  sms_send_bulk_gender,
  sms_count_bank_gender,
  user_add_cat,
  convert_unixtime_to_jalali,
  number_query,
  convert_jalali_to_unixtimestamp,
  admin_allow_number_new,
  admin_get_user_packageid,
};
inline constexpr size_t kOperationCount = 23;

struct OperationInfo {
  Op op;
  std::string_view name;  // also the operation element's XML name
  std::span<const ParamInfo> params;
  XmlType result;
  // XML name of the result type: "string", "int", "ArrayOfString",
  // "ArrayOfInteger", or the class / object array name.
  std::string_view result_type;
  // "sms_webservice_wsdl#<name>"; empty when none is registered.
  std::string_view soap_action;
};

// All 23 operations, in declared order.
std::span<const OperationInfo> Operations();

// The entry of OP.
const OperationInfo& Operation(Op op);

// The entry named NAME (case significant), or nullptr.
const OperationInfo* FindOperation(std::string_view name);

// The registered SOAP action of the operation named NAME; empty when the
// operation has none (sms_deliver_online) or is unknown.
std::string_view RegisteredSoapAction(std::string_view operation_name);

// One property of remotable class T: its C++ name, its element name, and
// the member it fills (exactly one of text and number is set).
template <class T>
struct Property {
  std::string_view name;
  std::string_view xml_name;
  std::string T::*text = nullptr;
  int32_t T::*number = nullptr;
};

// RemotableClass<T>::kXmlName and ::kProperties (in declared order) for each
// remotable class; all names lie in kTypesNamespace.
template <class T>
struct RemotableClass;

template <>
struct RemotableClass<array_number_state> {
  static constexpr std::string_view kXmlName = "array_number_state";
  static constexpr std::array<Property<array_number_state>, 2> kProperties{{
      {"number", "number", &array_number_state::number, nullptr},
      {"state", "state", &array_number_state::state, nullptr},
  }};
};
template <>
struct RemotableClass<array_number_in_cat> {
  static constexpr std::string_view kXmlName = "array_number_in_cat";
  static constexpr std::array<Property<array_number_in_cat>, 6> kProperties{{
      {"id", "id", &array_number_in_cat::id, nullptr},
      {"fullname", "fullname", &array_number_in_cat::fullname, nullptr},
      {"number", "number", &array_number_in_cat::number, nullptr},
      {"date", "date", &array_number_in_cat::date, nullptr},
      {"gender", "gender", &array_number_in_cat::gender, nullptr},
      {"fullname_en", "fullname_en", &array_number_in_cat::fullname_en,
       nullptr},
  }};
};
template <>
struct RemotableClass<array_number> {
  static constexpr std::string_view kXmlName = "array_number";
  static constexpr std::array<Property<array_number>, 3> kProperties{{
      {"number", "number", &array_number::number, nullptr},
      {"order", "order", &array_number::order, nullptr},
      {"kind", "kind", &array_number::kind, nullptr},
  }};
};
template <>
struct RemotableClass<return_array_user_info> {
  static constexpr std::string_view kXmlName = "return_array_user_info";
  static constexpr std::array<Property<return_array_user_info>, 7> kProperties{{
      {"id", "id", &return_array_user_info::id, nullptr},
      {"fullname", "fullname", &return_array_user_info::fullname, nullptr},
      {"email", "email", &return_array_user_info::email, nullptr},
      {"mobile", "mobile", &return_array_user_info::mobile, nullptr},
      {"cash", "cash", &return_array_user_info::cash, nullptr},
      {"date", "date", &return_array_user_info::date, nullptr},
      {"date_expire", "date_expire", &return_array_user_info::date_expire,
       nullptr},
  }};
};
template <>
struct RemotableClass<array_user_packageid> {
  static constexpr std::string_view kXmlName = "array_user_packageid";
  static constexpr std::array<Property<array_user_packageid>, 6> kProperties{{
      {"id", "id", nullptr, &array_user_packageid::id},
      {"title", "title", &array_user_packageid::title, nullptr},
      {"service", "service", &array_user_packageid::service, nullptr},
      {"price", "price", nullptr, &array_user_packageid::price},
      {"expire", "expire", nullptr, &array_user_packageid::expire},
      {"free_cash", "free_cash", nullptr, &array_user_packageid::free_cash},
  }};
};
template <>
struct RemotableClass<array_cat_list> {
  static constexpr std::string_view kXmlName = "array_cat_list";
  static constexpr std::array<Property<array_cat_list>, 4> kProperties{{
      {"id", "id", &array_cat_list::id, nullptr},
      {"title", "title", &array_cat_list::title, nullptr},
      {"date", "date", &array_cat_list::date, nullptr},
      {"number", "number", nullptr, &array_cat_list::number},
  }};
};
template <>
struct RemotableClass<array_receive> {
  static constexpr std::string_view kXmlName = "array_receive";
  static constexpr std::array<Property<array_receive>, 7> kProperties{{
      {"id", "id", &array_receive::id, nullptr},
      {"sender_number", "sender_number", &array_receive::sender_number,
       nullptr},
      {"receiver_number", "receiver_number", &array_receive::receiver_number,
       nullptr},
      {"date", "date", &array_receive::date, nullptr},
      {"catid", "catid", &array_receive::catid, nullptr},
      {"note", "note", &array_receive::note, nullptr},
      {"read_", "read", nullptr, &array_receive::read_},
  }};
};
template <>
struct RemotableClass<array_tree> {
  static constexpr std::string_view kXmlName = "array_tree";
  static constexpr std::array<Property<array_tree>, 2> kProperties{{
      {"id", "id", nullptr, &array_tree::id},
      {"name_", "name", &array_tree::name_, nullptr},
  }};
};
template <>
struct RemotableClass<array_sent> {
  static constexpr std::string_view kXmlName = "array_sent";
  static constexpr std::array<Property<array_sent>, 6> kProperties{{
      {"id", "id", &array_sent::id, nullptr},
      {"sender_number", "sender_number", &array_sent::sender_number, nullptr},
      {"number", "number", &array_sent::number, nullptr},
      {"date", "date", &array_sent::date, nullptr},
      {"note", "note", &array_sent::note, nullptr},
      {"deliver_state", "deliver_state", nullptr, &array_sent::deliver_state},
  }};
};

}  // namespace vela::soap

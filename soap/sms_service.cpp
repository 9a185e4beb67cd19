/*
 * Describes the web service's operations as constant tables and answers lookups over them. Each
 * parameter array lists one operation's arguments in the order of the matching interface method,
 * and the operation table ties that array to a name, a result type and a SOAP action.
 * OperationInfo refers to its parameters through a span, which does not own them, so the arrays
 * need static storage. Lookup goes by Op, as a direct index, or by name, as a scan, and the SOAP
 * action lookup builds on the scan.
 */
#include "soap/sms_service.h"

#include <algorithm>

namespace vela::soap {
namespace {

using enum XmlType;

// The columns are C++ name, element name and type. The two names are equal except where the
// interface spells a parameter with a trailing underscore.
constexpr ParamInfo kSmsGetNumberInCat[] = {
    {"username", "username", kString}, {"password", "password", kString},
    {"catid", "catid", kInt},          {"start", "start", kInt},
    {"perpage", "perpage", kInt},      {"order", "order", kString},
};
// The same two entries recur for get_number, sms_user_info and sms_credit. With an array for each
// operation, one can gain a parameter without altering the others.
constexpr ParamInfo kSmsGetCatList[] = {
    {"username", "username", kString},
    {"password", "password", kString},
};
// The six entries from sender_number to flash are string arrays, even date and flash, while
// onlysend is a single string.
constexpr ParamInfo kSendSms[] = {
    {"username", "username", kString},
    {"password", "password", kString},
    {"sender_number", "sender_number", kArrayOfString},
    {"receiver_number", "receiver_number", kArrayOfString},
    {"note", "note", kArrayOfString},
    {"date", "date", kArrayOfString},
    {"request_uniqueid", "request_uniqueid", kArrayOfString},
    {"flash", "flash", kArrayOfString},
    {"onlysend", "onlysend", kString},
};
constexpr ParamInfo kGetNumber[] = {
    {"username", "username", kString},
    {"password", "password", kString},
};
constexpr ParamInfo kSmsDeliver[] = {
    {"smsid_arr", "smsid_arr", kArrayOfString},
    {"dargah", "dargah", kInt},
};
// Equal to kSmsDeliver in content; the two operations differ in name and in their soap_action
// entry.
constexpr ParamInfo kSmsDeliverOnline[] = {
    {"smsid_arr", "smsid_arr", kArrayOfString},
    {"dargah", "dargah", kInt},
};
constexpr ParamInfo kIsNumberInBlacklist[] = {
    {"number", "number", kArrayOfString},
};
// Two username and password pairs, the admin_ pair first. All four are kString, so the compiler
// would not notice a swap; the order has to follow add_user in the interface.
constexpr ParamInfo kAddUser[] = {
    {"admin_username", "admin_username", kString},
    {"admin_password", "admin_password", kString},
    {"username", "username", kString},
    {"password", "password", kString},
    {"email", "email", kString},
    {"fullname", "fullname", kString},
    {"mobile", "mobile", kString},
    {"catid", "catid", kInt},
    {"cash", "cash", kInt},
    {"user_packageid", "user_packageid", kInt},
};
constexpr ParamInfo kSmsUserInfo[] = {
    {"username", "username", kString},
    {"password", "password", kString},
};
constexpr ParamInfo kSmsCredit[] = {
    {"username", "username", kString},
    {"password", "password", kString},
};
constexpr ParamInfo kSmsAddNumber[] = {
    {"username", "username", kString},
    {"password", "password", kString},
    {"fullname", "fullname", kString},
    {"number", "number", kString},
    {"catid", "catid", kInt},
    {"gender", "gender", kString},
    {"fullname_en", "fullname_en", kString},
    {"gender_en", "gender_en", kString},
};
// dargah is a string here, an int for the deliver and bulk gender operations, and a string array
// for admin_allow_number_new. The type belongs to the operation, not to the name, so an entry
// cannot be copied between tables unchecked.
constexpr ParamInfo kSmsSent[] = {
    {"username", "username", kString},
    {"password", "password", kString},
    {"dargah", "dargah", kString},
    {"archive_year", "archive_year", kInt},
    {"archive_month", "archive_month", kInt},
    {"start", "start", kInt},
    {"perpage", "perpage", kInt},
    {"order", "order", kString},
};
// For the seventh entry the columns differ: read_ is the C++ parameter, read the element. Swapping
// them would change what travels.
constexpr ParamInfo kSmsReceive[] = {
    {"username", "username", kString}, {"password", "password", kString},
    {"number", "number", kString},     {"catid", "catid", kInt},
    {"start", "start", kInt},          {"perpage", "perpage", kInt},
    {"read_", "read", kInt},           {"order", "order", kString},
};
// id is the one parameter in these tables typed kArrayOfInteger, so its elements are 64-bit,
// whereas array_receive holds its id as text.
constexpr ParamInfo kSmsReceiveChangeRead[] = {
    {"username", "username", kString},
    {"password", "password", kString},
    {"id", "id", kArrayOfInteger},
    {"read_", "read", kInt},
};
// receiver_number_perfix is spelled this way in the element name too, so respelling it here would
// change the name on the wire.
constexpr ParamInfo kSmsCountBulkGender[] = {
    {"bankid", "bankid", kString},
    {"gender", "gender", kInt},
    {"receiver_number_kind", "receiver_number_kind", kString},
    {"age_start", "age_start", kInt},
    {"age_end", "age_end", kInt},
    {"receiver_number_perfix", "receiver_number_perfix", kInt},
    {"dargah", "dargah", kInt},
};
// Takes all seven parameters of kSmsCountBulkGender with the same types, but with others between
// them. date is one int here, unlike the string array of send_sms.
constexpr ParamInfo kSmsSendBulkGender[] = {
    {"username", "username", kString},
    {"password", "password", kString},
    {"sender_number", "sender_number", kString},
    {"bankid", "bankid", kString},
    {"note", "note", kString},
    {"date", "date", kInt},
    {"record_start", "record_start", kInt},
    {"receiver_count", "receiver_count", kInt},
    {"gender", "gender", kInt},
    {"receiver_number_kind", "receiver_number_kind", kString},
    {"age_start", "age_start", kInt},
    {"age_end", "age_end", kInt},
    {"receiver_number_perfix", "receiver_number_perfix", kInt},
    {"billing_title", "billing_title", kString},
    {"request_uniqueid", "request_uniqueid", kString},
    {"dargah", "dargah", kInt},
};
constexpr ParamInfo kSmsCountBankGender[] = {
    {"parentid", "parentid", kInt},
    {"dargah", "dargah", kInt},
};
constexpr ParamInfo kUserAddCat[] = {
    {"username", "username", kString},
    {"password", "password", kString},
    {"title", "title", kArrayOfString},
};
// kInt is a 32-bit signed value, so the largest date that fits is 2147483647.
constexpr ParamInfo kConvertUnixtimeToJalali[] = {
    {"date", "date", kInt},
};
// One number as a plain string, where is_number_in_blacklist takes a string array under the same
// name.
constexpr ParamInfo kNumberQuery[] = {
    {"number", "number", kString},
};
// Five ints, from year down to minute; there is no entry for seconds. The result comes back as a
// string, not as a number.
constexpr ParamInfo kConvertJalaliToUnixtimestamp[] = {
    {"year", "year", kInt}, {"month", "month", kInt},   {"day", "day", kInt},
    {"hour", "hour", kInt}, {"minute", "minute", kInt},
};
constexpr ParamInfo kAdminAllowNumberNew[] = {
    {"username", "username", kString},
    {"password", "password", kString},
    {"adminid", "adminid", kArrayOfString},
    {"number", "number", kArrayOfString},
    {"dargah", "dargah", kArrayOfString},
};

// In declared order; the index of each entry is its Op.
constexpr OperationInfo kOperations[] = {
    {Op::sms_get_number_in_cat, "sms_get_number_in_cat", kSmsGetNumberInCat,
     kObjectArray, "return_array_number_in_cat",
     "sms_webservice_wsdl#sms_get_number_in_cat"},
    {Op::sms_get_cat_list, "sms_get_cat_list", kSmsGetCatList, kObjectArray,
     "return_array_cat_list", "sms_webservice_wsdl#sms_get_cat_list"},
    {Op::send_sms, "send_sms", kSendSms, kArrayOfString, "ArrayOfString",
     "sms_webservice_wsdl#send_sms"},
    {Op::get_number, "get_number", kGetNumber, kObjectArray,
     "return_array_number", "sms_webservice_wsdl#get_number"},
    {Op::sms_deliver, "sms_deliver", kSmsDeliver, kArrayOfInteger,
     "ArrayOfInteger", "sms_webservice_wsdl#sms_deliver"},
    {Op::sms_deliver_online, "sms_deliver_online", kSmsDeliverOnline,
     kArrayOfInteger, "ArrayOfInteger", ""},
    {Op::is_number_in_blacklist, "is_number_in_blacklist", kIsNumberInBlacklist,
     kObjectArray, "return_array_number_state",
     "sms_webservice_wsdl#is_number_in_blacklist"},
    {Op::add_user, "add_user", kAddUser, kString, "string",
     "sms_webservice_wsdl#add_user"},
    {Op::sms_user_info, "sms_user_info", kSmsUserInfo, kObject,
     "return_array_user_info", "sms_webservice_wsdl#sms_user_info"},
    {Op::sms_credit, "sms_credit", kSmsCredit, kInt, "int",
     "sms_webservice_wsdl#sms_credit"},
    {Op::sms_add_number, "sms_add_number", kSmsAddNumber, kString, "string",
     "sms_webservice_wsdl#sms_add_number"},
    {Op::sms_sent, "sms_sent", kSmsSent, kObjectArray, "return_array_sent",
     "sms_webservice_wsdl#sms_sent"},
    {Op::sms_receive, "sms_receive", kSmsReceive, kObjectArray,
     "return_array_receive", "sms_webservice_wsdl#sms_receive"},
    {Op::sms_receive_change_read, "sms_receive_change_read",
     kSmsReceiveChangeRead, kString, "string",
     "sms_webservice_wsdl#sms_receive_change_read"},
    {Op::sms_count_bulk_gender, "sms_count_bulk_gender", kSmsCountBulkGender,
     kString, "string", "sms_webservice_wsdl#sms_count_bulk_gender"},
    {Op::sms_send_bulk_gender, "sms_send_bulk_gender", kSmsSendBulkGender,
     kString, "string", "sms_webservice_wsdl#sms_send_bulk_gender"},
    {Op::sms_count_bank_gender, "sms_count_bank_gender", kSmsCountBankGender,
     kObjectArray, "return_array_tree",
     "sms_webservice_wsdl#sms_count_bank_gender"},
    {Op::user_add_cat, "user_add_cat", kUserAddCat, kArrayOfInteger,
     "ArrayOfInteger", "sms_webservice_wsdl#user_add_cat"},
    {Op::convert_unixtime_to_jalali, "convert_unixtime_to_jalali",
     kConvertUnixtimeToJalali, kString, "string",
     "sms_webservice_wsdl#convert_unixtime_to_jalali"},
    {Op::number_query, "number_query", kNumberQuery, kString, "string",
     "sms_webservice_wsdl#number_query"},
    {Op::convert_jalali_to_unixtimestamp, "convert_jalali_to_unixtimestamp",
     kConvertJalaliToUnixtimestamp, kString, "string",
     "sms_webservice_wsdl#convert_jalali_to_unixtimestamp"},
    {Op::admin_allow_number_new, "admin_allow_number_new", kAdminAllowNumberNew,
     kObjectArray, "return_array_number_state",
     "sms_webservice_wsdl#admin_allow_number_new"},
    {Op::admin_get_user_packageid,
     "admin_get_user_packageid",
     {},
     kObjectArray,
     "return_array_user_packageid",
     "sms_webservice_wsdl#admin_get_user_packageid"},
};
// Fails the build when an entry is added or dropped without changing kOperationCount. It compares
// counts only: two swapped entries would still compile, and Operation() would then return the
// wrong one, so a new entry must stand at the position of its enumerator.
static_assert(std::size(kOperations) == kOperationCount);

}  // namespace

// The span covers the static table itself, so it and the references taken from it stay valid for
// the whole run.
std::span<const OperationInfo> Operations() { return kOperations; }

// Constant time, with no search. OP has to be one of the declared enumerators, because its value
// is used as the index without a range check.
const OperationInfo& Operation(Op op) {
  // For example, Op::send_sms has the value 2 and selects the third entry, "send_sms".
  return kOperations[static_cast<size_t>(op)];
}

// Scans from the front and stops at the first match. Names are unique in the table, so the order
// does not affect the answer. The pointer leads into the static table; the caller must not free
// it.
const OperationInfo* FindOperation(std::string_view name) {
  // Capturing name by value copies only the view, not its characters.
  const auto* it = std::find_if(
      std::begin(kOperations), std::end(kOperations),
      [name](const OperationInfo& info) { return info.name == name; });
  // The iterators of a plain array are pointers, so a hit can be returned as it is. The end
  // position is turned into nullptr because it points past the last entry and must not be read.
  return it == std::end(kOperations) ? nullptr : it;
}

// The view refers to a string literal in the table and not to operation_name, so it outlives the
// argument.
std::string_view RegisteredSoapAction(std::string_view operation_name) {
  const OperationInfo* info = FindOperation(operation_name);
  // An unknown name and an operation without an action look alike to the caller. One who must tell
  // them apart should ask FindOperation.
  return info == nullptr ? std::string_view{} : info->soap_action;
}

}  // namespace vela::soap

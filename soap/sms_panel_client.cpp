/*
 * Implements the typed panel interface on top of a SoapInvoker. Each operation looks up its
 * Operation record, and Call turns the parameters into an array of Arguments and passes both to
 * Invoke. The Read method chosen by the operation then decodes the returned SoapResponse into the
 * result type. No state is kept between calls except the shared invoker, and exceptions from the
 * invoker or the decoding pass to the caller.
 */
#include "soap/sms_panel_client.h"

#include <array>
#include <utility>

namespace vela::soap {
namespace {

// The parameter's static type picks the overload, and with it the kind of value that is sent.
// Arrays go by address without a copy, so these overloads must keep taking references: with a
// by-value parameter the pointer would dangle on return.
Argument ToArgument(std::string_view text) { return text; }
Argument ToArgument(int32_t number) { return number; }
Argument ToArgument(const ArrayOfString& items) { return &items; }
Argument ToArgument(const ArrayOfInteger& items) { return &items; }

// The order of the arguments given to Call is the order in which they are sent. Many neighbours
// share a type, so the compiler accepts a swapped pair; compare the order with the operation's
// declared parameters when changing one.
class SmsPanelClient final : public SmsPanelWebservicePortType {
 public:
  // The invoker must not be null, because Call dereferences it without a check.
  explicit SmsPanelClient(std::shared_ptr<SoapInvoker> invoker)
      : invoker_(std::move(invoker)) {}

  return_array_number_in_cat sms_get_number_in_cat(Text username, Text password,
                                                   int32_t catid, int32_t start,
                                                   int32_t perpage,
                                                   Text order) override {
    // The same record drives the request and the decoding. The response is a temporary that lasts
    // until the return expression is complete, so it can be read in the same statement.
    const OperationInfo& op = Operation(Op::sms_get_number_in_cat);
    return Call(op, username, password, catid, start, perpage, order)
        .ReadObjectArray<array_number_in_cat>(op);
  }
  return_array_cat_list sms_get_cat_list(Text username,
                                         Text password) override {
    const OperationInfo& op = Operation(Op::sms_get_cat_list);
    return Call(op, username, password).ReadObjectArray<array_cat_list>(op);
  }
  ArrayOfString send_sms(Text username, Text password,
                         const ArrayOfString& sender_number,
                         const ArrayOfString& receiver_number,
                         const ArrayOfString& note, const ArrayOfString& date,
                         const ArrayOfString& request_uniqueid,
                         const ArrayOfString& flash, Text onlysend) override {
    // Six arrays of one type follow each other here. Their lengths are not compared, and an empty
    // one is still passed on, so it keeps its place among the parameters.
    const OperationInfo& op = Operation(Op::send_sms);
    return Call(op, username, password, sender_number, receiver_number, note,
                date, request_uniqueid, flash, onlysend)
        .ReadArrayOfString(op);
  }
  return_array_number get_number(Text username, Text password) override {
    const OperationInfo& op = Operation(Op::get_number);
    return Call(op, username, password).ReadObjectArray<array_number>(op);
  }
  ArrayOfInteger sms_deliver(const ArrayOfString& smsid_arr,
                             int32_t dargah) override {
    const OperationInfo& op = Operation(Op::sms_deliver);
    return Call(op, smsid_arr, dargah).ReadArrayOfInteger(op);
  }
  ArrayOfInteger sms_deliver_online(const ArrayOfString& smsid_arr,
                                    int32_t dargah) override {
    const OperationInfo& op = Operation(Op::sms_deliver_online);
    return Call(op, smsid_arr, dargah).ReadArrayOfInteger(op);
  }
  return_array_number_state is_number_in_blacklist(
      const ArrayOfString& number) override {
    const OperationInfo& op = Operation(Op::is_number_in_blacklist);
    return Call(op, number).ReadObjectArray<array_number_state>(op);
  }
  std::string add_user(Text admin_username, Text admin_password, Text username,
                       Text password, Text email, Text fullname, Text mobile,
                       int32_t catid, int32_t cash,
                       int32_t user_packageid) override {
    // The two admin values come first, before the username and password that follow them; all four
    // have the same type.
    const OperationInfo& op = Operation(Op::add_user);
    return Call(op, admin_username, admin_password, username, password, email,
                fullname, mobile, catid, cash, user_packageid)
        .ReadString(op);
  }
  std::optional<return_array_user_info> sms_user_info(Text username,
                                                      Text password) override {
    // Gives no value when the answer holds no recognisable result element, where the other Read
    // methods would throw.
    const OperationInfo& op = Operation(Op::sms_user_info);
    return Call(op, username, password).ReadObject<return_array_user_info>(op);
  }
  int32_t sms_credit(Text username, Text password) override {
    // An answer that is not a 32-bit integer, such as 2147483648 or empty text, ends in
    // EConvertError.
    const OperationInfo& op = Operation(Op::sms_credit);
    return Call(op, username, password).ReadInt(op);
  }
  std::string sms_add_number(Text username, Text password, Text fullname,
                             Text number, int32_t catid, Text gender,
                             Text fullname_en, Text gender_en) override {
    const OperationInfo& op = Operation(Op::sms_add_number);
    return Call(op, username, password, fullname, number, catid, gender,
                fullname_en, gender_en)
        .ReadString(op);
  }
  return_array_sent sms_sent(Text username, Text password, Text dargah,
                             int32_t archive_year, int32_t archive_month,
                             int32_t start, int32_t perpage,
                             Text order) override {
    // dargah is text in this operation but an integer in sms_deliver, so a different ToArgument
    // overload applies. Keep the types as the interface declares them.
    const OperationInfo& op = Operation(Op::sms_sent);
    return Call(op, username, password, dargah, archive_year, archive_month,
                start, perpage, order)
        .ReadObjectArray<array_sent>(op);
  }
  return_array_receive sms_receive(Text username, Text password, Text number,
                                   int32_t catid, int32_t start,
                                   int32_t perpage, int32_t read_,
                                   Text order) override {
    const OperationInfo& op = Operation(Op::sms_receive);
    return Call(op, username, password, number, catid, start, perpage, read_,
                order)
        .ReadObjectArray<array_receive>(op);
  }
  std::string sms_receive_change_read(Text username, Text password,
                                      const ArrayOfInteger& id,
                                      int32_t read_) override {
    const OperationInfo& op = Operation(Op::sms_receive_change_read);
    return Call(op, username, password, id, read_).ReadString(op);
  }
  std::string sms_count_bulk_gender(Text bankid, int32_t gender,
                                    Text receiver_number_kind,
                                    int32_t age_start, int32_t age_end,
                                    int32_t receiver_number_perfix,
                                    int32_t dargah) override {
    const OperationInfo& op = Operation(Op::sms_count_bulk_gender);
    return Call(op, bankid, gender, receiver_number_kind, age_start, age_end,
                receiver_number_perfix, dargah)
        .ReadString(op);
  }
  std::string sms_send_bulk_gender(
      Text username, Text password, Text sender_number, Text bankid, Text note,
      int32_t date, int32_t record_start, int32_t receiver_count,
      int32_t gender, Text receiver_number_kind, int32_t age_start,
      int32_t age_end, int32_t receiver_number_perfix, Text billing_title,
      Text request_uniqueid, int32_t dargah) override {
    // date is a single integer here, while send_sms takes an array of strings under that name.
    const OperationInfo& op = Operation(Op::sms_send_bulk_gender);
    return Call(op, username, password, sender_number, bankid, note, date,
                record_start, receiver_count, gender, receiver_number_kind,
                age_start, age_end, receiver_number_perfix, billing_title,
                request_uniqueid, dargah)
        .ReadString(op);
  }
  return_array_tree sms_count_bank_gender(int32_t parentid,
                                          int32_t dargah) override {
    const OperationInfo& op = Operation(Op::sms_count_bank_gender);
    return Call(op, parentid, dargah).ReadObjectArray<array_tree>(op);
  }
  ArrayOfInteger user_add_cat(Text username, Text password,
                              const ArrayOfString& title) override {
    const OperationInfo& op = Operation(Op::user_add_cat);
    return Call(op, username, password, title).ReadArrayOfInteger(op);
  }
  std::string convert_unixtime_to_jalali(int32_t date) override {
    const OperationInfo& op = Operation(Op::convert_unixtime_to_jalali);
    return Call(op, date).ReadString(op);
  }
  std::string number_query(Text number) override {
    const OperationInfo& op = Operation(Op::number_query);
    return Call(op, number).ReadString(op);
  }
  std::string convert_jalali_to_unixtimestamp(int32_t year, int32_t month,
                                              int32_t day, int32_t hour,
                                              int32_t minute) override {
    // Five integers in a row, from year down to minute; only their order tells them apart.
    const OperationInfo& op = Operation(Op::convert_jalali_to_unixtimestamp);
    return Call(op, year, month, day, hour, minute).ReadString(op);
  }
  return_array_number_state admin_allow_number_new(
      Text username, Text password, const ArrayOfString& adminid,
      const ArrayOfString& number, const ArrayOfString& dargah) override {
    const OperationInfo& op = Operation(Op::admin_allow_number_new);
    return Call(op, username, password, adminid, number, dargah)
        .ReadObjectArray<array_number_state>(op);
  }
  return_array_user_packageid admin_get_user_packageid() override {
    const OperationInfo& op = Operation(Op::admin_get_user_packageid);
    // With no values the argument array has size zero, and Invoke receives an empty span.
    return Call(op).ReadObjectArray<array_user_packageid>(op);
  }

 private:
  // The arguments point at the caller's values, alive until Invoke returns.
  template <class... Values>
  SoapResponse Call(const OperationInfo& op, const Values&... values) {
    // The braces evaluate the conversions from left to right and keep the parameter order. The
    // array's size is fixed at compile time by the number of values, so nothing is allocated for
    // the list itself.
    const std::array<Argument, sizeof...(Values)> args{ToArgument(values)...};
    // The array becomes a span over this local variable, so an invoker must not keep the span or
    // the pointers in it after it returns.
    return invoker_->Invoke(op, args);
  }

  // Shared ownership keeps the invoker alive as long as this client. The const fixes the pointer
  // only, so Invoke can still be called.
  const std::shared_ptr<SoapInvoker> invoker_;
};

}  // namespace

std::unique_ptr<SmsPanelWebservicePortType> MakeSmsPanelClient(
    std::shared_ptr<SoapInvoker> invoker) {
  return std::make_unique<SmsPanelClient>(std::move(invoker));
}

}  // namespace vela::soap

/*
 * Checks the request builder by comparing whole envelopes, byte for byte, with XML written out by
 * hand, or by searching the text for a fragment and parsing it back. The fixed frame comes from
 * kHead and kTail, so a test spells out just the operation element. Array arguments are passed as
 * pointers to local vectors, which therefore have to live until the builder returns. The final
 * test covers argument lists that must be refused with an exception.
 */
#include "soap/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/tree.h"

namespace vela::soap {
namespace {

// The first element at or below NODE with local name LOCAL, or null.
const xml::Node* Find(const xml::Node* node, std::string_view local) {
  // NODE is tested before its children and each subtree before the next sibling, so the result is
  // the first match in document order. NODE itself must not be null; the recursion is as deep as
  // the tree, which is shallow for these envelopes.
  if (node->LocalName() == local) return node;
  for (const xml::Node* child = node->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (const xml::Node* found = Find(child, local)) return found;
  }
  return nullptr;
}

// Adjacent literals join at compile time with nothing in between, so the blank before each
// attribute has to stand inside its own literal. The NS1 value has to equal kInterfaceNamespace,
// since tests that pass that constant compare against this text.
constexpr std::string_view kHead =
    R"(<?xml version="1.0"?>)"
    R"(<SOAP-ENV:Envelope)"
    R"( xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
    R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema")"
    R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
    R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">)"
    R"(<SOAP-ENV:Body)"
    R"( SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( xmlns:NS1="sms_webservice_wsdl">)";
constexpr std::string_view kTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The views are turned into strings first because operator+ is not relied on to join string_views.
// OPERATION must be the complete operation element, as it lands directly between the opening Body
// tag and its end tag.
std::string Envelope(std::string_view operation) {
  return std::string(kHead) + std::string(operation) + std::string(kTail);
}

TEST(Envelope, SendSmsAsTheRelayHandlerCallsIt) {
  const ArrayOfString sender{"3000123"}, receiver{"09120000000"}, note{"Hello"},
      none;
  // Position decides the meaning: the three uses of none become date, request_uniqueid and flash,
  // each written as a self-closed array of length 0, and the last "" becomes the empty onlysend
  // string. One empty vector can serve all three because the arguments only point to it.
  const Argument args[] = {"user", "pass", &sender, &receiver, &note,
                           &none,  &none,  &none,   ""};
  EXPECT_EQ(
      BuildRequestEnvelope(Operation(Op::send_sms), kInterfaceNamespace, args),
      Envelope(
          R"(<NS1:send_sms>)"
          R"(<username xsi:type="xsd:string">user</username>)"
          R"(<password xsi:type="xsd:string">pass</password>)"
          R"(<sender_number xsi:type="SOAP-ENC:Array")"
          R"( SOAP-ENC:arrayType="xsd:string[1]"><item>3000123</item>)"
          R"(</sender_number>)"
          R"(<receiver_number xsi:type="SOAP-ENC:Array")"
          R"( SOAP-ENC:arrayType="xsd:string[1]"><item>09120000000</item>)"
          R"(</receiver_number>)"
          R"(<note xsi:type="SOAP-ENC:Array")"
          R"( SOAP-ENC:arrayType="xsd:string[1]"><item>Hello</item></note>)"
          R"(<date xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[0]"/>)"
          R"(<request_uniqueid xsi:type="SOAP-ENC:Array")"
          R"( SOAP-ENC:arrayType="xsd:string[0]"/>)"
          R"(<flash xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[0]"/>)"
          R"(<onlysend xsi:type="xsd:string"/>)"
          R"(</NS1:send_sms>)"));
}

TEST(Envelope, SmsDeliverWithNegativeDargah) {
  const ArrayOfString ids{"7"};
  // The array goes by address and the number by value. The minus sign has to reach the xsd:int
  // text unchanged.
  const Argument args[] = {&ids, int32_t{-1}};
  EXPECT_EQ(BuildRequestEnvelope(Operation(Op::sms_deliver),
                                 kInterfaceNamespace, args),
            Envelope(R"(<NS1:sms_deliver>)"
                     R"(<smsid_arr xsi:type="SOAP-ENC:Array")"
                     R"( SOAP-ENC:arrayType="xsd:string[1]"><item>7</item>)"
                     R"(</smsid_arr>)"
                     R"(<dargah xsi:type="xsd:int">-1</dargah>)"
                     R"(</NS1:sms_deliver>)"));
}

TEST(Envelope, ReadParameterTravelsAsRead) {
  // 4294967303 is 2^32 + 7, so an item cut to 32 bits would be written as 7 and the comparison
  // would fail. The value -2 covers the sign in the same 64-bit path.
  const ArrayOfInteger ids{4294967303, -2};
  const Argument args[] = {"u", "p", &ids, int32_t{1}};
  // The expected head is kHead with its namespace swapped: 19 is the length of
  // sms_webservice_wsdl, and the offset found in kHead also holds in the copy. A change of that
  // namespace needs a matching count here.
  EXPECT_EQ(BuildRequestEnvelope(Operation(Op::sms_receive_change_read),
                                 "urn:other", args),
            std::string(kHead).replace(kHead.find("sms_webservice_wsdl"), 19,
                                       "urn:other") +
                R"(<NS1:sms_receive_change_read>)"
                R"(<username xsi:type="xsd:string">u</username>)"
                R"(<password xsi:type="xsd:string">p</password>)"
                R"(<id xsi:type="SOAP-ENC:Array")"
                R"( SOAP-ENC:arrayType="xsd:long[2]"><item>4294967303</item>)"
                R"(<item>-2</item></id>)"
                R"(<read xsi:type="xsd:int">1</read>)"
                R"(</NS1:sms_receive_change_read>)" +
                std::string(kTail));
  // The plain 0 arguments select int32_t, not a null array pointer: the variant's converting
  // constructor sees a value of type int, which is no null pointer constant.
  const Argument receive[] = {"u", "p", "n", 0, 0, 10, int32_t{2}, "asc"};
  const std::string text = BuildRequestEnvelope(Operation(Op::sms_receive),
                                                kInterfaceNamespace, receive);
  // Including the start of the next tag pins both the end of the read element and that order
  // follows it with nothing between.
  EXPECT_NE(text.find(R"(<read xsi:type="xsd:int">2</read><order)"),
            std::string::npos);
  // Searches the whole envelope, so the name with a trailing underscore may appear neither in an
  // opening nor in a closing tag.
  EXPECT_EQ(text.find("read_"), std::string::npos);
}

// The {} argument is an empty span. The expected element is self-closed, and since the comparison
// is exact, an open and close tag pair would fail although it means the same in XML.
TEST(Envelope, OperationWithoutParametersHasNoChildren) {
  EXPECT_EQ(BuildRequestEnvelope(Operation(Op::admin_get_user_packageid),
                                 kInterfaceNamespace, {}),
            Envelope("<NS1:admin_get_user_packageid/>"));
}

TEST(Envelope, EscapesTextAndReplacesWhatXmlCannotCarry) {
  // The NUL case gives its length, 11, because a view made from the bare literal would stop at the
  // NUL. Bytes ED A0 80 yield three replacements, as A0 cannot follow ED and each byte then fails
  // alone; the cut sequence E2 82 is a valid beginning and yields one. DEL and U+FDD0 are legal in
  // XML 1.0 and stay.
  const struct {
    std::string_view text;
    // Expected texts are split after a hex escape where a letter such as the b of bell follows,
    // since the escape would otherwise take in further hex digits.
    std::string_view written;
  } cases[] = {
      {"a<b>&c\"'", "a&lt;b&gt;&amp;c\"'"},
      {"]]>", "]]&gt;"},
      {"tab\tlf\ncr\r.", "tab\tlf\ncr&#13;."},
      {std::string_view("nul\0bell\a\x1F\x7F", 11),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD\xEF\xBF\xBD\x7F"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Encoded surrogate, overlong form, lone continuation, cut sequence.
      {"\xED\xA0\x80|\xC0\xAF|\x80|\xE2\x82",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
       "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80 \xEF\xB7\x90",
       "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80 \xEF\xB7\x90"},
  };
  for (const auto& c : cases) {
    const ArrayOfString items{std::string(c.text)};
    const Argument args[] = {&items};
    const std::string text = BuildRequestEnvelope(
        Operation(Op::is_number_in_blacklist), kInterfaceNamespace, args);
    // The item tags are part of the search text, so extra characters before or after the value
    // make the test fail too.
    const std::string expected = "<item>" + std::string(c.written) + "</item>";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // Every result is well-formed, and reads back as the text sent where
    // nothing had to be replaced.
    ASSERT_NO_THROW(xml::Document::Parse(text)) << text;
    const xml::Document doc = xml::Document::Parse(text);
    const xml::Node* item = Find(doc.Root(), "item");
    ASSERT_NE(item, nullptr) << text;
    // The CR case is named separately because its written form differs from its text and still
    // reads back equal: the parser resolves &#13; to CR, whereas a raw CR would be normalised to
    // LF.
    if (c.text == c.written || c.text == "tab\tlf\ncr\r.") {
      EXPECT_EQ(item->Text(), c.text);
    }
  }
}

TEST(Envelope, EscapesTheOperationNamespace) {
  const Argument args[] = {int32_t{0}};
  // Quotes have to be escaped here because the namespace stands inside a quoted attribute; in
  // element text, as the escaping test above expects, they stay as they are.
  const std::string text = BuildRequestEnvelope(
      Operation(Op::convert_unixtime_to_jalali), "urn:a?b=\"1\"&c", args);
  EXPECT_NE(text.find(R"(xmlns:NS1="urn:a?b=&quot;1&quot;&amp;c">)"),
            std::string::npos);
  const xml::Document doc = xml::Document::Parse(text);
  const xml::Node* op = Find(doc.Root(), "convert_unixtime_to_jalali");
  ASSERT_NE(op, nullptr);
  // The parsed operation element resolves its NS1 prefix to the original namespace, which shows
  // that the escaping is undone on reading.
  EXPECT_EQ(op->namespace_uri, "urn:a?b=\"1\"&c");
}

TEST(Envelope, RejectsArgumentsThatDoNotMatchTheOperation) {
  const ArrayOfString ids{"7"};
  // sms_deliver takes an array and an integer, so one argument is too few. The wrong_type list
  // below has the right count but a string in the integer's place, and "-1" must be refused even
  // though its text is numeric.
  const Argument too_few[] = {&ids};
  EXPECT_THROW(BuildRequestEnvelope(Operation(Op::sms_deliver), "", too_few),
               std::invalid_argument);
  const Argument wrong_type[] = {&ids, "-1"};
  EXPECT_THROW(BuildRequestEnvelope(Operation(Op::sms_deliver), "", wrong_type),
               std::invalid_argument);
}

}  // namespace
}  // namespace vela::soap

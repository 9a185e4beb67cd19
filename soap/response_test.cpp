/*
 * Takes raw answer texts through SoapResponse and checks either the decoded value or the
 * exception. Helpers wrap a fragment in an envelope, a body or a response element; the tests give
 * the text to Parse, then usually to a Read method together with an Operation record. Parse is
 * expected to refuse broken XML, foreign envelopes, unhandled headers and faults, while the Read
 * methods find the result element and convert it.
 */
#include "soap/response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"

namespace vela::soap {
namespace {

// Begins with the XML declaration, so anything put in front of it makes the document malformed.
// Only SOAP-ENV, SOAP-ENC and ns1 are bound: a test using xsi must declare it itself, and x stays
// undeclared for the case that needs that.
constexpr std::string_view kOpen =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
    R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( xmlns:ns1="urn:sms_webservice_wsdl">)";
constexpr std::string_view kClose = "</SOAP-ENV:Envelope>";

// An envelope around CONTENT (header and body elements).
std::string Envelope(std::string_view content) {
  return std::string(kOpen) + std::string(content) + std::string(kClose);
}

// An envelope whose body holds CONTENT.
std::string Body(std::string_view content) {
  return Envelope("<SOAP-ENV:Body>" + std::string(content) +
                  "</SOAP-ENV:Body>");
}

// A response element holding CHILDREN.
std::string Answer(std::string_view children) {
  // The same element name serves whichever operation reads the answer, so a reader that compared
  // it with the operation's name would fail these tests.
  return Body("<ns1:opResponse>" + std::string(children) + "</ns1:opResponse>");
}

// Stands for an exception type in a table row. A new enumerator needs its own case in
// ExpectFailure, or right_kind stays false and the check fails.
enum class Kind { kParse, kDomConvert, kRemotable, kConvert };

// Runs ACTION and checks that it throws the exception of KIND with MESSAGE
// (any message when MESSAGE is empty) and help context 0.
template <class Action>
void ExpectFailure(Action action, Kind kind, std::string_view message,
                   const std::string& label) {
  try {
    action();
    ADD_FAILURE() << label << ": no failure";
  } catch (const Exception& e) {
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing. It also
    // accepts classes derived from the wanted one.
    bool right_kind = false;
    switch (kind) {
      case Kind::kParse:
        right_kind = dynamic_cast<const EDOMParseError*>(&e) != nullptr;
        break;
      case Kind::kDomConvert:
        right_kind = dynamic_cast<const ESOAPDomConvertError*>(&e) != nullptr;
        break;
      case Kind::kRemotable:
        right_kind = dynamic_cast<const ERemotableException*>(&e) != nullptr;
        break;
      case Kind::kConvert:
        right_kind = dynamic_cast<const EConvertError*>(&e) != nullptr;
        break;
    }
    EXPECT_TRUE(right_kind) << label << ": " << e.what();
    if (!message.empty()) {
      EXPECT_EQ(std::string(e.what()), message) << label;
    }
    EXPECT_EQ(e.HelpContext(), 0) << label;
  }
}

// Each row must fail in Parse itself, since no Read method is called on the result.
TEST(SoapResponse, RefusesWhatIsNoUsableEnvelope) {
  // Offsets count from 0 in the text given to Parse: after one leading newline the declaration is
  // at offset 1, while the stray warning itself starts at offset 0. In the namespace messages a
  // colon joins namespace and local name, so an html element without a namespace appears as :html.
  const struct {
    const char* label;
    std::string xml;
    Kind kind;
    std::string_view message;
  } cases[] = {
      {"not XML", "Internal error <b>oops", Kind::kParse, ""},
      {"DOCTYPE",
       "<!DOCTYPE e [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>" + Body("&x;"),
       Kind::kParse, ""},
      // Not well-formed, though the parser alone would take them.
      {"a PHP warning before the envelope",
       "PHP Warning: x in y.php\n" + Answer("<return>1</return>"), Kind::kParse,
       "Text outside the document element at offset 0"},
      {"blanks before the declaration", "\n" + Answer("<return>1</return>"),
       Kind::kParse,
       "XML declaration not at the start of the document at offset 1"},
      {"a bare ampersand", Answer("<return>A & B</return>"), Kind::kParse, ""},
      {"an undeclared prefix", Answer("<x:return>1</x:return>"), Kind::kParse,
       ""},
      {"empty body", "", Kind::kDomConvert, "Invalid SOAP Response"},
      {"only a declaration", "<?xml version=\"1.0\"?>\n", Kind::kDomConvert,
       "Invalid SOAP Response"},
      {"wrong namespace",
       "<s:Envelope xmlns:s='http://example.com/soap'><s:Body/></s:Envelope>",
       Kind::kDomConvert,
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope "
       "expected, http://example.com/soap:Envelope found"},
      {"html", "<html><body>busy</body></html>", Kind::kDomConvert,
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope "
       "expected, :html found"},
      {"no children", Envelope(""), Kind::kDomConvert, "Invalid SOAP request"},
      {"only text", Envelope(" text "), Kind::kDomConvert,
       "Invalid SOAP request"},
      {"two headers",
       Envelope("<SOAP-ENV:Header/><SOAP-ENV:Header/><SOAP-ENV:Body/>"),
       Kind::kDomConvert, "Invalid SOAP response"},
      {"header after body", Envelope("<SOAP-ENV:Body/><SOAP-ENV:Header/>"),
       Kind::kDomConvert, "Invalid SOAP response"},
      {"no body", Envelope("<SOAP-ENV:Header/>"), Kind::kDomConvert,
       "Invalid SOAP response"},
      {"mustUnderstand 1",
       Envelope("<SOAP-ENV:Header><ns1:Auth mustUnderstand='1'/>"
                "</SOAP-ENV:Header><SOAP-ENV:Body/>"),
       Kind::kRemotable,
       "Soap header ns1:Auth with attribute 'mustUnderstand' set to true was "
       "not handled"},
      {"mustUnderstand true",
       Envelope("<SOAP-ENV:Header><Trace/><Auth mustUnderstand='true'/>"
                "</SOAP-ENV:Header><SOAP-ENV:Body/>"),
       Kind::kRemotable,
       "Soap header Auth with attribute 'mustUnderstand' set to true was not "
       "handled"},
      {"mustUnderstand in the envelope namespace",
       Envelope("<SOAP-ENV:Header><ns1:Auth SOAP-ENV:mustUnderstand='1'/>"
                "</SOAP-ENV:Header><SOAP-ENV:Body/>"),
       Kind::kRemotable,
       "Soap header ns1:Auth with attribute 'mustUnderstand' set to true was "
       "not handled"},
  };
  for (const auto& c : cases) {
    ExpectFailure([&] { SoapResponse::Parse(c.xml); }, c.kind, c.message,
                  c.label);
  }
}

// Covers the values 0 and false, an attribute from urn:other, and no attribute. The third has the
// value 1, so a check by local name alone would wrongly refuse it. The junk element between header
// and body must be skipped too.
TEST(SoapResponse, IgnoresHeaderEntriesThatNeedNotBeUnderstood) {
  const std::string xml = Envelope(
      "<SOAP-ENV:Header><a mustUnderstand='0'/><b mustUnderstand='false'/>"
      "<c xmlns:o='urn:other' o:mustUnderstand='1'/><d/></SOAP-ENV:Header>"
      "<junk/><SOAP-ENV:Body><ns1:r><return>ok</return></ns1:r>"
      "</SOAP-ENV:Body>");
  EXPECT_EQ(SoapResponse::Parse(xml).ReadString(Operation(Op::number_query)),
            "ok");
}

// Neither the other envelope namespace nor the missing declaration nor the unqualified response
// element may stop the read.
TEST(SoapResponse, AcceptsASoap12Envelope) {
  const std::string xml =
      "<env:Envelope xmlns:env='http://www.w3.org/2003/05/soap-envelope'>"
      "<env:Body><r><return>12</return></r></env:Body></env:Envelope>";
  EXPECT_EQ(SoapResponse::Parse(xml).ReadInt(Operation(Op::sms_credit)), 12);
}

// The message falls back in steps: the fault string if it has text, else the detail element as
// XML, else the whole Fault element. So the second row reports its detail and the third its Fault.
// Detail keeps its own tags and its escaped ampersand, absent parts come back empty, and element
// names match regardless of case.
TEST(SoapResponse, RaisesFaults) {
  const struct {
    const char* label;
    std::string fault;
    std::string_view message, code, actor, detail;
  } cases[] = {
      {"fault string",
       "<faultcode>SOAP-ENV:Server</faultcode><faultstring>x</faultstring>"
       "<faultactor>panel</faultactor><detail><why>db</why></detail>",
       "x", "SOAP-ENV:Server", "panel", "<detail><why>db</why></detail>"},
      {"empty fault string",
       "<faultcode>c</faultcode><faultstring></faultstring>"
       "<detail><e a=\"1\">boom &amp; bust</e></detail>",
       "<detail><e a=\"1\">boom &amp; bust</e></detail>", "c", "",
       "<detail><e a=\"1\">boom &amp; bust</e></detail>"},
      {"no fault string, no detail", "<faultcode>c</faultcode>",
       "<SOAP-ENV:Fault><faultcode>c</faultcode></SOAP-ENV:Fault>", "c", "",
       ""},
      {"names in other case",
       "<FaultCode>C</FaultCode><FAULTSTRING>Denied</FAULTSTRING>", "Denied",
       "C", "", ""},
  };
  for (const auto& c : cases) {
    const std::string xml =
        Body("<SOAP-ENV:Fault>" + c.fault + "</SOAP-ENV:Fault>");
    try {
      SoapResponse::Parse(xml);
      ADD_FAILURE() << c.label;
    } catch (const ERemotableException& e) {
      EXPECT_EQ(e.what(), c.message) << c.label;
      EXPECT_EQ(e.FaultCode(), c.code) << c.label;
      EXPECT_EQ(e.FaultActor(), c.actor) << c.label;
      EXPECT_EQ(e.FaultDetail(), c.detail) << c.label;
      EXPECT_EQ(e.HelpContext(), 0) << c.label;
    }
  }
}

// A panel answering in windows-1256 without saying so in its declaration.
TEST(SoapResponse, ReadsTheCharsetOfTheAnswer) {
  // Each byte is one character in windows-1256 and two bytes in the UTF-8 result: C8 gives D8 A8,
  // and 81 gives D9 BE.
  const std::string declared = Answer("<return>\xC8\x81</return>");
  // Skips past the two-character end of the declaration, which names UTF-8. Without it, the
  // charset passed to Parse decides how the bytes are read.
  const std::string xml = declared.substr(declared.find("?>") + 2);
  EXPECT_EQ(SoapResponse::Parse(xml, "windows-1256")
                .ReadString(Operation(Op::number_query)),
            "\xD8\xA8\xD9\xBE");
  ExpectFailure([&] { SoapResponse::Parse(xml, "x-unknown"); }, Kind::kParse,
                "Unsupported encoding 'x-unknown' at offset 0", "unknown");
}

// A lone child element is the result whatever its name. Among several, the first one named return
// or Result wins; RETURN matches too, and a prefix is ignored. In the fourth row ns1:Result stands
// before return, so the value is res.
TEST(SoapResponse, SelectsTheReturnElement) {
  const OperationInfo& op = Operation(Op::number_query);
  const struct {
    std::string children;
    std::string_view result;
  } cases[] = {
      {"<anything>one</anything>", "one"},
      {"<a>1</a><return>r</return>", "r"},
      {"<RETURN>R</RETURN><a>1</a>", "R"},
      {"<a>1</a><ns1:Result>res</ns1:Result><return>later</return>", "res"},
      {"text<only>o</only>", "o"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SoapResponse::Parse(Answer(c.children)).ReadString(op), c.result)
        << c.children;
  }
  ExpectFailure(
      [&] { SoapResponse::Parse(Answer("<a>1</a><b>2</b>")).ReadString(op); },
      Kind::kDomConvert,
      "SOAP Response Packet: element matching function return not found, "
      "received \"<ns1:opResponse><a>1</a><b>2</b></ns1:opResponse>\"",
      "two other children");
  ExpectFailure([&] { SoapResponse::Parse(Answer("")).ReadString(op); },
                Kind::kDomConvert,
                "SOAP Response Packet: element matching function return not "
                "found, received \"<ns1:opResponse/>\"",
                "no child");
  // With no response element there is nothing to quote, so the quotes stay empty, but the failure
  // is of the same kind.
  ExpectFailure([&] { SoapResponse::Parse(Body("")).ReadString(op); },
                Kind::kDomConvert,
                "SOAP Response Packet: element matching function return not "
                "found, received \"\"",
                "empty body");
}

// Strings keep their blanks, even when they hold nothing else, and have entities resolved.
// Integers are converted after the blanks around them are dropped.
TEST(SoapResponse, DecodesStringsAndIntegers) {
  EXPECT_EQ(SoapResponse::Parse(Answer("<return> a &lt;b&gt; </return>"))
                .ReadString(Operation(Op::number_query)),
            " a <b> ");
  EXPECT_EQ(SoapResponse::Parse(Answer("<return> </return>"))
                .ReadString(Operation(Op::number_query)),
            " ");
  const OperationInfo& credit = Operation(Op::sms_credit);
  EXPECT_EQ(
      SoapResponse::Parse(Answer("<return>\n -12\t</return>")).ReadInt(credit),
      -12);
  // The largest signed 32-bit value still passes; the loop below starts with the next number,
  // which must fail and not wrap.
  EXPECT_EQ(SoapResponse::Parse(Answer("<return>2147483647</return>"))
                .ReadInt(credit),
            2147483647);
  for (const char* text : {"2147483648", "", "1.5", "abc"}) {
    ExpectFailure(
        [&] {
          SoapResponse::Parse(
              Answer("<return>" + std::string(text) + "</return>"))
              .ReadInt(credit);
        },
        Kind::kConvert,
        "'" + std::string(text) + "' is not a valid integer value", text);
  }
}

TEST(SoapResponse, DecodesArraysItemByItem) {
  const OperationInfo& deliver = Operation(Op::sms_deliver);
  // Items count by position, not by name, so the x element is taken like the rest. 4294967303 is 2
  // to the power 32 plus 7, which cut to 32 bits would read as 7.
  const std::string items =
      "<return xsi:type='SOAP-ENC:Array' SOAP-ENC:arrayType='xsd:long[4]' "
      "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>"
      "<item> 5 </item><item>5</item><x>4294967303</x><item>-1</item>"
      "</return>";
  EXPECT_EQ(SoapResponse::Parse(Answer(items)).ReadArrayOfInteger(deliver),
            (ArrayOfInteger{5, 5, 4294967303, -1}));
  // One bad item fails the whole read, even after a good one. The last text is 2 to the power 63,
  // one above the signed 64-bit maximum. The message quotes the item untrimmed, as the single
  // blank shows.
  for (const char* item : {"", "abc", " ", "9223372036854775808"}) {
    ExpectFailure(
        [&] {
          SoapResponse::Parse(Answer("<return><item>1</item><item>" +
                                     std::string(item) + "</item></return>"))
              .ReadArrayOfInteger(deliver);
        },
        Kind::kConvert,
        "'" + std::string(item) + "' is not a valid integer value", item);
  }
  const OperationInfo& send = Operation(Op::send_sms);
  EXPECT_EQ(SoapResponse::Parse(Answer("<return><item>17</item><item> abc "
                                       "</item><item/></return>"))
                .ReadArrayOfString(send),
            (ArrayOfString{"17", " abc ", ""}));
  // An empty result element means an empty array, not a missing result.
  EXPECT_TRUE(
      SoapResponse::Parse(Answer("<return/>")).ReadArrayOfString(send).empty());
}

TEST(SoapResponse, FollowsHrefToTheElementWithThatId) {
  // References must be resolved for the result and again for its items: return leads to a1, whose
  // first item leads to i2, where the text is trimmed to 7. The values keep the order of the
  // items.
  const std::string xml = Body(
      "<ns1:sms_deliverResponse><return href='#a1'/></ns1:sms_deliverResponse>"
      "<multiRef id='a1' SOAP-ENC:arrayType='xsd:long[2]'>"
      "<item href='#i2'/><item>8</item></multiRef>"
      "<multiRef id='i2'> 7 </multiRef>");
  EXPECT_EQ(
      SoapResponse::Parse(xml).ReadArrayOfInteger(Operation(Op::sms_deliver)),
      (ArrayOfInteger{7, 8}));
  // An href that names no element reads the referring element itself.
  EXPECT_EQ(SoapResponse::Parse(Answer("<return><item href='#none'/></return>"))
                .ReadArrayOfString(Operation(Op::send_sms)),
            (ArrayOfString{""}));
}

TEST(SoapResponse, BuildsObjectsByPropertyName) {
  const std::string receive = Answer(
      "<return>"
      "<item><read> 1 </read><note>hi</note><id>9</id><extra>x</extra></item>"
      "<item href='#r2'/>"
      "</return>");
  // Cuts the envelope before the body's end tag, adds the r element beside the response element
  // and closes both again, giving the second item's href its target.
  const std::string with_ref =
      receive.substr(0, receive.find("</SOAP-ENV:Body>")) +
      "<r id='r2'><read_>5</read_><sender_number>300</sender_number></r>" +
      "</SOAP-ENV:Body>" + std::string(kClose);
  // Children are matched by their XML names: read fills read_, the unknown extra is dropped, and
  // members the answer leaves out are an empty string or 0.
  const return_array_receive received =
      SoapResponse::Parse(with_ref).ReadObjectArray<array_receive>(
          Operation(Op::sms_receive));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].id, "9");
  EXPECT_EQ(received[0].note, "hi");
  EXPECT_EQ(received[0].read_, 1);
  EXPECT_EQ(received[0].sender_number, "");
  EXPECT_EQ(received[1].read_, 0);  // "read_" is not its name on the wire
  EXPECT_EQ(received[1].sender_number, "300");

  const return_array_tree tree =
      SoapResponse::Parse(
          Answer("<return><item><name>Root</name><id>3</id></item></return>"))
          .ReadObjectArray<array_tree>(Operation(Op::sms_count_bank_gender));
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].id, 3);
  EXPECT_EQ(tree[0].name_, "Root");

  // A property that does not convert fails the whole read; the member is not left at a default.
  ExpectFailure(
      [] {
        SoapResponse::Parse(Answer("<return><item><id>x</id></item></return>"))
            .ReadObjectArray<array_tree>(Operation(Op::sms_count_bank_gender));
      },
      Kind::kConvert, "'x' is not a valid integer value", "int property");
}

TEST(SoapResponse, ReadsOneObjectOrNone) {
  const OperationInfo& info = Operation(Op::sms_user_info);
  const auto user =
      SoapResponse::Parse(Answer("<return><fullname>A B</fullname>"
                                 "<cash>100</cash></return>"))
          .ReadObject<return_array_user_info>(info);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->fullname, "A B");
  EXPECT_EQ(user->cash, "100");
  EXPECT_EQ(user->email, "");
  // For this shape, two children with neither named as a result, ReadString throws, but ReadObject
  // returns no value.
  EXPECT_FALSE(SoapResponse::Parse(Answer("<a/><b/>"))
                   .ReadObject<return_array_user_info>(info)
                   .has_value());
}

TEST(SoapResponse, StaysUsableAfterAMove) {
  // The document points into the body it took over; a move must keep both.
  SoapResponse first = SoapResponse::Parse(Answer("<return>moved</return>"));
  SoapResponse second = std::move(first);
  EXPECT_EQ(second.ReadString(Operation(Op::number_query)), "moved");
}

// The texts of the message that its panel spans cover, in order.
std::vector<std::string> PanelParts(const Exception& e) {
  // A span is an offset and a size within the message. The parts are copied out, so they do not
  // depend on the exception's lifetime.
  std::vector<std::string> parts;
  const std::string_view message = e.what();
  for (const TextSpan& span : e.PanelSpans()) {
    parts.emplace_back(message.substr(span.begin, span.size));
  }
  return parts;
}

TEST(SoapResponse, FailuresMarkWhatTheyQuoteOfTheAnswer) {
  const OperationInfo& op = Operation(Op::sms_credit);
  // The parts stand in the order in which the message quotes them. A foreign envelope gives two,
  // its namespace and its local name; the fixed wording around them must not be marked.
  const struct {
    std::string xml;
    std::vector<std::string> parts;
  } cases[] = {
      {Body("<SOAP-ENV:Fault><faultstring>no\nway</faultstring>"
            "</SOAP-ENV:Fault>"),
       {"no\nway"}},
      {Body("<SOAP-ENV:Fault><detail>d</detail></SOAP-ENV:Fault>"),
       {"<detail>d</detail>"}},
      {"<x:Envelope xmlns:x=\"urn:e\"><x:Body/></x:Envelope>",
       {"urn:e", "Envelope"}},
      {Envelope("<SOAP-ENV:Header><h mustUnderstand=\"1\"/></SOAP-ENV:Header>"
                "<SOAP-ENV:Body/>"),
       {"h"}},
      {Answer("<a>1</a><b>2</b>"),
       {"<ns1:opResponse><a>1</a><b>2</b></ns1:opResponse>"}},
      {Answer("<return>one</return>"), {"one"}},  // read as an integer
      {"<r/>", {"", "r"}},  // an empty namespace is no span
  };
  for (const auto& c : cases) {
    try {
      // Some rows fail in Parse and others only in ReadInt, such as the one whose text is one, so
      // the try block holds both calls.
      const SoapResponse response = SoapResponse::Parse(c.xml);
      response.ReadInt(op);
      ADD_FAILURE() << c.xml;
    } catch (const Exception& e) {
      std::vector<std::string> expected = c.parts;
      // Drops the placeholder in the last row, which leaves r as the only part expected there.
      std::erase(expected, "");
      EXPECT_EQ(PanelParts(e), expected) << e.what();
    }
  }
  // The service's own failures quote nothing.
  EXPECT_TRUE(
      PanelParts(ESOAPDomConvertError("Invalid SOAP response")).empty());
}

}  // namespace
}  // namespace vela::soap

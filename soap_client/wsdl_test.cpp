/*
 * Checks how service descriptions are loaded and how a port's items are found in them, using
 * canned HTTP replies and one file on disk. A test builds a text with Definitions, Service,
 * Binding, Operation and Import, hands it to a FakeTransport, calls ServiceDescription::Load and
 * reads the result through PanelPort. Replies have to be set up before Load, because all fetching
 * happens inside it. Loads that must fail go through LoadFailure, which returns the message to
 * compare, and the transport's Exchanges() then tell which locations were requested and in what
 * order.
 */
#include "soap_client/wsdl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/exception.h"
#include "testing/fake_transport.h"
#include "testing/wsdl_documents.h"

namespace vela::soap_client {
namespace {

using vela::testing::Binding;
using vela::testing::Definitions;
using vela::testing::FakeTransport;
using vela::testing::Import;
using vela::testing::Operation;
using vela::testing::Service;
using vela::testing::XmlReply;

constexpr std::string_view kMain = "http://panel/ws/smsService.php?wsdl>0";

// Returns the message of a load that has to fail. When the load succeeds or throws an
// ESOAPHTTPException, the test is marked as failed and the result is an empty text, so the
// caller's own comparison fails too.
std::string LoadFailure(FakeTransport& transport,
                        std::string_view location = kMain) {
  // Handlers are tried in order: the HTTP exception comes first so that a handler for a more
  // general type can't take it and hide that it escaped unwrapped.
  try {
    ServiceDescription::Load(location, transport);
  } catch (const ESOAPHTTPException& e) {
    ADD_FAILURE() << "not a plain Exception: " << e.what();
  } catch (const Exception& e) {
    // The help context must be 0 whatever made the load fail, an HTTP status such as 404 included.
    EXPECT_EQ(e.HelpContext(), 0);
    return e.what();
  }
  ADD_FAILURE() << "loaded";
  return {};
}

// The names must stay equal to those Service() writes, or every lookup through here comes back
// empty. The reference lives only as long as DESCRIPTION, so callers keep the description in a
// variable of their own.
const PortBinding& PanelPort(ServiceDescription& description) {
  return description.Port("SmsPanelWebservice", "SmsPanelWebservicePort");
}

// Covers the plain case together with a duplicate and absent attributes: "send_sms" appears twice
// in the binding and the first must win, while "sms_deliver" is declared without action or
// namespace and must still be found, with both texts empty.
TEST(ServiceDescription, ReadsTheItemsOfThePanelPort) {
  FakeTransport transport;
  transport.AddGetReply(XmlReply(Definitions(
      "urn:panel",
      Binding("B", Operation("send_sms", "urn:panel#send", "urn:ops") +
                       Operation("sms_deliver", std::nullopt, std::nullopt) +
                       Operation("send_sms", "second", "second")) +
          Service("tns:B", "http://endpoint:8080/soap.php"))));
  auto description = ServiceDescription::Load(kMain, transport);
  const PortBinding& port = PanelPort(*description);
  EXPECT_EQ(port.endpoint, "http://endpoint:8080/soap.php");
  EXPECT_TRUE(port.binding_found);
  ASSERT_TRUE(port.Operation("send_sms"));
  EXPECT_EQ(port.Operation("send_sms")->soap_action, "urn:panel#send");
  EXPECT_EQ(port.Operation("send_sms")->input_namespace, "urn:ops");
  ASSERT_TRUE(port.Operation("sms_deliver"));
  EXPECT_EQ(port.Operation("sms_deliver")->soap_action, "");
  EXPECT_EQ(port.Operation("sms_deliver")->input_namespace, "");
  // Operation names differ by letter case, so the upper-case spelling is another, undeclared
  // operation.
  EXPECT_FALSE(port.Operation("SEND_SMS"));
  // Comparing addresses, not contents, shows that the second lookup returns the stored PortBinding
  // and that the first reference is still good.
  EXPECT_EQ(&PanelPort(*description), &port);  // looked up once
  ASSERT_EQ(transport.Exchanges().size(), 1u);
  EXPECT_EQ(transport.Exchanges()[0].url, kMain);
}

// Each wrong way of matching leads to a different wrong result: by prefix or local name alone the
// lookup would stop at a decoy service, at the SOAP 1.2 address or at the binding whose action is
// "wrong".
TEST(ServiceDescription, ComparesNamespacesAndLocalNamesNotPrefixes) {
  // Decoys: elements in the wrong namespace, names in the wrong case, a
  // SOAP 1.2 address, and a binding of the right name in another namespace.
  const std::string decoys =
      "<service xmlns=\"urn:not-wsdl\" name=\"SmsPanelWebservice\"><port "
      "name=\"SmsPanelWebservicePort\" binding=\"tns:B\"/></service>"
      "<w:service name=\"smspanelwebservice\"><w:port "
      "name=\"SmsPanelWebservicePort\" binding=\"tns:B\"><s:address "
      "location=\"http://wrong-case/\"/></w:port></w:service>";
  // The real port uses prefixes declared on the elements themselves, "def" and "x", to show that
  // only the namespace they stand for counts. Its binding "o:B" means B in urn:other, which only
  // the imported document defines; the SOAP 1.2 address comes first so that taking any address
  // would fail.
  const std::string port =
      "<def:service xmlns:def=\"http://schemas.xmlsoap.org/wsdl/\" "
      "name=\"SmsPanelWebservice\"><def:port name=\"SmsPanelWebservicePort\" "
      "xmlns:o=\"urn:other\" binding=\"o:B\"><a12:address "
      "xmlns:a12=\"http://schemas.xmlsoap.org/wsdl/soap12/\" "
      "location=\"http://soap12/\"/><x:address "
      "xmlns:x=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
      "location=\"http://right/\"/></def:port></def:service>";
  FakeTransport transport;
  transport.AddGetReply(XmlReply(Definitions(
      "urn:panel", decoys + Binding("B", Operation("send_sms", "wrong", "")) +
                       port + Import("other.wsdl"))));
  // This document's target namespace, urn:other, is what makes its B the one "o:B" refers to. The
  // first document is searched earlier and also has a B, but in urn:panel, so it must be passed
  // over.
  transport.SetGetReplyFor(
      "http://panel/ws/other.wsdl",
      XmlReply(Definitions("urn:other",
                           Binding("B", Operation("send_sms", "right", "")))));
  auto description = ServiceDescription::Load(kMain, transport);
  const PortBinding& found = PanelPort(*description);
  EXPECT_EQ(found.endpoint, "http://right/");
  ASSERT_TRUE(found.Operation("send_sms"));
  EXPECT_EQ(found.Operation("send_sms")->soap_action, "right");
}

TEST(ServiceDescription, FindsItsItemsAmongManyOthers) {
  // Before the panel's port, in its own service: other ports, one with a
  // binding and an address of its own; before its binding, bindings with
  // the same operation names; the kept items past many times 64 KiB, and
  // an action far longer than the others.
  std::string others;
  // The actions alone take about 160 KB: each is 10 characters of "urn:decoy#", 1 to 4 digits and
  // 40 letters, 3000 times. The wanted binding therefore starts well beyond the first 64 KiB of
  // kept items.
  for (int k = 0; k < 3000; ++k) {
    others += Binding(
        "X" + std::to_string(k),
        Operation("send_sms",
                  "urn:decoy#" + std::to_string(k) + std::string(40, 'd'),
                  "urn:decoy"));
  }
  // At 100,010 characters this one action is itself longer than 64 KiB, so it checks that a single
  // long text comes back whole.
  const std::string long_action = "urn:panel#" + std::string(100000, 'a');
  // The wanted port has a second address, and a second port repeats its name with binding X2. Both
  // come later and must lose to the first. The ports before it must not lend it their address or
  // binding.
  const std::string service =
      "<w:service name=\"SmsPanelWebservice\"><w:port name=\"Other\" "
      "binding=\"tns:X1\"><s:address location=\"http://other/\"/></w:port>"
      "<w:port name=\"NoBinding\"/><w:port name=\"SmsPanelWebservicePort\" "
      "binding=\"tns:B\"><s:address location=\"http://right/\"/><s:address "
      "location=\"http://second/\"/></w:port><w:port "
      "name=\"SmsPanelWebservicePort\" binding=\"tns:X2\"/></w:service>";
  FakeTransport transport;
  // B is followed directly by Y, so a search for an operation that runs on past the end of B would
  // find "get_credit". Within B, "send_sms" is the second operation, so the search must also step
  // over the first.
  transport.AddGetReply(XmlReply(Definitions(
      "urn:panel",
      others + service +
          Binding("B", Operation("sms_deliver", "urn:panel#deliver", "") +
                           Operation("send_sms", long_action, "urn:ops")) +
          Binding("Y", Operation("get_credit", "urn:y", "")))));
  auto description = ServiceDescription::Load(kMain, transport);
  const PortBinding& port = PanelPort(*description);
  EXPECT_EQ(port.endpoint, "http://right/");
  ASSERT_TRUE(port.binding_found);
  ASSERT_TRUE(port.Operation("send_sms"));
  EXPECT_EQ(port.Operation("send_sms")->soap_action, long_action);
  EXPECT_EQ(port.Operation("send_sms")->input_namespace, "urn:ops");
  EXPECT_EQ(port.Operation("sms_deliver")->soap_action, "urn:panel#deliver");
  EXPECT_FALSE(port.Operation("get_credit"));  // the next binding's
  const PortBinding& other = description->Port("SmsPanelWebservice", "Other");
  EXPECT_EQ(other.endpoint, "http://other/");
  // Binding X1 is the second decoy, after X0 with the same operation name, so the number in the
  // action proves that the search began at the right binding.
  EXPECT_EQ(other.Operation("send_sms")->soap_action,
            "urn:decoy#1" + std::string(40, 'd'));
  // A port without a binding attribute still counts as a port, but has no binding to point at.
  EXPECT_FALSE(
      description->Port("SmsPanelWebservice", "NoBinding").binding_found);
}

// In turn: no binding at all, a binding of another name, a prefix that is declared nowhere, and a
// binding that exists but is empty. Only the last sets binding_found. None of them is an error:
// the load succeeds and the gaps show up in the lookup.
TEST(ServiceDescription, MissingItemsStayEmpty) {
  const struct {
    std::string content;
    bool binding_found;
  } cases[] = {
      {Service("tns:B", ""), false},
      {Service("tns:Missing", "") + Binding("B", ""), false},
      {Service("undeclared:B", "") + Binding("B", ""), false},
      {Service("tns:B", "") + Binding("B", ""), true},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    transport.AddGetReply(XmlReply(Definitions("urn:panel", c.content)));
    auto description = ServiceDescription::Load(kMain, transport);
    const PortBinding& port = PanelPort(*description);
    EXPECT_EQ(port.endpoint, "") << c.content;
    EXPECT_EQ(port.binding_found, c.binding_found) << c.content;
    // Asking for an operation must be possible even when no binding was found, and gives nothing,
    // just as an empty binding does.
    EXPECT_FALSE(port.Operation("send_sms"));
  }
}

TEST(ServiceDescription, FollowsImportsRelativeToTheirImporter) {
  FakeTransport transport;
  // The first document's own items win over those of its imports.
  transport.AddGetReply(XmlReply(Definitions(
      "urn:panel", Import("parts/service.wsdl") + Import("/top.wsdl") +
                       Binding("B", Operation("send_sms", "own", "")))));
  transport.SetGetReplyFor(
      "http://panel/ws/parts/service.wsdl",
      XmlReply(Definitions("urn:panel", Service("tns:B", "http://ep/") +
                                            Import("../binding.wsdl"))));
  transport.SetGetReplyFor(
      "http://panel/ws/binding.wsdl",
      XmlReply(Definitions(
          "urn:panel", Binding("B", Operation("send_sms", "imported", "") +
                                        Operation("sms_deliver", "d", "")))));
  transport.SetGetReplyFor("http://panel/top.wsdl",
                           XmlReply(Definitions("urn:top", "")));
  auto description = ServiceDescription::Load(kMain, transport);
  EXPECT_EQ(description->DocumentCount(), 4u);
  const PortBinding& port = PanelPort(*description);
  EXPECT_EQ(port.endpoint, "http://ep/");
  EXPECT_EQ(port.Operation("send_sms")->soap_action, "own");
  // Bindings of the same name are not merged: the first document's B is taken as a whole, so an
  // operation that only the imported B has stays unknown.
  EXPECT_FALSE(port.Operation("sms_deliver"));  // one binding counts
  std::vector<std::string> urls;
  for (const auto& exchange : transport.Exchanges())
    urls.push_back(exchange.url);
  // Breadth first means that /top.wsdl, named by the first document, comes before binding.wsdl,
  // which is named one level further down.
  EXPECT_EQ(urls,
            (std::vector<std::string>{
                std::string(kMain), "http://panel/ws/parts/service.wsdl",
                "http://panel/top.wsdl", "http://panel/ws/binding.wsdl"}));
}

// The first document is level 0 and dN is level N, so d8 is the last one fetched. A binding placed
// in d8 is found, while the same binding in d9 is not. Reaching the limit ends the following of
// imports quietly, without failing the load.
TEST(ServiceDescription, ImportsEndAtEightLevelsAndAtCycles) {
  for (const int binding_level : {8, 9}) {
    FakeTransport transport;
    // The first document imports itself as well. Its location counts as already loaded, so this
    // causes no second fetch.
    transport.AddGetReply(
        XmlReply(Definitions("urn:p", Service("tns:B", "http://ep/") +
                                          Import("d1.wsdl") + Import(kMain))));
    // Replies exist down to level 12, so if the fetching ends at level 8, it is the depth limit
    // that ended it and not a lack of documents.
    for (int level = 1; level <= 12; ++level) {
      std::string content = Import("d" + std::to_string(level + 1) + ".wsdl");
      content += Import("d1.wsdl");  // a cycle back
      if (level == binding_level) content += Binding("B", "");
      transport.SetGetReplyFor(
          "http://panel/ws/d" + std::to_string(level) + ".wsdl",
          XmlReply(Definitions("urn:p", content)));
    }
    auto description = ServiceDescription::Load(kMain, transport);
    EXPECT_EQ(transport.Exchanges().size(), 9u);  // levels 0 to 8, once each
    EXPECT_EQ(PanelPort(*description).binding_found, binding_level == 8);
  }
}

// A hostile description once listed 10,000 imports: a connection each.
TEST(ServiceDescription, LoadsAtMostThirtyTwoDocuments) {
  // The count is 1 + first + first * nested: 1 + 31 = 32 and 1 + 3 + 27 = 31 load, 1 + 32 = 33 and
  // 1 + 3 + 30 = 34 do not. In the last case 4 documents are known after the first is read, then
  // 14 and 24 after two imports, so the third import's ninth name is the 33rd, with only 4
  // fetched.
  const struct {
    int first_imports;   // named by the first document
    int nested_imports;  // named by each of those
    bool loads;
    size_t fetched;  // before the load ends
  } cases[] = {
      {31, 0, true, 32}, {32, 0, false, 1}, {10000, 0, false, 1},
      {3, 9, true, 31},  {3, 10, false, 4},  // the 33rd is named by the third
                                             // import
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    std::string first = Service("tns:B", "http://ep/");
    // The nested names carry their parent's name, as in "i2-8.wsdl", so that no two are equal.
    // Repeated locations are loaded once and would not count towards the limit.
    for (int i = 0; i < c.first_imports; ++i) {
      const std::string name = "i" + std::to_string(i);
      first += Import(name + ".wsdl");
      std::string nested;
      for (int k = 0; k < c.nested_imports; ++k) {
        nested += Import(name + "-" + std::to_string(k) + ".wsdl");
      }
      transport.SetGetReplyFor("http://panel/ws/" + name + ".wsdl",
                               XmlReply(Definitions("urn:p", nested)));
    }
    // Also served again for every nested import: it names none anew.
    transport.AddGetReply(XmlReply(Definitions("urn:p", first)));
    const std::string label = std::to_string(c.first_imports) + " x " +
                              std::to_string(c.nested_imports);
    if (c.loads) {
      EXPECT_EQ(ServiceDescription::Load(kMain, transport)->DocumentCount(),
                c.fetched)
          << label;
    } else {
      const std::string message = LoadFailure(transport);
      // The message names the first location past the limit. Only its start and end are compared,
      // since the number in between depends on the case.
      EXPECT_TRUE(
          message.starts_with("Unable to load WSDL File/Location: "
                              "http://panel/ws/i"))
          << label << ": " << message;
      EXPECT_TRUE(
          message.ends_with(".wsdl.  Error [The service description "
                            "and its imports exceed 32 documents]"))
          << label << ": " << message;
    }
    // For the failing cases this shows that the limit is applied when documents are named: with
    // 10,000 imports just the first document is requested.
    EXPECT_EQ(transport.Exchanges().size(), c.fetched) << label;
  }
}

// One budget for the whole load: the bytes of all its documents together.
TEST(ServiceDescription, AllDocumentsTogetherStayWithinTheBodyLimit) {
  // Both imports get this same text, and it must be charged twice: the budget counts documents,
  // whether or not their text was seen before.
  const std::string imported = Definitions(
      "urn:panel", Binding("B", Operation("send_sms", "imported", "")));
  const std::string first =
      Definitions("urn:panel", Service("tns:B", "http://ep/") +
                                   Import("a.wsdl") + Import("b.wsdl"));
  const size_t total = first.size() + 2 * imported.size();
  // The exact sum still fits, and one byte less does not. As the documents are charged in load
  // order, the last one, b.wsdl, is the one that fails.
  for (const size_t limit : {total, total - 1}) {
    FakeTransport transport;
    transport.SetMaxBodyBytes(limit);
    transport.AddGetReply(XmlReply(first));
    transport.SetGetReplyFor("http://panel/ws/a.wsdl", XmlReply(imported));
    transport.SetGetReplyFor("http://panel/ws/b.wsdl", XmlReply(imported));
    if (limit == total) {
      EXPECT_EQ(ServiceDescription::Load(kMain, transport)->DocumentCount(),
                3u);
    } else {
      // The message gives the limit of the whole load, not what was left of it when b.wsdl was
      // read.
      EXPECT_EQ(LoadFailure(transport),
                "Unable to load WSDL File/Location: http://panel/ws/b.wsdl.  "
                "Error [The service description and its imports exceed " +
                    std::to_string(limit) + " bytes]");
    }
  }
}

// A converted document is held as its UTF-8 text: it counts the larger of
// that and its bytes as received against the one budget.
TEST(ServiceDescription, CountsAConvertedDocumentAsItsUtf8) {
  // 60 Arabic letters: 60 bytes in windows-1256, 120 in UTF-8.
  const std::string letters(60, '\xC8');
  const std::string utf8_letters = [&] {
    std::string out;
    for (size_t i = 0; i < letters.size(); ++i) out += "\xD8\xA8";
    return out;
  }();
  // Replaces everything from "encoding=" up to the end of the XML declaration. The text must
  // therefore have a declaration with an encoding in it, and anything written after the encoding
  // is dropped.
  const auto in_1256 = [](const std::string& document) {
    return document.substr(0, document.find("encoding=")) +
           "encoding=\"windows-1256\"" + document.substr(document.find("?>"));
  };
  const std::string converted_main = in_1256(
      Definitions("urn:panel",
                  Service("tns:B", "http://ep/" + letters) + Import("a.wsdl")));
  const std::string plain_import =
      Definitions("urn:panel", Binding("B", Operation("send_sms", "a", "")));
  const std::string plain_main = Definitions(
      "urn:panel", Service("tns:B", "http://ep/") + Import("a.wsdl"));
  const std::string converted_import = in_1256(Definitions(
      "urn:panel", Binding("B", Operation("send_sms", letters, ""))));
  // The texts are held by reference, because the expected result below is chosen by comparing the
  // address of main with that of converted_main. Copies would make that comparison false for both
  // cases.
  const struct {
    std::string_view label;
    const std::string& main;
    const std::string& import;
    size_t budget;  // the UTF-8 of both
  } cases[] = {
      {"converted import", plain_main, converted_import,
       plain_main.size() + converted_import.size() + letters.size()},
      {"converted first document", converted_main, plain_import,
       converted_main.size() + letters.size() + plain_import.size()},
  };
  for (const auto& c : cases) {
    for (const size_t limit : {c.budget, c.budget - 1}) {
      FakeTransport transport;
      transport.SetMaxBodyBytes(limit);
      transport.AddGetReply(XmlReply(c.main));
      transport.SetGetReplyFor("http://panel/ws/a.wsdl", XmlReply(c.import));
      if (limit == c.budget) {
        auto description = ServiceDescription::Load(kMain, transport);
        const PortBinding& port = PanelPort(*description);
        const std::optional<OperationBinding> send = port.Operation("send_sms");
        ASSERT_TRUE(send) << c.label;
        // Joining the two texts checks both documents at once: the letters are in the endpoint
        // when the first document was converted and in the action when the import was.
        EXPECT_EQ(port.endpoint + send->soap_action,
                  &c.main == &converted_main ? "http://ep/" + utf8_letters + "a"
                                             : "http://ep/" + utf8_letters)
            << c.label;
      } else {
        // The import is named in both cases. A converted first document fits by itself, but its 60
        // extra bytes are charged too, which leaves the import one byte short.
        EXPECT_EQ(LoadFailure(transport),
                  "Unable to load WSDL File/Location: http://panel/ws/a.wsdl.  "
                  "Error [The service description and its imports exceed " +
                      std::to_string(limit) + " bytes]")
            << c.label;
      }
    }
  }
}

// The answer's charset is read when the document names no encoding.
TEST(ServiceDescription, ReadsTheEncodingItsAnswerNames) {
  FakeTransport transport;
  const std::string text = Definitions(
      "urn:panel", Service("tns:B", "http://ep/\xC8") +
                       Binding("B", Operation("send_sms", "a", "")));
  // Cutting off the XML declaration removes the document's own encoding, so the charset of
  // content_type is the only hint left. Without it the lone byte C8 would not be valid UTF-8.
  HttpReply reply = XmlReply(text.substr(text.find("?>") + 2));
  reply.content_type = "text/xml; charset=windows-1256";
  transport.AddGetReply(reply);
  auto description = ServiceDescription::Load(kMain, transport);
  EXPECT_EQ(PanelPort(*description).endpoint, "http://ep/\xD8\xA8");
}

// A local file may be loaded when the caller names it, but never because a document does. The one
// exchange is the first document's: the import is refused before anything is requested.
TEST(ServiceDescription, ImportsOnlyOverHttp) {
  const struct {
    std::string import;
    std::string refused;
  } cases[] = {
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"ftp://panel/x.wsdl", "ftp://panel/x.wsdl"},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    transport.AddGetReply(XmlReply(Definitions("urn:p", Import(c.import))));
    EXPECT_EQ(LoadFailure(transport),
              "Unable to load WSDL File/Location: " + c.refused +
                  ".  Error [Invalid url '" + c.refused +
                  "' - only supports 'http' and 'https' schemes]");
    EXPECT_EQ(transport.Exchanges().size(), 1u);
  }
}

// The failures come from different layers, an empty body, an HTTP status, the connection and the
// parser, yet all must carry the same prefix with the location and keep the inner message between
// the brackets.
TEST(ServiceDescription, WrapsEveryLoadFailure) {
  const std::string prefix =
      "Unable to load WSDL File/Location: " + std::string(kMain) + ".  Error [";
  FakeTransport empty;
  empty.AddGetReply(XmlReply(""));
  EXPECT_EQ(LoadFailure(empty), prefix + "Empty document]");

  FakeTransport missing;
  missing.AddGetReply({404, "Not Found", "text/html", "<html/>"});
  EXPECT_EQ(LoadFailure(missing),
            prefix + "Not Found (404) - '" + std::string(kMain) + "']");

  FakeTransport unreachable;
  unreachable.AddGetFailure("Could not resolve host: panel");
  EXPECT_EQ(LoadFailure(unreachable),
            prefix + "Could not resolve host: panel - URL:" +
                std::string(kMain) + " - SOAPAction:]");

  // An element left open, text without markup, blanks only, and a document type declaration. The
  // parser's wording is left free; the size check just demands at least one character between the
  // prefix and the closing bracket.
  for (const char* body : {"<a>", "not xml", "  ", "<!DOCTYPE a><a/>"}) {
    FakeTransport broken;
    broken.AddGetReply(XmlReply(body));
    const std::string message = LoadFailure(broken);
    EXPECT_TRUE(message.starts_with(prefix) && message.ends_with("]") &&
                message.size() > prefix.size() + 1)
        << body << ": " << message;
  }

  FakeTransport fault;  // status 500 is read on like 200
  fault.AddGetReply({500, "Internal Server Error", "text/xml",
                     Definitions("urn:p", Service("tns:B", "http://ep/"))});
  EXPECT_NO_THROW(ServiceDescription::Load(kMain, fault));
}

// A description read before is recalled, not read again: every load must
// still give what its own text says, whatever was loaded in between, and a
// text that fails must fail again with the same words.
TEST(ServiceDescription, EachLoadGivesWhatItsOwnTextSays) {
  // Only the endpoint varies, so a result that belongs to another text shows up at once in
  // port.endpoint.
  const auto description_at = [](std::string_view endpoint) {
    return Definitions("urn:p",
                       Binding("B", Operation("send_sms", "urn:a", "urn:ops")) +
                           Service("tns:B", endpoint));
  };
  const std::string first = description_at("http://first/ep");
  // The same size as the first, one byte apart.
  const std::string second = description_at("http://secnd/ep");
  // With equal sizes, length alone can't tell the two texts apart, so a recall that went by length
  // would return the wrong endpoint.
  ASSERT_EQ(first.size(), second.size());
  // Shares all but its last byte with a text that loads, so having read that one must not make
  // this one succeed.
  const std::string broken = first.substr(0, first.size() - 1);
  // Larger than any text that is kept: read every time.
  const std::string large =
      description_at("http://large/ep") + std::string(300 * 1024, ' ');
  // The order puts other texts between two loads of the same one. "first" is read three times, and
  // "broken" fails once before and once after the large text.
  const struct {
    const std::string* text;
    std::string_view endpoint;  // empty: the load fails
  } loads[] = {{&first, "http://first/ep"},  {&second, "http://secnd/ep"},
               {&first, "http://first/ep"},  {&broken, ""},
               {&large, "http://large/ep"},  {&broken, ""},
               {&second, "http://secnd/ep"}, {&large, "http://large/ep"},
               {&first, "http://first/ep"}};
  std::string broken_failure;
  for (size_t i = 0; i < std::size(loads); ++i) {
    // Each round has a new transport but the same location, so the endpoint has to follow from the
    // text received and not from where it came from.
    FakeTransport transport;
    transport.AddGetReply(XmlReply(*loads[i].text));
    if (loads[i].endpoint.empty()) {
      const std::string failure = LoadFailure(transport);
      // The first failure sets the expected words, and the later one must repeat them exactly.
      if (broken_failure.empty()) broken_failure = failure;
      EXPECT_EQ(failure, broken_failure) << "load " << i;
      continue;
    }
    auto description = ServiceDescription::Load(kMain, transport);
    const PortBinding& port = PanelPort(*description);
    EXPECT_EQ(port.endpoint, loads[i].endpoint) << "load " << i;
    ASSERT_TRUE(port.Operation("send_sms")) << "load " << i;
    EXPECT_EQ(port.Operation("send_sms")->soap_action, "urn:a");
  }
}

// Descriptions that share what they read stay whole when one of them goes.
TEST(ServiceDescription, OutlivesAnotherLoadOfTheSameText) {
  const std::string text = Definitions(
      "urn:p", Binding("B", Operation("send_sms", "urn:a", "urn:ops")) +
                   Service("tns:B", "http://ep/"));
  FakeTransport first_transport;
  first_transport.AddGetReply(XmlReply(text));
  auto first = ServiceDescription::Load(kMain, first_transport);
  FakeTransport second_transport;
  second_transport.AddGetReply(XmlReply(text));
  auto second = ServiceDescription::Load(kMain, second_transport);
  const PortBinding& port = PanelPort(*second);
  first.reset();
  EXPECT_EQ(port.endpoint, "http://ep/");
  ASSERT_TRUE(port.Operation("send_sms"));
  EXPECT_EQ(port.Operation("send_sms")->input_namespace, "urn:ops");
}

// PanelSpans() gives the parts of the message that the panel chose, in the order in which they
// stand in it. A load that doesn't throw leaves the list empty and fails the comparison.
TEST(ServiceDescription, LoadFailureMarksWhatThePanelChose) {
  const auto panel_parts = [](FakeTransport& transport) {
    std::vector<std::string> parts;
    try {
      ServiceDescription::Load(kMain, transport);
    } catch (const Exception& e) {
      const std::string_view message = e.what();
      for (const TextSpan& span : e.PanelSpans()) {
        // The text is copied into a string, because the message belongs to the exception and is
        // gone after the handler.
        parts.emplace_back(message.substr(span.begin, span.size));
      }
    }
    return parts;
  };
  // The first location is the service's own; an import's is the panel's.
  FakeTransport main;
  main.AddGetReply({503, "Busy\r\n", "text/xml", ""});
  // The location at the start of the message is not marked here, though the url inside the HTTP
  // error is. The status text keeps its line break, so the span covers it unchanged.
  EXPECT_EQ(panel_parts(main),
            (std::vector<std::string>{"Busy\r\n", std::string(kMain)}));
  const std::string import = "http://panel/ws/more.wsdl";
  FakeTransport imported;
  imported.AddGetReply(XmlReply(Definitions("urn:p", Import(import))));
  imported.SetGetReplyFor(import, {404, "Gone", "text/xml", ""});
  // An import's location is marked in both places, at the start of the message and inside the HTTP
  // error, with the status text between them.
  EXPECT_EQ(panel_parts(imported),
            (std::vector<std::string>{import, "Gone", import}));
}

TEST(ServiceDescription, ReadsALocationGivenByTheCallerFromAFile) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/vela-wsdl-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/panel.wsdl";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Load opens it.
  std::ofstream(path) << Definitions(
      "urn:p", Service("tns:B", "http://from-file/") + Import("rel.wsdl"));
  FakeTransport transport;
  // A relative import in a file has nothing to resolve against over http.
  EXPECT_EQ(LoadFailure(transport, " \t" + path + "\r\n"),
            "Unable to load WSDL File/Location: rel.wsdl.  Error [Invalid url "
            "'rel.wsdl' - only supports 'http' and 'https' schemes]");
  // Opening the file again empties it first, which removes the import that made the previous load
  // fail.
  std::ofstream(path) << Definitions("urn:p",
                                     Service("tns:B", "http://from-file/"));
  auto description = ServiceDescription::Load(" " + path + "\n", transport);
  EXPECT_EQ(PanelPort(*description).endpoint, "http://from-file/");
  EXPECT_TRUE(transport.Exchanges().empty());
  std::remove(path.c_str());
  // The same path loaded a moment ago, so this also shows that a local file is opened on each load
  // and not answered from what was read before.
  EXPECT_EQ(LoadFailure(transport, path),
            "Unable to load WSDL File/Location: " + path +
                ".  Error [Cannot open file \"" + path +
                "\". No such file or directory]");
  // rmdir only removes an empty folder, so the file has to be deleted before this.
  rmdir(folder);
}

// Blanks and control characters around a location must not end up in the request, nor keep it from
// being recognised as http and so have it taken for a file name.
TEST(ServiceDescription, FetchesTheTrimmedLocation) {
  FakeTransport transport;
  transport.AddGetReply(XmlReply(Definitions("urn:p", "")));
  ServiceDescription::Load("\t " + std::string(kMain) + " \n", transport);
  EXPECT_EQ(transport.Exchanges().at(0).url, kMain);
}

}  // namespace
}  // namespace vela::soap_client

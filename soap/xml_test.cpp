#include "soap/xml.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"

namespace vela::soap {
namespace {

TEST(Xml, ResolvesNamespacesThroughAncestors) {
  pugi::xml_document doc;
  ParseXml(
      "<a:root xmlns:a='urn:a' xmlns='urn:default'>"
      "<plain><a:inner/><b:other xmlns:b='urn:b'/>"
      "<undeclared xmlns=''/><c:missing/></plain></a:root>",
      doc);
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_node plain = root.first_child();
  EXPECT_EQ(NamespaceUri(root), "urn:a");
  EXPECT_EQ(LocalName(root), "root");
  EXPECT_EQ(Prefix(root), "a");
  EXPECT_EQ(NamespaceUri(plain), "urn:default");
  EXPECT_EQ(NamespaceUri(plain.child("a:inner")), "urn:a");
  EXPECT_EQ(NamespaceUri(plain.child("b:other")), "urn:b");
  EXPECT_EQ(NamespaceUri(plain.child("undeclared")), "");
  EXPECT_EQ(NamespaceUri(plain.child("c:missing")), "");
  EXPECT_TRUE(IsElement(plain.child("a:inner"), "urn:a", "inner"));
  EXPECT_FALSE(IsElement(plain.child("a:inner"), "urn:b", "inner"));
  EXPECT_EQ(ResolvePrefix(plain.child("b:other"), "b"), "urn:b");
  EXPECT_EQ(ResolvePrefix(plain, "b"), "");
  EXPECT_EQ(ResolvePrefix(plain, ""), "urn:default");
}

TEST(Xml, FindsAttributesByNamespaceNotPrefix) {
  pugi::xml_document doc;
  ParseXml(
      "<e xmlns='urn:default' xmlns:p='urn:p' xmlns:q='urn:p' "
      "plain='1' q:typed='2'/>",
      doc);
  const pugi::xml_node e = doc.document_element();
  // An unprefixed attribute is in no namespace, whatever the default is.
  EXPECT_STREQ(FindAttribute(e, "", "plain").value(), "1");
  EXPECT_FALSE(FindAttribute(e, "urn:default", "plain"));
  EXPECT_STREQ(FindAttribute(e, "urn:p", "typed").value(), "2");
  EXPECT_FALSE(FindAttribute(e, "", "typed"));
  EXPECT_FALSE(FindAttribute(e, "", "xmlns"));
  EXPECT_FALSE(FindAttribute(e, std::string(kXmlnsNamespace), "p"));
}

TEST(Xml, DecodesPredefinedEntitiesAndCharacterReferences) {
  pugi::xml_document doc;
  ParseXml("<a> &lt;&amp;&gt;&quot;&apos;&#65;&#x42;<![CDATA[<c>]]>d </a>",
           doc);
  EXPECT_EQ(Text(doc.document_element()), " <&>\"'AB<c>d ");
  ParseXml("<a> </a>", doc);
  EXPECT_EQ(Text(doc.document_element()), " ");
}

TEST(Xml, RefusesDocumentTypeDeclarations) {
  const char* const cases[] = {
      "<!DOCTYPE a [<!ENTITY x 'boom'>]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a/>",
      "<?xml version='1.0'?><!DOCTYPE a><a/>",
  };
  for (const char* text : cases) {
    pugi::xml_document doc;
    EXPECT_THROW(ParseXml(text, doc), EDOMParseError) << text;
  }
}

TEST(Xml, ReportsMalformedTextWithTheParsersDescription) {
  pugi::xml_document doc;
  for (const char* text : {"", "   ", "<a>", "plain text", "<a></b>"}) {
    try {
      ParseXml(text, doc);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const EDOMParseError& e) {
      EXPECT_NE(std::string(e.what()).find(" at offset "), std::string::npos);
      EXPECT_EQ(e.HelpContext(), 0);
    }
  }
}

TEST(Xml, InPlaceParseTellsAnEmptyDocumentFromAMalformedOne) {
  pugi::xml_document doc;
  std::string blank = "  <!-- nothing -->  ";
  EXPECT_FALSE(ParseXmlInPlace(blank, doc));
  std::string empty;
  EXPECT_FALSE(ParseXmlInPlace(empty, doc));
  std::string broken = "<a>";
  EXPECT_THROW(ParseXmlInPlace(broken, doc), EDOMParseError);
  std::string good = "<a>x</a>";
  EXPECT_TRUE(ParseXmlInPlace(good, doc));
  EXPECT_EQ(Text(doc.document_element()), "x");
}

TEST(Xml, HonoursTheDeclaredEncoding) {
  pugi::xml_document doc;
  ParseXml("<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>", doc);
  EXPECT_EQ(Text(doc.document_element()), "caf\xC3\xA9");
  // UTF-16LE with a byte-order mark.
  const std::string utf16("\xFF\xFE<\0a\0>\0x\0<\0/\0a\0>\0", 18);
  ParseXml(utf16, doc);
  EXPECT_EQ(Text(doc.document_element()), "x");
}

TEST(Xml, WritesOuterXmlWithoutIndentation) {
  pugi::xml_document doc;
  ParseXml(
      "<r xmlns:p='urn:p'><p:d a='&quot;'>\n  <e>x &amp; y</e>\n</p:d></r>",
      doc);
  EXPECT_EQ(OuterXml(doc.document_element().first_child()),
            "<p:d a=\"&quot;\"><e>x &amp; y</e></p:d>");
}

}  // namespace
}  // namespace vela::soap

/*
 * Parses small literal documents and checks the trees they give: which blanks survive as text, how
 * nodes are written back as XML, how names resolve to namespaces, and what a moved document still
 * owns. The tests read through Node pointers and string views that belong to a Document, so each
 * keeps its document in a local while it looks inside.
 */
#include "xml/tree.h"

#include <gtest/gtest.h>

#include <string>

namespace vela::xml {
namespace {

TEST(Tree, KeepsTextAsTheAnswerDecodingReadsIt) {
  const struct {
    std::string_view text;
    std::string_view expected;  // the root's text
  } cases[] = {
      {"<a> &lt;&amp;&gt;&quot;&apos;&#65;<![CDATA[<c>]]>d </a>",
       " <&>\"'A<c>d "},
      {"<a> </a>", " "},
      {"<a><!-- c --> </a>", " "},
      // Blanks between other nodes are layout.
      {"<a> <!-- c --> </a>", " "},
      {"<a> <b/> </a>", ""},
      {"<a> <?pi?></a>", ""},
      {"<a>x<!-- c --> <!-- d -->y</a>", "xy"},
      {"<a>x\r\ny</a>", "x\ny"},
      {"<a/>", ""},
  };
  // A blank run counts only when it stands right before the end tag and no node precedes it.
  // Comments make no node, so "<a> <!-- c --> </a>" drops the first blank and keeps the second,
  // giving one space.
  for (const auto& c : cases) {
    const Document doc = Document::Parse(std::string(c.text));
    ASSERT_NE(doc.Root(), nullptr) << c.text;
    EXPECT_EQ(doc.Root()->Text(), c.expected) << c.text;
  }
}

TEST(Tree, WritesOuterXmlWithoutIndentation) {
  const Document doc = Document::Parse(
      "<r xmlns:p='urn:p'><p:d a='&quot;&apos;&lt;>&amp;&#9;&#10;&#13;'>\n "
      " <e>x &amp; y &lt; &gt; \"'&#13;</e>\n  <f><![CDATA[<&]]></f><g/>\n"
      "</p:d></r>");
  // Tab, line feed and carriage return become references in an attribute, since a parser would
  // normalize them if written raw; in text the carriage return is written as it is.
  EXPECT_EQ(doc.Root()->FirstChildElement()->OuterXml(),
            "<p:d a=\"&quot;'&lt;>&amp;&#09;&#10;&#13;\"><e>x &amp; y &lt; "
            "&gt; \"'\r</e><f><![CDATA[<&]]></f><g/></p:d>");
  EXPECT_EQ(doc.Root()->OuterXml(),
            "<r xmlns:p=\"urn:p\">" +
                doc.Root()->FirstChildElement()->OuterXml() + "</r>");
}

TEST(Tree, FindsElementsAndAttributesByNamespace) {
  const Document doc = Document::Parse(
      "<e xmlns='urn:d' xmlns:p='urn:p' xmlns:q='urn:p' plain='1' q:typed='2' "
      "xml:lang='fa'><p:c/>text<q:c/></e>");
  const Node& e = *doc.Root();
  EXPECT_TRUE(e.Is("urn:d", "e"));
  EXPECT_EQ(e.FindAttribute("", "plain"), "1");
  // A default namespace does not reach unprefixed attributes, so plain is found under the empty
  // URI only.
  EXPECT_FALSE(e.FindAttribute("urn:d", "plain"));
  EXPECT_EQ(e.FindAttribute("urn:p", "typed"), "2");
  EXPECT_EQ(e.FindAttribute(kXmlNamespace, "lang"), "fa");
  EXPECT_FALSE(e.FindAttribute(kXmlnsNamespace, "p"));
  EXPECT_EQ(e.AttributeNamed("q:typed"), "2");
  const Node* first = e.FirstChildElement();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Is("urn:p", "c"));
  EXPECT_EQ(first->LocalName(), "c");
  // Steps over the text node between the two elements.
  const Node* second = first->NextSiblingElement();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->Is("urn:p", "c"));
  EXPECT_EQ(second->NextSiblingElement(), nullptr);
}

// What was decoded stays with the document, however it is moved.
TEST(Tree, OwnsWhatItDecoded) {
  Document moved = Document::Parse(
      "<p:a xmlns:p='urn:&amp;' v='&lt;'><b xmlns='urn:&#65;'>&gt;</b></p:a>");
  // Decoded values differ from the source bytes, so views into them must survive this move.
  const Document doc = std::move(moved);
  const Node& a = *doc.Root();
  EXPECT_EQ(a.namespace_uri, "urn:&");
  EXPECT_EQ(a.FindAttribute("", "v"), "<");
  EXPECT_EQ(a.FirstChildElement()->namespace_uri, "urn:A");
  EXPECT_EQ(a.FirstChildElement()->Text(), ">");
}

TEST(Tree, HoldsNoRootWithoutAnElementAndReadsOtherEncodings) {
  EXPECT_EQ(Document::Parse("<?xml version='1.0'?> <!-- c -->").Root(),
            nullptr);
  EXPECT_THROW(Document::Parse("<a><b></a>"), EDOMParseError);
  // Byte C8 is U+0628 in windows-1256, which is D8 A8 in UTF-8.
  const Document doc = Document::Parse("<a>\xC8</a>", "windows-1256");
  EXPECT_EQ(doc.Root()->Text(), "\xD8\xA8");
}

// Deeper than a thread's stack would allow a recursive walk.
TEST(Tree, WritesDeepNestingWithoutRecursion) {
  std::string text;
  constexpr int kDepth = 200000;
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  // Passes a copy, as text.size() is needed below.
  const Document doc = Document::Parse(text);
  const std::string xml = doc.Root()->OuterXml();
  // "<a></a>" takes 7 characters and "<a/>" 4, hence 1400000 - 3.
  EXPECT_EQ(xml.size(), text.size() - 3);  // the innermost is <a/>
}

}  // namespace
}  // namespace vela::xml

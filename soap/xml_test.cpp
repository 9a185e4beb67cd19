/*
 * Checks XmlDocument from the outside: parsing, namespace and attribute lookups, refusals,
 * encodings and writing back. Most tests parse a literal and query the tree. Those about refusals
 * go through ParseOutcome, which turns the exception into a string, so that message and offset are
 * compared at once. Lookups are also held against DeclaredAbove, a separate walk over the xmlns
 * attributes, on randomly edited documents. The tests share no state, so their order does not
 * matter.
 */
#include "soap/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "base/exception.h"

namespace vela::soap {
namespace {

// The message of the failure to parse TEXT, or "accepted".
std::string ParseOutcome(std::string_view text) {
  // Only EDOMParseError counts as a refusal; an exception of another type leaves this function and
  // fails the test.
  try {
    XmlDocument doc;
    doc.Parse(text);
    return "accepted";
  } catch (const EDOMParseError& e) {
    EXPECT_EQ(e.HelpContext(), 0);
    return e.what();
  }
}

// TEXT in UTF-16LE after a byte-order mark; TEXT is ASCII.
std::string Utf16(std::string_view text) {
  std::string out = "\xFF\xFE";
  // A zero high byte after each character makes the little-endian unit: '<' becomes 3C 00.
  for (char c : text) out += {c, '\0'};
  return out;
}

TEST(Xml, ResolvesNamespacesThroughAncestors) {
  XmlDocument doc;
  doc.Parse(
      "<a:root xmlns:a='urn:a' xmlns='urn:default'>"
      "<plain><a:inner/><b:other xmlns:b='urn:b'/>"
      "<undeclared xmlns=''/><a:again xmlns:a='urn:inner'/><a:after/>"
      "<e:empty xmlns:e=''/><colon :xmlns='urn:no'/></plain></a:root>");
  const pugi::xml_node root = doc.DocumentElement();
  const pugi::xml_node plain = root.first_child();
  EXPECT_EQ(doc.NamespaceUri(root), "urn:a");
  EXPECT_EQ(LocalName(root), "root");
  EXPECT_EQ(Prefix(root), "a");
  EXPECT_EQ(doc.NamespaceUri(plain), "urn:default");
  EXPECT_EQ(doc.NamespaceUri(plain.child("a:inner")), "urn:a");
  EXPECT_EQ(doc.NamespaceUri(plain.child("b:other")), "urn:b");
  // xmlns='' takes the default away again, so the element is in no namespace although the root
  // declares one.
  EXPECT_EQ(doc.NamespaceUri(plain.child("undeclared")), "");
  // A redeclaration holds inside its element only.
  EXPECT_EQ(doc.NamespaceUri(plain.child("a:again")), "urn:inner");
  EXPECT_EQ(doc.NamespaceUri(plain.child("a:after")), "urn:a");
  // Here the prefix is declared, but as the empty name; the document is accepted and the answer is
  // the same as for no namespace.
  EXPECT_EQ(doc.NamespaceUri(plain.child("e:empty")), "");
  // A leading colon makes no declaration.
  EXPECT_EQ(doc.NamespaceUri(plain.child("colon")), "urn:default");
  EXPECT_TRUE(doc.IsElement(plain.child("a:inner"), "urn:a", "inner"));
  EXPECT_FALSE(doc.IsElement(plain.child("a:inner"), "urn:b", "inner"));
  // The context element's own declarations count, not just those of its ancestors.
  EXPECT_EQ(doc.ResolvePrefix(plain.child("b:other"), "b"), "urn:b");
  // The declaration of b sits on a child of plain, out of reach of a walk upwards. An unbound
  // prefix gives an empty name, not an exception.
  EXPECT_EQ(doc.ResolvePrefix(plain, "b"), "");
  // The empty prefix asks for the default namespace, found here on the root.
  EXPECT_EQ(doc.ResolvePrefix(plain, ""), "urn:default");
}

// Past a handful of declarations in scope, lookups go through an index; it
// must shadow and restore as the few do.
TEST(Xml, ResolvesManyDeclarationsInScope) {
  // The root's own prefix p0 is declared later in the same tag, so its name can be resolved only
  // once all its attributes are read.
  std::string text = "<p0:root";
  for (int i = 0; i < 20; ++i) {
    text += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  }
  text +=
      "><p3:inner xmlns:p3='urn:shadow' xmlns:x='urn:x'><p3:deep/><x:deep/>"
      "</p3:inner><p3:after/><p19:last/></p0:root>";
  XmlDocument doc;
  doc.Parse(text);
  const pugi::xml_node root = doc.DocumentElement();
  const pugi::xml_node inner = root.child("p3:inner");
  EXPECT_EQ(doc.NamespaceUri(root), "urn:0");
  EXPECT_EQ(doc.NamespaceUri(inner), "urn:shadow");
  EXPECT_EQ(doc.NamespaceUri(inner.child("p3:deep")), "urn:shadow");
  EXPECT_EQ(doc.NamespaceUri(inner.child("x:deep")), "urn:x");
  EXPECT_EQ(doc.NamespaceUri(root.child("p3:after")), "urn:3");
  EXPECT_EQ(doc.NamespaceUri(root.child("p19:last")), "urn:19");
  // x:deep declares nothing itself; the walk meets the p3 of inner before that of the root, so the
  // nearer one wins.
  EXPECT_EQ(doc.ResolvePrefix(inner.child("x:deep"), "p3"), "urn:shadow");
  EXPECT_EQ(doc.ResolvePrefix(inner, "p19"), "urn:19");
  // Once inner is closed, the root's p3 holds again and x is gone.
  EXPECT_EQ(doc.ResolvePrefix(root.child("p3:after"), "p3"), "urn:3");
  EXPECT_EQ(doc.ResolvePrefix(root.child("p3:after"), "x"), "");
  // The 27 characters leave out the offset. The prefix x is out of scope here as well, but the
  // second document element is what gets reported.
  EXPECT_EQ(ParseOutcome(text + "<x:out/>").substr(0, 27),
            "More than one document elem");
  // Cuts off "</p0:root>", 10 characters, to put the element inside the root but after inner,
  // where x is no longer declared.
  const std::string outside =
      text.substr(0, text.size() - 10) + "<x:out/></p0:root>";
  EXPECT_EQ(ParseOutcome(outside), "Undeclared namespace prefix at offset " +
                                       std::to_string(outside.find("<x:out")));
}

// Past a handful of attributes, duplicates are found through a set.
// Names packed closer than the table of names expects, some in no
// namespace, so that the table grows and one stretch of the text holds
// many names.
TEST(Xml, ResolvesDenselyPackedNames) {
  std::string text = "<p:r xmlns:p='urn:p'>";
  // Three elements take 13 + 13 + 4 = 30 bytes and hold four prefixed names. The text is 30027
  // bytes long; at a name per 32 bytes the table starts with room for 939 names and has to double
  // three times to hold the 4000 and more.
  for (int i = 0; i < 3000; ++i) text += i % 3 == 2 ? "<a/>" : "<p:a p:b=''/>";
  text += "</p:r>";
  XmlDocument doc;
  doc.Parse(text);
  int i = 0;
  for (pugi::xml_node child = FirstChildElement(doc.DocumentElement()); child;
       child = NextSiblingElement(child), ++i) {
    const bool prefixed = i % 3 != 2;
    EXPECT_EQ(doc.NamespaceUri(child), prefixed ? "urn:p" : "") << i;
    if (prefixed) {
      // The attribute's name is looked up at its own offset, apart from that of its element.
      EXPECT_TRUE(doc.FindAttribute(child, "urn:p", "b")) << i;
    }
  }
  // Without this count, a walk that ended early would pass unnoticed.
  EXPECT_EQ(i, 3000);
}

TEST(Xml, FindsAnAttributeGivenTwiceAmongMany) {
  std::string text = "<r xmlns:p='urn:p' xmlns:q='urn:p'";
  for (int i = 0; i < 20; ++i) text += " a" + std::to_string(i) + "='v'";
  // The a7 without a prefix is in no namespace, so p:a7 is another attribute and no duplicate.
  EXPECT_EQ(ParseOutcome(text + " p:a7='v' p:a8='v'/>"), "accepted");
  // p and q are bound to the same name, which makes q:a7 the same attribute as p:a7. The second of
  // the two is the one reported.
  const std::string twice = text + " p:a7='v' q:a7='v'/>";
  EXPECT_EQ(ParseOutcome(twice), "Attribute given twice at offset " +
                                     std::to_string(twice.find("q:a7")));
}

// The namespace of ELEMENT found the slow way, by the xmlns attributes of
// the element and its ancestors: what the recorded names must agree with.
std::string_view DeclaredAbove(pugi::xml_node element) {
  const std::string_view name = element.name();
  const size_t colon = name.find(':');
  // A name without a colon gets the empty prefix, which below stands for the default declaration.
  const std::string_view prefix =
      colon == std::string_view::npos ? "" : name.substr(0, colon);
  if (prefix == "xml") return kXmlNamespace;
  for (pugi::xml_node node = element; node.type() == pugi::node_element;
       node = node.parent()) {
    for (pugi::xml_attribute attribute : node.attributes()) {
      const std::string_view declared = attribute.name();
      // The test of the first six characters also guards substr(6), which would throw on a shorter
      // name.
      if (prefix.empty() ? declared == "xmlns"
                         : declared.substr(0, 6) == "xmlns:" &&
                               declared.substr(6) == prefix) {
        // The first match on the way up is the nearest declaration. An empty value ends the walk
        // too, so xmlns='' hides an outer default. The parser has already decoded the value, so
        // the recorded name must be decoded as well: urn:a&amp;b has to compare as urn:a&b.
        return attribute.value();
      }
    }
  }
  return {};
}

// Small random edits of a document with nested and shadowed declarations:
// whatever is still accepted resolves as the declarations say. This found
// an attribute named ":xmlns" taken for a declaration.
TEST(Xml, ResolvesEditedDocumentsAsTheirDeclarationsSay) {
  const std::string seed =
      "<?xml version='1.0'?><S:E xmlns:S='urn:s' xmlns:a='urn:a&amp;b'>"
      "<S:H><a:h S:m='0' a:x='1'/></S:H><S:B><a:r xmlns='urn:d'>"
      "<r xmlns:b='urn:b' b:t='x'>&lt;<![CDATA[x & y]]></r><!-- c & d -->"
      "<a:q xmlns:a='urn:q'><b/></a:q><?pi a & b?></a:r></S:B></S:E>";
  const std::string_view pieces = "<>/=\"'&:; x!?-[]\nxmlns";
  // A fixed seed, with plain remainders instead of the library's distributions, gives the same
  // edits on each run and with each standard library, so a failure can be repeated.
  std::mt19937 random(8);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    // One to three edits a round. The seed is far longer than that, so the text never becomes
    // empty and the remainder by its size is defined.
    for (int edit = 0, edits = 1 + random() % 3; edit < edits; ++edit) {
      // Half the edits go where an attribute name starts.
      size_t at = random() % text.size();
      if (random() % 2 == 0) {
        // From a random place on to the next blank, then one past it; with no blank ahead, the
        // random place stands.
        const size_t blank = text.find(' ', at);
        if (blank != std::string::npos && blank + 1 < text.size()) {
          at = blank + 1;
        }
      }
      const char piece = pieces[random() % pieces.size()];
      switch (random() % 3) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, piece);
          break;
        default:
          text[at] = piece;
      }
    }
    XmlDocument doc;
    try {
      doc.Parse(text);
    } catch (const EDOMParseError&) {
      // A refused edit has no tree to compare. Exceptions of other types are not caught and fail
      // the test.
      continue;
    }
    ++accepted;
    // Compares both answers at each element of the tree. pugixml fixes the arguments of for_each,
    // so the document and its text come in through pointers.
    struct Walker : pugi::xml_tree_walker {
      const XmlDocument* doc;
      const std::string* text;
      bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_element) {
          EXPECT_EQ(doc->NamespaceUri(node), DeclaredAbove(node))
              << node.name() << " in " << *text;
        }
        // Returning false would end the traversal at this node.
        return true;
      }
    } walker;
    walker.doc = &doc;
    walker.text = &text;
    pugi::xml_node(doc.Tree()).traverse(walker);
  }
  EXPECT_GT(accepted, 100);  // the edits leave enough documents to compare
}

TEST(Xml, FindsAttributesByNamespaceNotPrefix) {
  XmlDocument doc;
  doc.Parse(
      "<e xmlns='urn:default' xmlns:p='urn:p' xmlns:q='urn:p' "
      "plain='1' q:typed='2' xml:lang='fa'/>");
  const pugi::xml_node e = doc.DocumentElement();
  // An unprefixed attribute is in no namespace, whatever the default is.
  EXPECT_STREQ(doc.FindAttribute(e, "", "plain").value(), "1");
  // The default namespace applies to elements, so asking for the attribute under it finds nothing.
  EXPECT_FALSE(doc.FindAttribute(e, "urn:default", "plain"));
  // The attribute is written with q; it is found by the name that p and q share.
  EXPECT_STREQ(doc.FindAttribute(e, "urn:p", "typed").value(), "2");
  EXPECT_FALSE(doc.FindAttribute(e, "", "typed"));
  // The prefix xml is bound without a declaration.
  EXPECT_STREQ(doc.FindAttribute(e, kXmlNamespace, "lang").value(), "fa");
  // Namespace declarations are no attributes to FindAttribute, neither by their plain name nor, in
  // the next line, under the namespace reserved for them.
  EXPECT_FALSE(doc.FindAttribute(e, "", "xmlns"));
  EXPECT_FALSE(doc.FindAttribute(e, kXmlnsNamespace, "p"));
}

TEST(Xml, RefusesWhatIsNotWellFormed) {
  // AT is looked up by its first occurrence, so it is long enough to be unambiguous: in "<a b='1'
  // b='2'/>" a mere "b" would give 3, while "b='2" gives 9. An undeclared prefix is reported at
  // the '<' of an element but at the name of an attribute.
  const struct {
    std::string text;
    std::string_view message;  // empty: accepted
    std::string_view at;       // the offset reported is where this starts
  } cases[] = {
      // Text and markup around the document element.
      {"\n <a/> \r\n\t", "", ""},
      {"<!-- c --><a/><!-- d --><?pi x?>", "", ""},
      {"PHP Warning: x in y.php<a/>", "Text outside the document element",
       "PHP"},
      {"<a/>\njunk", "Text outside the document element", "junk"},
      {"<a/> &amp;", "Text outside the document element", "&"},
      {"<![CDATA[x]]><a/>", "Text outside the document element", "x]"},
      {"<a/><![CDATA[ \n]]>", "", ""},
      {"<a/><b/>", "More than one document element", "<b"},
      // The XML declaration.
      {"<?xml version='1.0'?><a/>", "", ""},
      {"\xEF\xBB\xBF<?xml version='1.0'?><a/>", "", ""},
      {"<?xml-stylesheet href='s'?><a/>", "", ""},
      {" <?xml version='1.0'?><a/>",
       "XML declaration not at the start of the document", "<?"},
      {"<!-- c --><?xml version='1.0'?><a/>",
       "XML declaration not at the start of the document", "<?"},
      {"<a/><?xml version='1.0'?>",
       "XML declaration not at the start of the document", "<?"},
      // References.
      {"<a b='&lt;&#60;&#x3C;'>&amp;&#38;&#x26;&gt;</a>", "", ""},
      {"<a><![CDATA[& <]]><!-- & < --><?pi & <?></a>", "", ""},
      // The syntax of an entity reference; like today, it stays text.
      {"<a>&nbsp;</a>", "", ""},
      {"<a>fish & chips</a>",
       "'&' that starts no entity or character reference", "&"},
      {"<a>&amp</a>", "'&' that starts no entity or character reference", "&"},
      {"<a>&#;</a>", "'&' that starts no entity or character reference", "&"},
      {"<a>&#x;</a>", "'&' that starts no entity or character reference", "&"},
      {"<a>&#12a;</a>", "'&' that starts no entity or character reference",
       "&"},
      {"<a>&1x;</a>", "'&' that starts no entity or character reference", "&"},
      {"<a b='x&y'/>", "'&' that starts no entity or character reference", "&"},
      // Attribute values.
      {"<a b='>\"' c=\"'\"/>", "", ""},
      {"<a b='<'/>", "'<' in an attribute value", "<'"},
      {"<a b=\"x<y\"/>", "'<' in an attribute value", "<y"},
      // Attributes given twice.
      {"<a xmlns:p='urn:x' xmlns:q='urn:y' p:b='1' q:b='2' b='3'/>", "", ""},
      {"<a b='1' :b='2'/>", "", ""},
      {"<a b='1' b='2'/>", "Attribute given twice", "b='2"},
      {"<a xmlns:p='urn:x' xmlns:q='urn:x' p:b='1' q:b='2'/>",
       "Attribute given twice", "q:b"},
      {"<a xmlns='urn:x' xmlns='urn:y'/>", "Attribute given twice",
       "xmlns='urn:y"},
      {"<a xmlns:p='urn:x' xmlns:p='urn:y'/>", "Attribute given twice",
       "xmlns:p='urn:y"},
      // Prefixes.
      {"<a xml:lang='fa'><xmlns:b/></a>", "", ""},
      {"<p:a/>", "Undeclared namespace prefix", "<p"},
      {"<a><p:b/></a>", "Undeclared namespace prefix", "<p"},
      {"<a p:b='1'/>", "Undeclared namespace prefix", "p:b"},
      {"<a><b xmlns:p='urn:x'/><p:c/></a>", "Undeclared namespace prefix",
       "<p:c"},
      // Ill-formed UTF-8 is not the parser's concern.
      {"<a b='\xFF'>\xC0\xAF</a>", "", ""},
  };
  // The same in UTF-16, where the text is ASCII: positions count in UTF-8.
  for (const bool utf16 : {false, true}) {
    for (const auto& c : cases) {
      const bool ascii = std::all_of(c.text.begin(), c.text.end(),
                                     [](char ch) { return ch > 0; });
      // Utf16 widens each byte by a zero, which is right for ASCII alone; other cases run as UTF-8
      // only.
      if (utf16 && !ascii) continue;
      // The offset in the original text also serves for UTF-16, because ASCII takes one byte a
      // character once converted.
      const std::string expected =
          c.message.empty() ? "accepted"
                            : std::string(c.message) + " at offset " +
                                  std::to_string(c.text.find(c.at));
      EXPECT_EQ(ParseOutcome(utf16 ? Utf16(c.text) : c.text), expected)
          << (utf16 ? "UTF-16: " : "") << c.text;
    }
  }
}

// Of several faults, the parser's own comes first, then the earliest of the
// raw text, then those of names.
TEST(Xml, ReportsTheParsersFailureFirst) {
  // The stray '&' at offset 3 comes earlier in the text, yet the mismatch found by the parser at 6
  // wins.
  EXPECT_EQ(ParseOutcome("<a>&</b>"), "Start-end tags mismatch at offset 6");
  // The undeclared p stands at offset 0, but names are judged after the raw text, so the '<' at 8
  // is reported.
  EXPECT_EQ(ParseOutcome("<p:a b='<'/>"),
            "'<' in an attribute value at offset 8");
  // The document type declaration would be refused too; the text before it comes first.
  EXPECT_EQ(ParseOutcome("junk<!DOCTYPE a><a/>"),
            "Text outside the document element at offset 0");
}

TEST(Xml, DecodesPredefinedEntitiesAndCharacterReferences) {
  XmlDocument doc;
  // The CDATA content is taken literally and joined to the text around it, and the blanks at both
  // ends stay.
  doc.Parse("<a> &lt;&amp;&gt;&quot;&apos;&#65;&#x42;<![CDATA[<c>]]>d </a>");
  EXPECT_EQ(Text(doc.DocumentElement()), " <&>\"'AB<c>d ");
  // Parsing again with the same object replaces the old content. Text made of blanks alone is
  // kept.
  doc.Parse("<a> </a>");
  EXPECT_EQ(Text(doc.DocumentElement()), " ");
}

TEST(Xml, RefusesDocumentTypeDeclarations) {
  // An internal entity, an external identifier and a bare declaration: even one that defines
  // nothing is refused, with a message that carries no offset.
  const char* const cases[] = {
      "<!DOCTYPE a [<!ENTITY x 'boom'>]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a/>",
      "<?xml version='1.0'?><!DOCTYPE a><a/>",
  };
  for (const char* text : cases) {
    EXPECT_EQ(ParseOutcome(text), "Document type declarations are not allowed")
        << text;
  }
}

TEST(Xml, ReportsMalformedTextWithAnOffset) {
  // Parse treats empty and blank text as failures too, where ParseInPlace below returns false.
  // Only the presence of an offset is checked, not the wording.
  for (const char* text : {"", "   ", "<a>", "plain text", "<a></b>"}) {
    EXPECT_NE(ParseOutcome(text).find(" at offset "), std::string::npos)
        << text;
  }
}

TEST(Xml, InPlaceParseTellsAnEmptyDocumentFromAMalformedOne) {
  XmlDocument doc;
  // Names point into the text parsed in place, so each text is a named string that lives on while
  // the document is queried.
  std::string blank = "  <!-- nothing -->  ";
  EXPECT_FALSE(doc.ParseInPlace(blank));
  std::string empty;
  EXPECT_FALSE(doc.ParseInPlace(empty));
  std::string broken = "<a>";
  EXPECT_THROW(doc.ParseInPlace(broken), EDOMParseError);
  std::string text = "a PHP warning";
  // Text without any markup also counts as having no document, unlike "<a>", which starts an
  // element and throws.
  EXPECT_FALSE(doc.ParseInPlace(text));
  std::string good = "<p:a xmlns:p='urn:p'>x</p:a>";
  // The same object still works after the false results and the exception above.
  EXPECT_TRUE(doc.ParseInPlace(good));
  EXPECT_EQ(Text(doc.DocumentElement()), "x");
  EXPECT_EQ(doc.NamespaceUri(doc.DocumentElement()), "urn:p");
}

TEST(Xml, HonoursTheDeclaredEncoding) {
  // CONTENT is in UTF-8, whatever the encoding of TEXT. An unrecognised name such as windows-1256
  // leaves the bytes as they are. The cases with zero bytes give their length, 16 or 32, since a
  // plain literal would end at the first zero; without a mark, they are known by the zeros before
  // '<'.
  const struct {
    std::string text;
    std::string_view content;
  } cases[] = {
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>",
       "caf\xC3\xA9"},
      {"<?xml version='1.0' encoding='latin1'?><a>\xE9</a>", "\xC3\xA9"},
      {"<?xml version='1.0' encoding='windows-1256'?><a>\xD8\xA8</a>",
       "\xD8\xA8"},
      {"\xEF\xBB\xBF<a>\xD8\xA8</a>", "\xD8\xA8"},
      {Utf16("<a>x</a>"), "x"},
      // UTF-16BE without a byte-order mark, with a lone surrogate.
      {std::string("\0<\0a\0>\xD8\x00\0<\0/\0a\0>", 16), "\xEF\xBF\xBD"},
      {std::string("\0\0\0<\0\0\0a\0\0\0>\0\0\x06\x28\0\0\0<\0\0\0/"
                   "\0\0\0a\0\0\0>",
                   32),
       "\xD8\xA8"},
  };
  for (const auto& c : cases) {
    XmlDocument doc;
    doc.Parse(c.text);
    EXPECT_EQ(Text(doc.DocumentElement()), c.content) << c.text;
  }
}

TEST(Xml, WritesOuterXmlWithoutIndentation) {
  XmlDocument doc;
  doc.Parse(
      "<r xmlns:p='urn:p'><p:d a='&quot;'>\n  <e>x &amp; y</e>\n</p:d></r>");
  // The blanks between the tags are gone while those within the text stay. Values are written in
  // double quotes, so the quote in one is escaped. The declaration of p stays behind on the parent
  // and is not repeated here.
  EXPECT_EQ(OuterXml(doc.DocumentElement().first_child()),
            "<p:d a=\"&quot;\"><e>x &amp; y</e></p:d>");
}

}  // namespace
}  // namespace vela::soap

/*
 * Runs the reader over small XML texts and compares what it reports with written-out expectations.
 * Two helpers pull events until the end: one boils a text down to a verdict, which is acceptance,
 * the lack of an element or the message of the error thrown, and the other writes the events out
 * as one string. The table-driven tests pair a text with a message and a snippet, and search the
 * text for the snippet to get the byte offset the message must end with. Where a question has to
 * be put between two events, the test holds a reader itself.
 */
#include "xml/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vela::xml {
namespace {

// The message of the failure to read TEXT, or "accepted".
std::string Outcome(std::string_view text) {
  // The constructor and the loop are both inside the try, so an error counts wherever it is
  // thrown. The events are dropped, but the loop has to run to kEnd, or a fault late in the text
  // would go unseen.
  try {
    Reader reader(text);
    while (reader.Next() != Event::kEnd) {
    }
    // Asked only after the end: a text such as "<!-- c -->" is read without an error yet has no
    // root, and gets a verdict of its own.
    return reader.HasRoot() ? "accepted" : "no element";
  } catch (const EDOMParseError& e) {
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(e.HelpContext(), 0);
    return e.what();
  }
}

// The events of TEXT: elements as {namespace}local with their attributes
// the same way, and texts in quotes.
std::string Trace(std::string_view text) {
  // Nothing is caught here, so the text has to be well-formed: a parse error leaves this function
  // and fails the calling test. For "<a b='1'>x</a>" the result is "<{}a {}b=1>'x'</a>".
  Reader reader(text);
  std::string trace;
  for (Event event = reader.Next(); event != Event::kEnd;
       event = reader.Next()) {
    switch (event) {
      case Event::kStartElement:
        trace += "<{" + std::string(reader.NamespaceUri()) + "}" +
                 std::string(reader.LocalName());
        for (const Attribute& a : reader.Attributes()) {
          trace += " {" + std::string(a.namespace_uri) + "}" +
                   std::string(a.local_name) + "=" + std::string(a.value);
        }
        trace += ">";
        break;
      case Event::kEndElement:
        // End tags show the name as written, prefix included, while start tags show the resolved
        // namespace; hence "<{urn:a}in></a:in>" for an empty element, which yields both events.
        trace += "</" + std::string(reader.Name()) + ">";
        break;
      case Event::kText:
        trace += "'" + std::string(reader.Text()) + "'";
        break;
      // Brackets keep CDATA apart from text, so an expectation also fixes where one event stops
      // and the next begins.
      case Event::kCData:
        trace += "[" + std::string(reader.Text()) + "]";
        break;
      case Event::kEnd:
        break;
    }
  }
  return trace;
}

// A declaration counts for the very tag it stands on, even for the element name before it. The
// default namespace does not reach attributes, so y shows as {}y although urn:d is in force. The
// inner xmlns:a shadows the outer one for its own element alone, which a:after proves by being in
// urn:a again, and the prefix xml resolves without a declaration. Declarations are themselves
// reported as attributes, in the xmlns namespace.
TEST(Reader, ResolvesNamespacesPerElement) {
  EXPECT_EQ(Trace("<a:root xmlns:a='urn:a' xmlns='urn:d'><plain><a:in/>"
                  "<b:other xmlns:b='urn:b' b:x='1' y='2'/><none xmlns=''/>"
                  "<a:again xmlns:a='urn:inner'/><a:after xml:lang='fa'/>"
                  "</plain></a:root>"),
            "<{urn:a}root {http://www.w3.org/2000/xmlns/}a=urn:a "
            "{http://www.w3.org/2000/xmlns/}xmlns=urn:d><{urn:d}plain>"
            "<{urn:a}in></a:in>"
            "<{urn:b}other {http://www.w3.org/2000/xmlns/}b=urn:b "
            "{urn:b}x=1 {}y=2></b:other>"
            "<{}none {http://www.w3.org/2000/xmlns/}xmlns=></none>"
            "<{urn:inner}again {http://www.w3.org/2000/xmlns/}a=urn:inner>"
            "</a:again>"
            "<{urn:a}after {http://www.w3.org/XML/1998/namespace}lang=fa>"
            "</a:after></plain></a:root>");
}

// An element's declarations end with it, the default namespace's too; the
// prefixes declared further out hold for attributes as for elements.
TEST(Reader, ScopesDeclarationsToTheirElements) {
  // Four c elements meet the default namespace in turn: inside b it is urn:e, after b it is urn:d
  // again, inside d the empty xmlns takes it away, and after d it is back.
  const std::string text =
      "<a xmlns='urn:d' xmlns:p='urn:p'><b xmlns='urn:e'><c p:x='1' y='2'/>"
      "</b><c/><d xmlns=''><c/></d><c/></a>";
  EXPECT_EQ(Trace(text),
            "<{urn:d}a {http://www.w3.org/2000/xmlns/}xmlns=urn:d "
            "{http://www.w3.org/2000/xmlns/}p=urn:p>"
            "<{urn:e}b {http://www.w3.org/2000/xmlns/}xmlns=urn:e>"
            "<{urn:e}c {urn:p}x=1 {}y=2></c></b><{urn:d}c></c>"
            "<{}d {http://www.w3.org/2000/xmlns/}xmlns=><{}c></c></d>"
            "<{urn:d}c></c></a>");
  // The first c, asked before its records are made.
  Reader reader(text);
  // Next() runs on every pass, and LocalName() is asked only when the event is a start tag. The
  // loop stops at the c inside b, the one with attributes.
  while (reader.Next() != Event::kStartElement || reader.LocalName() != "c") {
  }
  EXPECT_EQ(reader.AttributeValue("urn:p", "x"), "1");
  EXPECT_EQ(reader.AttributeValue("", "y"), "2");
  // x was written as p:x, so it is found under urn:p and not without a namespace; for y it is the
  // reverse. A missing attribute gives nullopt, which stays distinct from an empty value.
  EXPECT_EQ(reader.AttributeValue("", "x"), std::nullopt);
  EXPECT_EQ(reader.AttributeValue("urn:p", "y"), std::nullopt);
}

// Past a handful of declarations in scope lookups go through an index: it
// must shadow and restore as the few do.
TEST(Reader, ResolvesManyDeclarationsInScope) {
  // The root's own prefix is among the twenty declarations of its tag, so p0 can resolve to urn:0
  // only once the declarations after the name are known.
  std::string text = "<p0:r";
  for (int i = 0; i < 20; ++i) {
    text += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  }
  text +=
      "><p3:in xmlns:p3='urn:shadow'><p3:deep/></p3:in><p3:after/>"
      "<p19:last/></p0:r>";
  Reader reader(text);
  std::string seen;
  for (Event event = reader.Next(); event != Event::kEnd;
       event = reader.Next()) {
    if (event == Event::kStartElement) {
      seen += std::string(reader.NamespaceUri()) + " ";
      // deep declares nothing itself: p3 comes from the enclosing element and p19 from the root.
      // An undeclared prefix gives an empty name when asked for like this, while on an element or
      // attribute it is an error.
      if (reader.LocalName() == "deep") {
        EXPECT_EQ(reader.ResolvePrefix("p3"), "urn:shadow");
        EXPECT_EQ(reader.ResolvePrefix("p19"), "urn:19");
        EXPECT_EQ(reader.ResolvePrefix("q"), "");
      }
    }
  }
  // One name for each start tag, in document order: r, in, deep, after, last. The fourth, urn:3,
  // shows that the shadowing ended with p3:in.
  EXPECT_EQ(seen, "urn:0 urn:shadow urn:shadow urn:3 urn:19 ");
}

// In the attribute value the tab, the CR LF pair and the lone CR become one space each, three in
// all, while &#10; stays a line feed because it came as a reference; U+10000 takes the four bytes
// F0 90 80 80. In text both CR LF and a lone CR become LF, but &#xD; stays a CR. Inside CDATA a
// bare < or & is a plain character, though line ends are still normalised.
TEST(Reader, DecodesReferencesAndNormalisesLineEnds) {
  EXPECT_EQ(Trace("<a v='&lt;&#60;&#x3C;\t\r\n\r&#10;&#x10000;'>&amp;&#38;&gt;"
                  "\r\n\rx<![CDATA[<&\r\n]]>&#xD;</a>"),
            "<{}a {}v=<<<   \n\xF0\x90\x80\x80>'&&>\n\nx'[<&\n]'\r'</a>");
  // Comments and instructions split the text; blanks stay text events.
  EXPECT_EQ(Trace("<a> <!-- c -->y<?pi x?> </a>"), "<{}a>' ''y'' '</a>");
}

TEST(Reader, TellsADocumentWithoutAnElement) {
  // Lacking an element is no parse error: the reader reaches kEnd quietly, and a caller who needs
  // an element has to ask HasRoot(). The last text is just a byte order mark, which must not count
  // as text outside the document element.
  for (const char* text : {"", " \r\n", "<?xml version='1.0'?>",
                           "<!-- c --> <?pi?>", "\xEF\xBB\xBF"}) {
    EXPECT_EQ(Outcome(text), "no element") << text;
  }
}

// Each kind of fault, with the offset of its first byte in the text.
TEST(Reader, RefusesWhatIsNotWellFormed) {
  // Offsets are in bytes and count a leading byte order mark, so with one in front "PHP" is at
  // offset 3. A comment or CDATA section that never closes is reported where it starts, but an
  // element left open is reported at the end of the text: 3 for "<a>".
  const struct {
    // A std::string with an explicit length, because one row holds a NUL byte: its nine bytes
    // would be cut to four if the literal were read as a C string.
    std::string text;
    std::string_view message;  // empty: accepted
    std::string_view at;       // the offset reported is where this starts
  } cases[] = {
      // Around the document element.
      {"\n <a/> \r\n\t<!-- c --><?pi x?>", "", ""},
      {"PHP Warning: x in y.php<a/>", "Text outside the document element",
       "PHP"},
      {"\xEF\xBB\xBF busy </a>", "Text outside the document element", "busy"},
      {"\xEF\xBB\xBFPHP <<", "Text outside the document element", "PHP"},
      {"<a/>\njunk", "Text outside the document element", "junk"},
      {"<a/> &amp;", "Text outside the document element", "&"},
      {"<![CDATA[x]]><a/>", "Text outside the document element", "<!["},
      {"<a/><![CDATA[ ]]>", "Text outside the document element", "<!["},
      {"<a/><b/>", "More than one document element", "<b"},
      {"<a>", "Start-end tags mismatch", ""},
      {"<a><b></a>", "Start-end tags mismatch", "a>"},
      {"</a>", "Start-end tags mismatch", "a>"},
      {"<a></a >", "", ""},
      {"<a></a x>", "Error parsing end element tag", "x>"},
      // Tags and attributes.
      {"<<<", "Could not determine tag type", "<<"},
      {"< a/>", "Could not determine tag type", " a"},
      {"<1a/>", "Could not determine tag type", "1a"},
      {"<a b='1'c='2'/>", "Error parsing start element tag", "c="},
      {"<a b/>", "Error parsing element attribute", "/>"},
      {"<a b=1/>", "Error parsing element attribute", "1/"},
      {"<a b='1/>", "Error parsing element attribute", "b="},
      {"<a/ >", "Error parsing start element tag", "/ "},
      {"<a b='>\"' c=\"'\"/>", "", ""},
      {"<a b='<'/>", "'<' in an attribute value", "<'"},
      {"<a b='1' b='2'/>", "Attribute given twice", "b='2"},
      // The XML declaration.
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><a/>", "", ""},
      {"\xEF\xBB\xBF<?xml version=\"1.10\"?><a/>", "", ""},
      {"<?xml-stylesheet href='s'?><a/>", "", ""},
      {" <?xml version='1.0'?><a/>",
       "XML declaration not at the start of the document", "<?"},
      {"<a/><?xml version='1.0'?>",
       "XML declaration not at the start of the document", "<?"},
      {"<?xml?><a/>", "Malformed XML declaration", "?><a"},
      {"<?xml encoding='UTF-8'?><a/>", "Malformed XML declaration", "enc"},
      {"<?xml version='2.0'?><a/>", "Malformed XML declaration", "ver"},
      {"<?xml version='1.0' standalone='maybe'?><a/>",
       "Malformed XML declaration", "sta"},
      {"<?xml version='1.0' standalone='no' encoding='UTF-8'?><a/>",
       "Malformed XML declaration", "enc"},
      {"<?xml version='1.0' encoding='8bit'?><a/>", "Malformed XML declaration",
       "enc"},
      {"<?xml version='1.0'encoding='UTF-8'?><a/>", "Malformed XML declaration",
       "enc"},
      {"<?XML version='1.0'?><a/>", "Reserved processing instruction target",
       "<?"},
      {"<a><?xMl ?></a>", "Reserved processing instruction target", "<?"},
      {"<a><? x?></a>",
       "Error parsing document declaration/processing instruction", " x"},
      {"<a><?pi", "Error parsing document declaration/processing instruction",
       "<?"},
      // Comments, CDATA and the rest of markup.
      {"<a><!-- a - b --></a>", "", ""},
      {"<a><!-- a -- b --></a>", "'--' inside a comment", "-- b"},
      {"<a><!-- a ---></a>", "'--' inside a comment", "--->"},
      {"<a><!-- a </a>", "Error parsing comment", "<!"},
      {"<a><![CDATA[x</a>", "Error parsing CDATA section", "<!"},
      {"<a><!ELEMENT a></a>", "Could not determine tag type", "!E"},
      // Text.
      {"<a>]]</a>", "", ""},
      {"<a>x]]>y</a>", "']]>' in text", "]]>"},
      // References.
      {"<a b='&quot;&apos;'>&lt;&#65;&#x42;</a>", "", ""},
      {"<a>fish & chips</a>",
       "'&' that starts no entity or character reference", "&"},
      {"<a>&amp</a>", "'&' that starts no entity or character reference", "&"},
      {"<a>&#;</a>", "'&' that starts no entity or character reference", "&"},
      {"<a>&#x;</a>", "'&' that starts no entity or character reference", "&"},
      {"<a>&#X41;</a>", "'&' that starts no entity or character reference",
       "&"},
      {"<a>&#12a;</a>", "'&' that starts no entity or character reference",
       "&"},
      {"<a b='x&y'/>", "'&' that starts no entity or character reference", "&"},
      {"<a>&nbsp;</a>", "Undefined entity", "&"},
      {"<a b='&foo;'/>", "Undefined entity", "&"},
      {"<item>12&#0;34</item>",
       "Character reference to a character not allowed in XML", "&"},
      {"<a>&#1;</a>", "Character reference to a character not allowed in XML",
       "&"},
      {"<a>&#xD800;</a>",
       "Character reference to a character not allowed in XML", "&"},
      {"<a>&#x110000;</a>",
       "Character reference to a character not allowed in XML", "&"},
      {"<a>&#99999999999999999999;</a>",
       "Character reference to a character not allowed in XML", "&"},
      {"<a>&#xFFFE;</a>",
       "Character reference to a character not allowed in XML", "&"},
      // Characters.
      {"<a>\x7F\xC2\x85\xEF\xBF\xBD\xF4\x8F\xBF\xBF</a>", "", ""},
      {std::string("<a>x\0</a>", 9), "Character not allowed in XML",
       std::string_view("\0", 1)},
      {"<a>\x01</a>", "Character not allowed in XML", "\x01"},
      {"<a b='\x1B'/>", "Character not allowed in XML", "\x1B"},
      {"<a><!-- \x0C --></a>", "Character not allowed in XML", "\x0C"},
      {"<a><![CDATA[\x02]]></a>", "Character not allowed in XML", "\x02"},
      {"<a>\xEF\xBF\xBE</a>", "Character not allowed in XML", "\xEF"},
      {"<a>\xFF</a>", "Ill-formed UTF-8", "\xFF"},
      {"<a>\xC0\xAF</a>", "Ill-formed UTF-8", "\xC0"},
      {"<a>\xE0\x80\xAF</a>", "Ill-formed UTF-8", "\xE0"},
      {"<a>\xED\xA0\x80</a>", "Ill-formed UTF-8", "\xED"},
      {"<a>\xF4\x90\x80\x80</a>", "Ill-formed UTF-8", "\xF4"},
      {"<a>\xC3</a>", "Ill-formed UTF-8", "\xC3"},
      {"<a b='\xC3('/>", "Ill-formed UTF-8", "\xC3"},
      // Names.
      {"<\xD8\xA8 \xC3\xA9-\xC2\xB7='1'/>", "", ""},
      {"<a\xC2\xA0/>", "Character not allowed in a name", "\xC2"},
      {"<a\xC3\x97/>", "Character not allowed in a name", "\xC3"},
      {"<\xC3\x97/>", "Could not determine tag type", "\xC3"},
      {"<a b\xC2\xA0='1'/>", "Character not allowed in a name", "\xC2"},
      // A document type declaration is refused whole.
      {"<!DOCTYPE a><a/>", "Document type declarations are not allowed", ""},
  };
  for (const auto& c : cases) {
    std::string expected = "accepted";
    if (!c.message.empty()) {
      expected = std::string(c.message);
      // This refusal carries no offset, so its message is compared as it stands.
      if (c.message != "Document type declarations are not allowed") {
        // The last occurrence counts. For "<a><b></a>" the snippet "a>" occurs at 1 and at 8, and
        // the mismatch is at 8, in the end tag. A new row needs a snippet whose last occurrence is
        // the fault.
        const size_t at = c.at.empty() ? c.text.size() : c.text.rfind(c.at);
        // A snippet missing from its own row is a mistake in the table. Stopping here says so,
        // where npos would turn into a huge offset and look like a failure of the reader.
        ASSERT_NE(at, std::string::npos) << c.text;
        expected += " at offset " + std::to_string(at);
      }
    }
    // The text is printed because the rows share this source line; a mismatch does not stop the
    // rows after it.
    EXPECT_EQ(Outcome(c.text), expected) << c.text;
  }
}

// Duplicates are judged by namespace and local name, not by spelling: p:b, q:b and b may stand
// together while p and q are bound to different names, but p:b and q:b clash once both mean urn:x.
// The second of the two is reported. A fault in an element's name is reported at its "<", one in
// an attribute at the first byte of the attribute's name. The prefix xml may be declared, but only
// with its own namespace name.
TEST(Reader, RefusesWhatBreaksNamespaces) {
  const struct {
    std::string_view text;
    std::string_view message;  // empty: accepted
    std::string_view at;
  } cases[] = {
      {"<a xmlns:p='urn:x' xmlns:q='urn:y' p:b='1' q:b='2' b='3'/>", "", ""},
      {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:b='1'/>", "",
       ""},
      {"<a:b:c xmlns:a='urn:a'/>", "Malformed qualified name", "<a"},
      {"<:a/>", "Malformed qualified name", "<:"},
      {"<a:/>", "Malformed qualified name", "<a"},
      {"<a:1 xmlns:a='urn:a'/>", "Malformed qualified name", "<a"},
      {"<a b:c:d='1'/>", "Malformed qualified name", "b:"},
      {"<a :b='1'/>", "Malformed qualified name", ":b"},
      {"<a xmlns:p=''/>", "Namespace prefix bound to an empty name", "xmlns"},
      {"<a xmlns:xml='urn:x'/>", "Reserved namespace prefix declared", "xmlns"},
      {"<a xmlns:xmlns='urn:x'/>", "Reserved namespace prefix declared",
       "xmlns"},
      {"<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
       "Reserved namespace name declared", "xmlns"},
      {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>",
       "Reserved namespace name declared", "xmlns"},
      {"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>",
       "Reserved namespace name declared", "xmlns"},
      {"<xmlns:a/>", "Element with the prefix 'xmlns'", "<x"},
      {"<p:a/>", "Undeclared namespace prefix", "<p"},
      {"<a><b xmlns:p='urn:x'/><p:c/></a>", "Undeclared namespace prefix",
       "<p:c"},
      {"<a p:b='1'/>", "Undeclared namespace prefix", "p:b"},
      // Prefixes declared further out, the tag declaring none.
      {"<r xmlns:p='urn:x'><a p:b='1' b='2' xml:b='3'/></r>", "", ""},
      {"<r xmlns:p='urn:x'><a b='1' p:b='2' q:c='3'/></r>",
       "Undeclared namespace prefix", "q:c"},
      {"<r xmlns:p='urn:x' xmlns:q='urn:x'><a p:b='1' q:b='2'/></r>",
       "Attribute given twice", "q:b"},
      {"<r xmlns:p='urn:x'><a p:='1'/></r>", "Malformed qualified name", "p:="},
      {"<r xmlns:p='urn:x'><p:a:b/></r>", "Malformed qualified name", "<p:a"},
      {"<a xmlns:p='urn:x' xmlns:q='urn:x' p:b='1' q:b='2'/>",
       "Attribute given twice", "q:b"},
      {"<a xmlns='urn:x' xmlns='urn:y'/>", "Attribute given twice",
       "xmlns='urn:y"},
      {"<a xmlns:p='urn:x' xmlns:p='urn:y'/>", "Attribute given twice",
       "xmlns:p='urn:y"},
      {"<a><?p:i x?></a>", "Colon in a processing instruction target", "p:"},
  };
  for (const auto& c : cases) {
    // Here the first occurrence counts, so a snippet must be long enough to skip earlier
    // look-alikes. In "<a xmlns:p='urn:x' xmlns:p='urn:y'/>" a bare "xmlns" would give 3, while
    // "xmlns:p='urn:y" gives 19, the second declaration.
    const std::string expected = c.message.empty()
                                     ? "accepted"
                                     : std::string(c.message) + " at offset " +
                                           std::to_string(c.text.find(c.at));
    EXPECT_EQ(Outcome(c.text), expected) << c.text;
  }
}

// Past a handful of attributes duplicates are found through a set.
TEST(Reader, FindsAnAttributeGivenTwiceAmongMany) {
  // Two prefixes for one namespace, so that the same attribute can be given twice under different
  // spellings.
  std::string text = "<r xmlns:p='urn:p' xmlns:q='urn:p'";
  for (int i = 0; i < 20; ++i) text += " a" + std::to_string(i) + "='v'";
  // p:a7 is no duplicate of a7, which has no namespace. The text has to fail further on, at a8:x,
  // whose prefix merely looks like the attribute a8 before it.
  const std::string undeclared = text + " p:a7='v' a8:x='v'/>";
  // The colon belongs to the search: "a8" alone would find the earlier attribute a8='v'.
  EXPECT_EQ(Outcome(undeclared), "Undeclared namespace prefix at offset " +
                                     std::to_string(undeclared.find("a8:")));
  EXPECT_EQ(Outcome(text + " p:a7='v' p:a8='v'/>"), "accepted");
  // p:a7 and q:a7 both resolve to a7 in urn:p. Comparing names as written would miss this, so the
  // set has to work on resolved names.
  const std::string twice = text + " p:a7='v' q:a7='v'/>";
  EXPECT_EQ(Outcome(twice), "Attribute given twice at offset " +
                                std::to_string(twice.find("q:a7")));
}

// Tags with room after them are read sixteen bytes a step, short of it
// byte by byte: both ways must agree, on what they accept and where they
// fail.
TEST(Reader, ReadsTagsTheSameWhateverFollowsThem) {
  // The long names have seventeen and sixteen letters, one past a sixteen-byte step and one
  // exactly filling it. The last rows have end tags that differ in the final letter, are shorter
  // or are longer than the start tag, so a match on a common beginning is not enough.
  const struct {
    std::string_view text;
    std::string_view message;  // empty: accepted
    std::string_view at;
  } cases[] = {
      {"<a b='1' c=\"2\"/>", "", ""},
      {"<a  b = '1'\n\tc='2' ></a>", "", ""},
      {"<p:a xmlns:p='urn:p' b='1'><p:b c='2'/></p:a>", "", ""},
      {"<SOAP-ENV:a xmlns:SOAP-ENV='urn:e' d1='x' e-f='y' g.h='z'/>", "", ""},
      {"<a b='x&amp;y' c='x\ty' d='\xC3\xA9'/>", "", ""},
      {"<abcdefghijklmnopq><abcdefghijklmnop/></abcdefghijklmnopq>", "", ""},
      {"<a b='1'c='2'/>", "Error parsing start element tag", "c='2"},
      {"<a b='1' b='2'/>", "Attribute given twice", "b='2"},
      {"<a c='1' b='2' c='3'/>", "Attribute given twice", "c='3"},
      {"<a b='x<y'/>", "'<' in an attribute value", "<y"},
      {"<a b='x\x01'/>", "Character not allowed in XML", "\x01"},
      {"<a b='x\xC3'/>", "Ill-formed UTF-8", "\xC3"},
      {"<a b='1' ='2'/>", "Error parsing element attribute", "='2"},
      {"<a b='1' xmlns:p=''/>", "Namespace prefix bound to an empty name",
       "xmlns"},
      {"<a b='1' xmlns='http://www.w3.org/XML/1998/namespace'/>",
       "Reserved namespace name declared", "xmlns"},
      {"<a b='1' p:c='2'/>", "Undeclared namespace prefix", "p:c"},
      {"<a:b:c xmlns:a='urn:a' d='1'/>", "Malformed qualified name", "<a"},
      {"<a: d='1'/>", "Malformed qualified name", "<a"},
      {"<a:1 xmlns:a='urn:a'/>", "Malformed qualified name", "<a"},
      {"<q:a d='1'/>", "Undeclared namespace prefix", "<q"},
      {"<a b='1'/ >", "Error parsing start element tag", "/ >"},
      {"<a\xC2\xA0"
       "b='1'/>",
       "Character not allowed in a name", "\xC2"},
      {"<abc></abd>", "Start-end tags mismatch", "abd>"},
      {"<ab></a>", "Start-end tags mismatch", "a>"},
      {"<a></ab>", "Start-end tags mismatch", "ab>"},
  };
  // Room after the document: a comment, which changes no outcome.
  const std::string room = "<!--" + std::string(40, ' ') + "-->";
  for (const auto& c : cases) {
    const std::string text(c.text);
    // One expectation serves both runs, since the room is appended at the end and moves no offset.
    const std::string expected = c.message.empty()
                                     ? "accepted"
                                     : std::string(c.message) + " at offset " +
                                           std::to_string(text.find(c.at));
    EXPECT_EQ(Outcome(text), expected) << text;
    // The second run puts 47 more bytes behind the same tags: four to open the comment, forty
    // spaces and three to close it.
    EXPECT_EQ(Outcome(text + room), expected) << text;
    // Only accepted texts can be traced, as Trace lets a parse error through. The traces must be
    // equal because a comment yields no event. This catches a wrong name or value that a verdict
    // alone would hide.
    if (c.message.empty()) {
      EXPECT_EQ(Trace(text + room), Trace(text)) << text;
    }
  }
}

TEST(Reader, KeepsDecodedNamespaceNamesForItsLife) {
  // The reference in the namespace name means its decoded form occurs nowhere in the text, so the
  // reader has to store it. The other name, urn:y, needs no decoding.
  Reader reader("<p:a xmlns:p='urn:&amp;x'><p:b/><c xmlns:p='urn:y'/></p:a>");
  ASSERT_EQ(reader.Next(), Event::kStartElement);
  // Kept as a view on purpose: a copied string would stay right even if the reader had released
  // its storage.
  const std::string_view first = reader.NamespaceUri();
  EXPECT_EQ(first, "urn:&x");
  while (reader.Next() != Event::kEnd) {
  }
  // Read again after the declaring element has closed and c has rebound p; neither may disturb the
  // stored name.
  EXPECT_EQ(first, "urn:&x");
  // Just one entry: p:b reuses the name stored for p:a, and urn:y is not among the decoded ones.
  // The call comes last because it takes the storage from the reader.
  EXPECT_EQ(reader.TakeDecodedUris().size(), 1u);
}

}  // namespace
}  // namespace vela::xml

/*
 * Checks reference resolution with a table of cases against one base and a few separate bases,
 * then the recognition of http schemes and the trimming of locations.
 */
#include "soap_client/url.h"

#include <gtest/gtest.h>

namespace vela::soap_client {
namespace {

TEST(Url, ResolvesReferencesAgainstTheImportingDocument) {
  // Port, nested path and query together show what each row keeps: "../types.wsdl" loses "b/", the
  // file name and the query, but not ":81".
  const char* base = "http://h:81/a/b/c.php?wsdl>0";
  const struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"types.wsdl", "http://h:81/a/b/types.wsdl"},
      {"./types.wsdl", "http://h:81/a/b/types.wsdl"},
      {"../types.wsdl", "http://h:81/a/types.wsdl"},
      {"../../../../x.wsdl", "http://h:81/x.wsdl"},
      {"sub/./y/../t.wsdl?v=1#frag", "http://h:81/a/b/sub/t.wsdl?v=1"},
      {"/root.wsdl", "http://h:81/root.wsdl"},
      {"/a/../b/./c", "http://h:81/b/c"},
      {"?other", "http://h:81/a/b/c.php?other"},
      {"", "http://h:81/a/b/c.php?wsdl>0"},
      {"#only", "http://h:81/a/b/c.php?wsdl>0"},
      {"//other:82/p.wsdl", "http://other:82/p.wsdl"},
      {"https://x/y.wsdl", "https://x/y.wsdl"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"FILE:x", "FILE:x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveReference(base, c.reference), c.resolved) << c.reference;
  }
  EXPECT_EQ(ResolveReference("http://h", "t.wsdl"), "http://h/t.wsdl");
  // The '?' must end the authority, or the base's query would stay in the result as part of the
  // host.
  EXPECT_EQ(ResolveReference("http://h?q", "t.wsdl"), "http://h/t.wsdl");
  // A document read from a file has no URL to resolve against.
  EXPECT_EQ(ResolveReference("/srv/panel.wsdl", "t.wsdl"), "t.wsdl");
}

TEST(Url, RecognisesHttpSchemesAndTrimsLocations) {
  EXPECT_TRUE(IsHttpLocation("http://h/"));
  EXPECT_TRUE(IsHttpLocation("HTTPS://h/"));
  EXPECT_TRUE(IsHttpLocation("hTtP://h/"));
  EXPECT_FALSE(IsHttpLocation("ftp://h/"));
  EXPECT_FALSE(IsHttpLocation("http:/h"));
  // Leading blanks are not skipped here, so a location has to be trimmed before it is tested.
  EXPECT_FALSE(IsHttpLocation(" http://h/"));
  // Control characters go from both ends along with the blanks, while the query's ">0" stays.
  EXPECT_EQ(TrimLocation(" \t\r\n\x01http://h/p?wsdl>0 \x7f\n"),
            "http://h/p?wsdl>0");
  EXPECT_EQ(TrimLocation(" \t "), "");
}

}  // namespace
}  // namespace vela::soap_client

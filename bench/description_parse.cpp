// description_parse: parses FILE with pugixml COUNT times, with the options
// the service uses, for an instruction count under callgrind beside the
// service's own load of the same description.
//
//   description_parse FILE [COUNT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>

namespace {

// Kept out of line so that callgrind can count exactly one parse.
[[gnu::noinline]] bool ParseDescription(const std::string& text) {
  pugi::xml_document doc;
  std::string copy = text;  // the service parses its own copy in place
  return doc.load_buffer_inplace(
      copy.data(), copy.size(),
      pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: description_parse FILE [COUNT]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  int parsed = 0;
  for (int i = 0; i < count; ++i) parsed += ParseDescription(content);
  std::printf("parsed=%d bytes=%zu\n", parsed, content.size());
  return parsed == count ? 0 : 1;
}

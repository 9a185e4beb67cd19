// description_parse: reads FILE with the service's XML reader COUNT times,
// as a description load streams it, for an instruction count under
// callgrind beside the service's own load of the same description.
//
//   description_parse FILE [COUNT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "xml/reader.h"

namespace {

// Kept out of line so that callgrind can count exactly one parse.
[[gnu::noinline]] bool ParseDescription(const std::string& text) {
  vela::xml::Reader reader(text);
  while (reader.Next() != vela::xml::Event::kEnd) {
  }
  return reader.HasRoot();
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

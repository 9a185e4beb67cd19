/*
 * Resolves relative references by cutting URLs into string views and joining the pieces.
 * ResolveReference returns early for a reference that needs no base; otherwise Split cuts the
 * base, Merge joins the paths and RemoveDotSegments normalises the result. The views that Split
 * and TrimLocation return point into the caller's text, which must outlive them.
 */
#include "soap_client/url.h"

#include "base/ascii.h"

namespace vela::soap_client {
namespace {

bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Everything before the first colon must be scheme characters: "FILE:x" has a scheme, "a/b:c" has
// none because of the slash.
bool HasScheme(std::string_view reference) {
  const size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(reference[i], i == 0)) return false;
  }
  return true;
}

// The parts of an absolute URL: "scheme:", "//authority", path, "?query".
struct Parts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
  std::string_view query;
};

Parts Split(std::string_view url) {
  Parts parts;
  url = url.substr(0, url.find('#'));
  const size_t colon = url.find(':');
  parts.scheme = url.substr(0, colon + 1);
  url.remove_prefix(colon + 1);
  if (url.starts_with("//")) {
    const size_t end = url.find_first_of("/?", 2);
    parts.authority = url.substr(0, end);
    url.remove_prefix(parts.authority.size());
  }
  const size_t question = url.find('?');
  parts.path = url.substr(0, question);
  if (question != std::string_view::npos) parts.query = url.substr(question);
  return parts;
}

// Removes "." and ".." segments (RFC 3986, section 5.2.4).
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./") || input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // A final "/.." leaves "/", which keeps the trailing slash. The last output segment goes as
      // well; with none left, a surplus ".." has no effect.
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const size_t last = output.rfind('/');
      output.resize(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Moves one segment with its leading slash: "/a/b" yields "/a" and leaves "/b" for the next
      // round.
      const size_t next = input.find('/', input.front() == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.remove_prefix(next == std::string_view::npos ? input.size() : next);
    }
  }
  return output;
}

// PATH replaces what follows the last slash of the base path: "/a/b/c.php" and "t.wsdl" give
// "/a/b/t.wsdl". With an empty base path the slash is added, or the host and the file name would
// run together.
std::string Merge(const Parts& base, std::string_view path) {
  if (!base.authority.empty() && base.path.empty()) {
    return "/" + std::string(path);
  }
  const size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

}  // namespace

bool IsHttpLocation(std::string_view location) {
  return StartsWithIgnoreCase(location, "http://") ||
         StartsWithIgnoreCase(location, "https://");
}

std::string_view TrimLocation(std::string_view location) {
  auto is_blank = [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative without the cast and be trimmed
    // as blanks.
    const auto code = static_cast<unsigned char>(c);
    return code <= 0x20 || code == 0x7F;
  };
  while (!location.empty() && is_blank(location.front())) {
    location.remove_prefix(1);
  }
  while (!location.empty() && is_blank(location.back())) {
    location.remove_suffix(1);
  }
  return location;
}

std::string ResolveReference(std::string_view base,
                             std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  if (HasScheme(reference) || !IsHttpLocation(base)) {
    return std::string(reference);
  }
  const Parts parts = Split(base);
  std::string result(parts.scheme);
  if (reference.starts_with("//")) return result + std::string(reference);
  result += parts.authority;
  const size_t question = reference.find('?');
  const std::string_view path = reference.substr(0, question);
  const std::string_view query = question == std::string_view::npos
                                     ? std::string_view{}
                                     : reference.substr(question);
  // Without a path the base's path stays as it is, and its query too unless the reference has its
  // own.
  if (path.empty()) {
    result += parts.path;
    result += question == std::string_view::npos ? parts.query : query;
  } else {
    result += RemoveDotSegments(path.front() == '/' ? std::string(path)
                                                    : Merge(parts, path));
    result += query;
  }
  return result;
}

}  // namespace vela::soap_client

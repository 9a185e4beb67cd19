#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vela {

// Where a message quotes text that the SMS panel chose: bytes [begin,
// begin + size) of the message.
struct TextSpan {
  size_t begin = 0;
  size_t size = 0;

  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// A message put together from the service's own words and quotes of what the
// panel sent, remembering which bytes are which, so that the log can write
// the quotes safely (log/panel_text.h) while the message stays as it is.
class MessageBuilder {
 public:
  MessageBuilder() = default;

  // Appends the service's own TEXT.
  MessageBuilder& Own(std::string_view text) {
    text_ += text;
    return *this;
  }
  // Appends TEXT that came from the panel.
  MessageBuilder& Panel(std::string_view text) {
    if (!text.empty()) spans_.push_back({text_.size(), text.size()});
    text_ += text;
    return *this;
  }
  // Appends TEXT whose own panel spans are SPANS (relative to TEXT), as when
  // a message wraps the message of an earlier failure.
  MessageBuilder& Quote(std::string_view text,
                        std::span<const TextSpan> spans) {
    for (const TextSpan& span : spans) {
      spans_.push_back({text_.size() + span.begin, span.size});
    }
    text_ += text;
    return *this;
  }

  const std::string& Text() const noexcept { return text_; }
  std::span<const TextSpan> Spans() const noexcept { return spans_; }

 private:
  friend class Exception;
  std::string text_;
  std::vector<TextSpan> spans_;  // in order, never overlapping
};

// Every failure of the service carries a message and a help context; the
// request guard logs both ("message help_context"). Ours are all 0. A
// message built with MessageBuilder also knows which of its bytes came from
// the panel (PanelSpans); what() is the whole message either way.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, int help_context = 0)
      : std::runtime_error(message), help_context_(help_context) {}
  explicit Exception(MessageBuilder message, int help_context = 0)
      : std::runtime_error(message.text_),
        help_context_(help_context),
        panel_spans_(message.spans_.empty()
                         ? nullptr
                         : std::make_shared<const std::vector<TextSpan>>(
                               std::move(message.spans_))) {}
  int HelpContext() const noexcept { return help_context_; }

  // The parts of what() that quote the panel, in order; empty when none do.
  std::span<const TextSpan> PanelSpans() const noexcept {
    if (!panel_spans_) return {};
    return *panel_spans_;
  }

 private:
  int help_context_;
  // Shared, so that copying an exception cannot throw.
  std::shared_ptr<const std::vector<TextSpan>> panel_spans_;
};

// A text that is no integer by the conversion rules of integer_text.h.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A failed file operation; Code() is the error code the message names.
class EInOutError : public Exception {
 public:
  EInOutError(const std::string& message, int code)
      : Exception(message), code_(code) {}
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace vela

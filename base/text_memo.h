#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

// What a pure reading of a text gave, for the last few texts read, so that
// the same text is not read again: the panel's description is fetched for
// every request and is nearly always the same bytes as the time before,
// and comparing them costs a small part of reading them. A text is found
// only when it is byte for byte one that was kept. Safe from any thread.
template <typename Value>
class TextMemo {
 public:
  // Keeps at most MAX_TEXTS texts (the latest ones), each of at most
  // MAX_TEXT_BYTES bytes: larger texts are never kept.
  TextMemo(size_t max_texts, size_t max_text_bytes)
      : max_texts_(max_texts), max_text_bytes_(max_text_bytes) {}
  TextMemo(const TextMemo&) = delete;
  TextMemo& operator=(const TextMemo&) = delete;

  // What was kept for TEXT, or null.
  std::shared_ptr<const Value> Find(std::string_view text) const {
    if (text.size() > max_text_bytes_) return nullptr;
    std::vector<std::shared_ptr<const Entry>> same_size;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : entries_) {
        if (entry->text.size() == text.size()) same_size.push_back(entry);
      }
    }
    // Compared outside the lock: with many clients at once, a lock held
    // for a comparison of thousands of bytes would line them up.
    for (const auto& entry : same_size) {
      if (entry->text == text) return entry->value;
    }
    return nullptr;
  }

  // Keeps VALUE as what TEXT gave, in place of the oldest text when full.
  void Keep(std::string_view text, std::shared_ptr<const Value> value) {
    if (text.size() > max_text_bytes_ || max_texts_ == 0) return;
    auto entry = std::make_shared<const Entry>(
        Entry{std::string(text), std::move(value)});
    std::lock_guard lock(mutex_);
    for (const auto& kept : entries_) {
      if (kept->text == text) return;
    }
    if (entries_.size() == max_texts_) entries_.erase(entries_.begin());
    entries_.push_back(std::move(entry));
  }

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const Value> value;
  };

  const size_t max_texts_;
  const size_t max_text_bytes_;
  mutable std::mutex mutex_;  // guards entries_ (oldest first)
  std::vector<std::shared_ptr<const Entry>> entries_;
};

}  // namespace vela

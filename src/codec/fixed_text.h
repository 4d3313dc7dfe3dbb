// Text in room of its own, for the names and messages whose longest form is
// known: making one never allocates, so it cannot run out of memory.
#pragma once

#include <cstddef>

namespace qrpc {

// Up to Capacity characters of Char and a NUL after them.
template <typename Char, std::size_t Capacity>
class fixed_text {
 public:
  using value_type = Char;

  const Char* c_str() const { return chars_; }
  std::size_t size() const { return size_; }

  // Appends c. Capacity is the longest text made, so nothing is dropped; a
  // character beyond it would be.
  void push_back(Char c) {
    if (size_ == Capacity) return;
    chars_[size_++] = c;
    chars_[size_] = Char();
  }

  // Appends the characters of text up to its NUL.
  void append(const Char* text) {
    for (; *text != Char(); ++text) push_back(*text);
  }

 private:
  Char chars_[Capacity + 1] = {};
  std::size_t size_ = 0;
};

}  // namespace qrpc

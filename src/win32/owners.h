// Move-only owners of a kernel handle and of a mapped view, made from one
// template over one-line traits. Each closes what it holds exactly once, and
// closing never changes GetLastError().
#pragma once

#include <type_traits>

#include "win32/win32.h"

namespace qrpc {

// Keeps GetLastError() across what runs in its scope, such as a close on an
// error path whose error number is still to be read.
class last_error_guard {
 public:
  last_error_guard() : saved_(GetLastError()) {}
  ~last_error_guard() { SetLastError(saved_); }
  last_error_guard(const last_error_guard&) = delete;
  last_error_guard& operator=(const last_error_guard&) = delete;

 private:
  DWORD saved_;
};

// Owns one resource of the kind that Traits names: Traits::pointer is what
// it holds, null meaning none, and Traits::close releases it.
template <typename Traits>
class unique_resource {
 public:
  using pointer = typename Traits::pointer;

  unique_resource() = default;
  // Takes raw, as the system call that made it returns it.
  explicit unique_resource(void* raw) noexcept : p_(static_cast<pointer>(raw)) {}
  unique_resource(unique_resource&& other) noexcept : p_(other.release()) {}
  unique_resource& operator=(unique_resource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_resource(const unique_resource&) = delete;
  unique_resource& operator=(const unique_resource&) = delete;
  ~unique_resource() { reset(); }

  pointer get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Gives up ownership without closing.
  [[nodiscard]] pointer release() noexcept {
    const pointer p = p_;
    p_ = nullptr;
    return p;
  }

  // Closes what it holds, if anything, and takes raw.
  void reset(void* raw = nullptr) noexcept {
    if (p_ != nullptr) {
      const last_error_guard keep;
      Traits::close(p_);
    }
    p_ = static_cast<pointer>(raw);
  }

 private:
  pointer p_ = nullptr;
};

// A kernel handle, closed with CloseHandle.
struct handle_traits {
  using pointer = HANDLE;
  static void close(pointer h) noexcept { CloseHandle(h); }
};

// A mapped view of a section, seen as bytes, unmapped with UnmapViewOfFile.
struct view_traits {
  using pointer = unsigned char*;
  static void close(pointer p) noexcept { UnmapViewOfFile(p); }
};

using unique_handle = unique_resource<handle_traits>;
using unique_view = unique_resource<view_traits>;

static_assert(std::is_nothrow_move_constructible_v<unique_handle> &&
                  std::is_nothrow_move_assignable_v<unique_handle>,
              "a handle owner moves without throwing");
static_assert(std::is_nothrow_move_constructible_v<unique_view> &&
                  std::is_nothrow_move_assignable_v<unique_view>,
              "a view owner moves without throwing");

}  // namespace qrpc

// Move-only owners of a kernel handle and of a mapped view. Each closes what
// it holds exactly once, and closing never changes GetLastError().
#pragma once

#include "win32/win32.h"

namespace qrpc {

// Owns a kernel handle; null means none.
class unique_handle {
 public:
  unique_handle() = default;
  explicit unique_handle(HANDLE h) : h_(h) {}
  unique_handle(unique_handle&& other) noexcept : h_(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  ~unique_handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

  // Gives up ownership without closing.
  [[nodiscard]] HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

  // Closes the handle held, if any, and takes h.
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) {
      const DWORD saved = GetLastError();
      CloseHandle(h_);
      SetLastError(saved);
    }
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Owns a mapped view of a section; null means none.
class unique_view {
 public:
  unique_view() = default;
  explicit unique_view(void* p) : p_(p) {}
  unique_view(unique_view&& other) noexcept : p_(other.release()) {}
  unique_view& operator=(unique_view&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_view(const unique_view&) = delete;
  unique_view& operator=(const unique_view&) = delete;
  ~unique_view() { reset(); }

  unsigned char* get() const { return static_cast<unsigned char*>(p_); }
  explicit operator bool() const { return p_ != nullptr; }

  // Gives up ownership without unmapping.
  [[nodiscard]] void* release() {
    void* p = p_;
    p_ = nullptr;
    return p;
  }

  // Unmaps the view held, if any, and takes p.
  void reset(void* p = nullptr) {
    if (p_ != nullptr) {
      const DWORD saved = GetLastError();
      UnmapViewOfFile(p_);
      SetLastError(saved);
    }
    p_ = p;
  }

 private:
  void* p_ = nullptr;
};

}  // namespace qrpc

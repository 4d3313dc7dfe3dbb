// What the C functions of qrpc_server_c.h share: the tag that each handle
// starts with, the making of a handle on the C heap, the method table behind
// its handle, the mapping of what a body throws to a return code, and the
// reading of the C caller's options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "qrpc_server.h"
#include "qrpc_server_c.h"

namespace qrpc {
namespace server {

// The kinds of handle of the C face, each by the word that its tag holds.
enum class handle_kind : std::uint32_t {
  methods = 0x71734D54,  // "qsMT"
  window = 0x71735744,   // "qsWD"
  buffer = 0x71734246,   // "qsBF"
  reply = 0x71735250,    // "qsRP"
};

// The first member of each handle: its kind while it lives, cleared when it is
// freed, so that a handle of another kind, or one freed, is refused rather
// than used (C# and Python callers hold every handle as a plain pointer).
template <handle_kind Kind>
class handle_tag {
 public:
  handle_tag() = default;
  // Written through volatile: a store into an object that is being freed is
  // otherwise dropped as dead.
  ~handle_tag() { word_ = 0; }
  handle_tag(const handle_tag&) = delete;
  handle_tag& operator=(const handle_tag&) = delete;

  // True while the handle lives and is of the kind Kind.
  bool holds() const { return word_ == static_cast<std::uint32_t>(Kind); }

 private:
  volatile std::uint32_t word_ = static_cast<std::uint32_t>(Kind);
};

// Returns QRPC_SERVER_OK for a live handle of its type, QRPC_SERVER_E_NULL_HANDLE
// for null and QRPC_SERVER_E_BAD_ARGUMENT for a handle of another kind.
template <typename Handle>
int handle_check(const Handle* handle) {
  if (handle == nullptr) return QRPC_SERVER_E_NULL_HANDLE;
  return handle->tag.holds() ? QRPC_SERVER_OK : QRPC_SERVER_E_BAD_ARGUMENT;
}

// Makes a T on the C heap into *out; QRPC_SERVER_E_NO_MEMORY, leaving *out
// alone, when none is left. Without a throw: a thread's first exception takes
// memory of its own, and the runtime ends the process when it cannot get it.
template <typename T>
int make_on_heap(T** out) {
  static_assert(std::is_nothrow_default_constructible_v<T>, "made without a throw");
  void* const block = std::malloc(sizeof(T));
  if (block == nullptr) return QRPC_SERVER_E_NO_MEMORY;
  *out = new (block) T;
  return QRPC_SERVER_OK;
}

// Ends and frees what make_on_heap made; null is ignored.
template <typename T>
void free_on_heap(T* made) {
  if (made == nullptr) return;
  made->~T();
  std::free(made);
}

// Returns what body returns, or the code of what it throws, so that no
// exception leaves the DLL: QRPC_SERVER_E_NO_MEMORY for memory exhausted
// (bad_alloc, or length_error: more than the platform's containers hold);
// failed for a failed system call, whose error it sets last for
// GetLastError, and for anything else.
template <typename Body>
int guarded(int failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return QRPC_SERVER_E_NO_MEMORY;
  } catch (const std::length_error&) {
    return QRPC_SERVER_E_NO_MEMORY;
  } catch (const std::system_error& e) {
    // Set after the unwinding, whose tear-downs made calls of their own.
    SetLastError(static_cast<DWORD>(e.code().value()));
    return failed;
  } catch (...) {
    return failed;
  }
}

// A C handler with its user pointer, called as the helper's handler. The
// result that its reply copied, taken from the C heap without a throw, is
// kept until the next call or the end of the object, so past the handler's
// return until the response has been written; a nested invoke's response is
// written before the outer handler returns.
class c_handler {
 public:
  c_handler(qrpc_server_handler handler, void* user) noexcept : handler_(handler), user_(user) {}
  // A copy keeps no result: a window's copy of a table answers on its own
  // thread.
  c_handler(const c_handler& other) noexcept;
  c_handler& operator=(const c_handler&) = delete;

  // Calls the handler and returns its reply, which views the kept copy.
  reply operator()(const request& r) const;

 private:
  qrpc_server_handler handler_;
  void* user_;
  mutable detail::heap_bytes kept_;
};

// The C face's handlers by method name, sorted by name, on the C heap: each
// call that takes memory reports its exhaustion as QRPC_SERVER_E_NO_MEMORY
// and leaves the table as it was, without a throw (see make_on_heap).
class c_method_table {
 public:
  // One method, made with the table's code.
  struct method;

  c_method_table() noexcept = default;
  // Frees every method.
  ~c_method_table();
  c_method_table(const c_method_table&) = delete;
  c_method_table& operator=(const c_method_table&) = delete;

  // Adds name, answered by handler with user; QRPC_SERVER_E_DUPLICATE_METHOD
  // when the table has it.
  int add(std::string_view name, qrpc_server_handler handler, void* user) noexcept;

  // Makes into out, which must be empty, a copy of this table whose handlers
  // keep no result. When memory runs out, what out holds then goes with it.
  int copy_into(c_method_table& out) const noexcept;

  // Returns the number of methods.
  std::size_t size() const { return count_; }

  // Answers r by the handler of its method; error_unknown_method and no
  // result when the table has none.
  reply answer(const request& r) const;

 private:
  // Returns where name is, or would be, among the methods.
  std::size_t position_of(std::string_view name) const;
  // Makes room for one more method; false, changing nothing, when memory runs
  // out.
  bool reserve_one() noexcept;

  // The methods in the order of their names.
  method** methods_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

// Writes into out the helper's options for those of the C caller (null: the
// defaults; a field of 0: its default); false, leaving out alone, when a field
// is out of range.
bool c_options(const qrpc_server_options* given, options& out);

}  // namespace server
}  // namespace qrpc

struct qrpc_server_methods {
  qrpc::server::handle_tag<qrpc::server::handle_kind::methods> tag;
  qrpc::server::c_method_table table;
};

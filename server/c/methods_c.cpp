// c_method_table: the C face's method table, on the C heap without a throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server_c.h"

namespace qrpc {
namespace server {

// One method: its handler, with the bytes of its name right after it in the
// same block.
struct c_method_table::method {
  method(const c_handler& h, std::size_t size) noexcept : call(h), name_size(size) {}

  // The name, in the block after the method.
  std::string_view name() const {
    return std::string_view(reinterpret_cast<const char*>(this + 1), name_size);
  }

  c_handler call;
  std::size_t name_size;
};

namespace {

using method = c_method_table::method;

// Makes a method of name answered by a copy of call; null when memory runs
// out, or the block would be larger than any object (2^31 bytes in a 32-bit
// process), before a byte of the name is read.
method* make_method(std::string_view name, const c_handler& call) {
  if (name.size() > PTRDIFF_MAX - sizeof(method)) return nullptr;
  void* const block = std::malloc(sizeof(method) + name.size());
  if (block == nullptr) return nullptr;
  method* const made = new (block) method(call, name.size());
  std::memcpy(static_cast<void*>(made + 1), name.data(), name.size());
  return made;
}

// Ends and frees a method that make_method made.
void free_method(method* made) {
  made->~method();
  std::free(made);
}

}  // namespace

c_method_table::~c_method_table() {
  for (std::size_t i = 0; i < count_; ++i) free_method(methods_[i]);
  std::free(methods_);
}

std::size_t c_method_table::position_of(std::string_view name) const {
  std::size_t low = 0;
  std::size_t high = count_;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (methods_[middle]->name() < name) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool c_method_table::reserve_one() noexcept {
  if (count_ < capacity_) return true;
  // Doubles, from a few, as far as the address space allows.
  const std::size_t most = SIZE_MAX / sizeof(method*);
  if (capacity_ == most) return false;
  const std::size_t grown = capacity_ == 0 ? 4 : (capacity_ > most / 2 ? most : capacity_ * 2);
  // malloc and free alone, as every block of the server: its tests count the
  // C heap through them.
  auto* const moved = static_cast<method**>(std::malloc(grown * sizeof(method*)));
  if (moved == nullptr) return false;
  if (count_ != 0) std::memcpy(moved, methods_, count_ * sizeof(method*));
  std::free(methods_);
  methods_ = moved;
  capacity_ = grown;
  return true;
}

int c_method_table::add(std::string_view name, qrpc_server_handler handler, void* user) noexcept {
  const std::size_t at = position_of(name);
  if (at < count_ && methods_[at]->name() == name) return QRPC_SERVER_E_DUPLICATE_METHOD;
  // The method first: a table whose growth then fails is left as it was.
  method* const made = make_method(name, c_handler(handler, user));
  if (made == nullptr) return QRPC_SERVER_E_NO_MEMORY;
  if (!reserve_one()) {
    free_method(made);
    return QRPC_SERVER_E_NO_MEMORY;
  }
  std::memmove(methods_ + at + 1, methods_ + at, (count_ - at) * sizeof(method*));
  methods_[at] = made;
  ++count_;
  return QRPC_SERVER_OK;
}

int c_method_table::copy_into(c_method_table& out) const noexcept {
  if (count_ == 0) return QRPC_SERVER_OK;
  out.methods_ = static_cast<method**>(std::malloc(count_ * sizeof(method*)));
  if (out.methods_ == nullptr) return QRPC_SERVER_E_NO_MEMORY;
  out.capacity_ = count_;
  // Each copy counted as it is made, so that out frees what it holds.
  for (; out.count_ < count_; ++out.count_) {
    const method& from = *methods_[out.count_];
    out.methods_[out.count_] = make_method(from.name(), from.call);
    if (out.methods_[out.count_] == nullptr) return QRPC_SERVER_E_NO_MEMORY;
  }
  return QRPC_SERVER_OK;
}

reply c_method_table::answer(const request& r) const {
  const std::size_t at = position_of(r.method);
  if (at == count_ || methods_[at]->name() != r.method) {
    reply unknown;
    unknown.error_code = error_unknown_method;
    return unknown;
  }
  return methods_[at]->call(r);
}

}  // namespace server
}  // namespace qrpc

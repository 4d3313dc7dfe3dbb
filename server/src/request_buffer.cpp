// request_buffer and its leases: the server helper's private copy of the
// requests, kept between invokes.
#include <cstring>

#include "codec/wipe.h"
#include "qrpc_server.h"
#include "request_lease.h"

namespace qrpc {
namespace server {

request_buffer::~request_buffer() { free_kept(); }

void request_buffer::release() {
  if (in_use_.exchange(true, std::memory_order_acquire)) return;
  free_kept();
  in_use_.store(false, std::memory_order_release);
}

unsigned char* request_buffer::room_for(std::uint32_t size) {
  if (size_ > shrink_floor && size < size_ / shrink_ratio) free_kept();
  if (size > size_ || !bytes_) {
    free_kept();
    // Not zeroed: the body is written over it before it is read. A body of 0
    // bytes still gets a byte, so that the room has an address.
    const std::uint32_t allocated = size == 0 ? 1 : size;
    bytes_ = detail::allocate_heap_bytes(allocated);
    if (!bytes_) return nullptr;
    size_ = allocated;
    reached_ = allocated;
  }
  if (size < reached_) std::memset(bytes_.get() + size, 0, reached_ - size);
  reached_ = size;
  ++taken_;
  return bytes_.get();
}

void request_buffer::free_kept() {
  if (bytes_) secure_wipe(bytes_.get(), reached_);
  bytes_.reset();
  size_ = 0;
  reached_ = 0;
}

namespace detail {

request_lease::request_lease(request_buffer& buffer)
    : held_(buffer.in_use_.exchange(true, std::memory_order_acquire) ? nullptr : &buffer) {}

request_lease::~request_lease() {
  if (held_ != nullptr) held_->in_use_.store(false, std::memory_order_release);
}

unsigned char* request_lease::room_for(std::uint32_t size) {
  const bool kept = held_ != nullptr && size <= request_buffer::max_kept_size;
  return (kept ? *held_ : own_).room_for(size);
}

}  // namespace detail
}  // namespace server
}  // namespace qrpc

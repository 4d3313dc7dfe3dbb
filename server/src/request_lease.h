// The storage of one invoke's request body: a request_buffer's kept bytes
// when no other invoke holds them, otherwise memory of the invoke's own.
#pragma once

#include <cstdint>

#include "qrpc_server.h"

namespace qrpc {
namespace server {
namespace detail {

// Holds a request_buffer for one invoke when no other invoke does. Neither
// copied nor moved.
class request_lease {
 public:
  // Takes buffer unless another invoke holds it.
  explicit request_lease(request_buffer& buffer);
  // Gives the buffer back; zeros and frees the invoke's own memory.
  ~request_lease();
  request_lease(const request_lease&) = delete;
  request_lease& operator=(const request_lease&) = delete;

  // True when it holds the buffer.
  bool holds_buffer() const { return held_ != nullptr; }

  // Returns room for a body of size bytes, valid until the lease goes: in the
  // buffer when it holds it and size is at most request_buffer::max_kept_size,
  // in the invoke's own memory otherwise; null when memory runs out. Call once.
  unsigned char* room_for(std::uint32_t size);

 private:
  request_buffer* held_;
  request_buffer own_;
};

}  // namespace detail
}  // namespace server
}  // namespace qrpc

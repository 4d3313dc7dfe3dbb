/*
 * Builds a request frame out of two TLV items, and checks and takes apart such a frame on the
 * receiving side. A request_reader keeps the header that read_header decoded, and read_body
 * depends on it, so read_header must have returned ok first. read_request runs the two in that
 * order and allocates the copy in between. The method and params it hands back point into that
 * copy, so they are valid only while body keeps it.
 */
#include "protocol/request.h"

#include <new>

#include "codec/tlv.h"

namespace qrpc {
namespace {

// The items of a request, in their order.
constexpr std::uint32_t request_items = 2;

}  // namespace

std::uint64_t request_frame_size(std::uint32_t method_size, std::uint32_t params_size) {
  // The first operand is 64 bits wide, so every addition is too, and two sizes near 4 GiB give a
  // large sum instead of a wrapped small one.
  return std::uint64_t{frame_header_size} + request_items * tlv_header_size + method_size +
         params_size;
}

void write_request(const invoke_key_bytes& key, byte_span method, byte_span params,
                   unsigned char* dst) {
  const tlv_item_header method_header(tlv_tag_method, method.size);
  const tlv_item_header params_header(tlv_tag_params, params.size);
  const byte_span pieces[] = {method_header.span(), method, params_header.span(), params};
  write_frame(request_magic, pieces, request_items * pieces_per_item, key, dst);
}

request_check request_reader::read_header(const unsigned char* section) {
  // The length test stands first so that section is not read at all when fewer bytes than a header
  // are visible.
  if (visible_ < frame_header_size || !read_frame_header(section, request_magic, key_, header_)) {
    return request_check::bad_magic;
  }
  if (!frame_body_fits(header_.body_size, visible_)) return request_check::bad_size;
  return request_check::ok;
}

request_check request_reader::read_body(const unsigned char* section, unsigned char* body,
                                        received_request& out) {
  if (!read_frame_body(header_, section + frame_header_size, key_, body)) {
    return request_check::bad_digest;
  }
  out.body = {body, header_.body_size};
  // The tags that the items must carry, in order; count runs past them when
  // there are more items.
  const unsigned char expected[request_items] = {tlv_tag_method, tlv_tag_params};
  byte_span* const fields[request_items] = {&out.method, &out.params};
  std::uint32_t count = 0;
  bool in_order = true;
  const bool whole = tlv_walk(body, header_.body_size, [&](unsigned char tag, byte_span value) {
    if (count < request_items) {
      // Tags 2, 1 clear in_order at the first item. Tags 1, 2, 1 leave it true, but count ends at
      // 3 and fails below. Fields are filled during the walk, so out means something only after
      // ok.
      in_order = in_order && tag == expected[count];
      *fields[count] = value;
    }
    ++count;
  });
  if (!whole || !in_order || count != request_items || out.method.size == 0) {
    return request_check::bad_items;
  }
  return request_check::ok;
}

request_check read_request(const unsigned char* section, std::uint32_t visible,
                           const invoke_key_bytes& key, frame_body& body, received_request& out) {
  request_reader reader(key, visible);
  const request_check header = reader.read_header(section);
  if (header != request_check::ok) return header;
  unsigned char* const room = body.allocate(reader.body_size());
  if (room == nullptr) throw std::bad_alloc();
  return reader.read_body(section, room, out);
}

}  // namespace qrpc

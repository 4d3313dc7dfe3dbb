/*
 * Writes a response frame of an error code and an optional result, and reads one back. A
 * response_reader is driven in the order read_header, allocate_body, read_body: the first sets the
 * size that the second allocates, and the third copies into that storage and parses the copy. The
 * result span points into out.body and is valid only as long as it.
 */
#include "protocol/response.h"

namespace qrpc {

void write_response(const invoke_key_bytes& key, std::uint32_t error_code, const byte_span* result,
                    unsigned char* dst) {
  const tlv_item_header code_header(tlv_tag_error_code, u32_size);
  unsigned char code[u32_size];
  put_u32_be(code, error_code);
  const byte_span result_bytes = result != nullptr ? *result : byte_span();
  const tlv_item_header result_header(tlv_tag_result, result_bytes.size);
  const byte_span pieces[] = {
      code_header.span(), {code, u32_size}, result_header.span(), result_bytes};
  // A null result drops the last two pieces, so no result item is sent; a result of size 0 still
  // sends its item.
  const std::size_t items = result != nullptr ? 2 : 1;
  write_frame(response_magic, pieces, items * pieces_per_item, key, dst);
}

response_check response_reader::read_header(const unsigned char* view) {
  if (!read_frame_header(view, response_magic, key_, header_)) return response_check::bad_magic;
  if (!frame_body_fits(header_.body_size, section_size_)) return response_check::bad_size;
  return response_check::ok;
}

bool response_reader::allocate_body(received_response& out) {
  return out.body.allocate(header_.body_size) != nullptr;
}

response_check response_reader::read_body(const unsigned char* view, received_response& out) {
  if (!read_frame_body(header_, view + frame_header_size, key_, out.body.data())) {
    return response_check::bad_digest;
  }
  bool have_code = false;
  bool code_ok = false;
  bool have_result = false;
  const bool whole =
      tlv_walk(out.body.data(), out.body.size(), [&](unsigned char tag, byte_span value) {
        // The first item of each tag counts, in either order, and other items are skipped. A first
        // code of the wrong length is final, because have_code then shuts out later ones.
        if (tag == tlv_tag_error_code && !have_code) {
          have_code = true;
          code_ok = value.size == u32_size;
          if (code_ok) out.error_code = get_u32_be(value.data);
        } else if (tag == tlv_tag_result && !have_result) {
          have_result = true;
          out.result = value;
        }
      });
  if (!whole) return response_check::bad_stream;
  if (!code_ok) return response_check::no_error_code;
  // Clears a span that out may still hold from earlier use.
  if (!have_result) out.result = byte_span();
  return response_check::ok;
}

}  // namespace qrpc

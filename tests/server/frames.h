// Both ends of the frames for the server tests: requests built the way the
// client's exchange builds them, and responses checked the way it checks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/md5.h"
#include "codec/tlv.h"
#include "protocol/frame.h"

namespace qrpc_server_test {

// One item of a TLV stream.
struct item {
  unsigned char tag;
  std::string value;
};

// Returns the scrambled frame of the items under magic, digest and size bytes
// computed as the client computes them.
inline qrpc::byte_vector frame_of(const qrpc::invoke_key_bytes& key, const std::vector<item>& items,
                                  const qrpc::frame_magic& magic = qrpc::request_magic) {
  qrpc::tlv_list list;
  for (const item& i : items) {
    list.emplace_back(i.tag, i.value.data(), static_cast<std::uint32_t>(i.value.size()));
  }
  const qrpc::byte_vector body = qrpc::frame_body(qrpc::tlv_encode(list));
  qrpc::byte_vector frame(qrpc::frame_size_offset + body.size());
  qrpc::write_frame(magic, qrpc::md5(body.data(), body.size()), body, key, frame.data());
  return frame;
}

// Returns the request frame of method and params.
inline qrpc::byte_vector request_of(const qrpc::invoke_key_bytes& key, const std::string& method,
                                    const std::string& params) {
  return frame_of(key, {{qrpc::tlv_tag_method, method}, {qrpc::tlv_tag_params, params}});
}

// A response as the client sees it.
struct seen_response {
  bool accepted = false;  // passed every check of the client
  std::uint32_t code = 0;
  bool has_result = false;
  std::string result;
};

// Checks the response at the start of section (section_size bytes, the size
// the client made it) the way the client does.
inline seen_response client_reads(const unsigned char* section, std::uint32_t section_size,
                                  const qrpc::invoke_key_bytes& key) {
  seen_response seen;
  qrpc::key_stream keys(key);
  qrpc::frame_header header;
  if (!qrpc::read_frame_header(section, qrpc::response_magic, keys, header)) return seen;
  if (!qrpc::frame_body_fits(header.body_size, section_size)) return seen;
  std::vector<unsigned char> checked(std::size_t{header.body_size} + 4);
  qrpc::read_frame_body(header, section + qrpc::frame_header_size, keys, checked.data());
  if (!qrpc::frame_digest_matches(header, checked.data())) return seen;
  qrpc::tlv_list items;
  if (!qrpc::tlv_decode(checked.data() + 4, header.body_size, items)) return seen;
  const qrpc::tlv_item* code = qrpc::tlv_find(items, qrpc::tlv_tag_error_code);
  if (code == nullptr || code->value().size() != 4) return seen;
  seen.accepted = true;
  seen.code = qrpc::get_u32_be(code->value().data());
  if (const qrpc::tlv_item* result = qrpc::tlv_find(items, qrpc::tlv_tag_result)) {
    seen.has_result = true;
    seen.result.assign(result->value().begin(), result->value().end());
  }
  return seen;
}

// Returns the frame size in bytes that a response with a result of n bytes takes.
constexpr std::uint32_t response_size_with_result(std::uint32_t n) { return 36 + 5 + n; }

}  // namespace qrpc_server_test

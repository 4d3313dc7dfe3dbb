// Frames for the tests, built and read with the protocol layer itself:
// requests as the client writes them, responses as a server writes them, and
// responses judged by the client's own checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "codec/bytes.h"
#include "codec/tlv.h"
#include "protocol/frame.h"
#include "protocol/response.h"
#include "support/bytes.h"

namespace qrpc_test {

// One item of a TLV stream.
struct item {
  unsigned char tag;
  std::string value;
};

// Returns the bytes of text.
inline qrpc::byte_span span_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()),
          static_cast<std::uint32_t>(text.size())};
}

// Returns the TLV stream of items, in order.
inline qrpc::byte_vector stream_of(const std::vector<item>& items) {
  qrpc::tlv_list list;
  for (const item& i : items) {
    list.emplace_back(i.tag, i.value.data(), static_cast<std::uint32_t>(i.value.size()));
  }
  return qrpc::tlv_encode(list);
}

// Returns the scrambled frame under magic whose body is stream, which need
// not be a valid TLV stream, with the digest and size that a correct peer
// writes.
inline qrpc::byte_vector frame_around(const qrpc::invoke_key_bytes& key,
                                      const qrpc::byte_vector& stream,
                                      const qrpc::frame_magic& magic) {
  const qrpc::byte_span body = {stream.data(), static_cast<std::uint32_t>(stream.size())};
  qrpc::byte_vector frame(static_cast<std::size_t>(qrpc::frame_size(&body, 1)));
  qrpc::write_frame(magic, &body, 1, key, frame.data());
  return frame;
}

// Returns the scrambled request frame whose body is stream, which need not
// be a valid TLV stream, with a correct digest and size.
inline qrpc::byte_vector request_around(const qrpc::invoke_key_bytes& key,
                                        const qrpc::byte_vector& stream) {
  return frame_around(key, stream, qrpc::request_magic);
}

// Returns frame, scrambled with key, with its announced body size replaced
// by size.
inline qrpc::byte_vector with_announced_size(qrpc::byte_vector frame,
                                             const qrpc::invoke_key_bytes& key,
                                             std::uint32_t size) {
  unsigned char plain[qrpc::u32_size];
  qrpc::put_u32_be(plain, size);
  for (std::uint32_t i = 0; i < qrpc::u32_size; ++i) {
    const std::uint32_t at = qrpc::frame_size_offset + i;
    frame[at] = static_cast<unsigned char>(plain[i] ^ key[at % key.size()]);
  }
  return frame;
}

// Returns the scrambled frame of items under magic, with the digest and size
// that a correct peer writes.
inline qrpc::byte_vector frame_of(const qrpc::invoke_key_bytes& key, const std::vector<item>& items,
                                  const qrpc::frame_magic& magic) {
  return frame_around(key, stream_of(items), magic);
}

// Returns the request frame of method and params.
inline qrpc::byte_vector request_of(const qrpc::invoke_key_bytes& key, const std::string& method,
                                    const std::string& params) {
  return frame_of(key, {{qrpc::tlv_tag_method, method}, {qrpc::tlv_tag_params, params}},
                  qrpc::request_magic);
}

// Returns the scrambled frame of magic, digest and body (the size bytes and
// the stream), whatever the digest: for frames that a correct peer never
// writes.
inline qrpc::byte_vector frame_with_digest(const qrpc::invoke_key_bytes& key,
                                           const qrpc::frame_magic& magic,
                                           const qrpc::md5_digest& digest,
                                           const qrpc::byte_vector& body) {
  qrpc::byte_vector frame(qrpc::frame_size_offset + body.size());
  std::copy(magic.begin(), magic.end(), frame.begin());
  std::copy(digest.begin(), digest.end(), frame.begin() + qrpc::frame_digest_offset);
  std::copy(body.begin(), body.end(), frame.begin() + qrpc::frame_size_offset);
  qrpc::apply_key_stream(key, 0, frame.data(), frame.data(), frame.size());
  return frame;
}

// A response as the client sees it.
struct seen_response {
  qrpc::response_check check = qrpc::response_check::bad_magic;
  bool accepted = false;  // passed every check of the client
  std::uint32_t code = 0;
  bool has_result = false;
  std::string result;
};

// Checks the response at the start of section (section_size bytes, the size
// the client made it) with the client's own reader.
inline seen_response client_reads(const unsigned char* section, std::uint32_t section_size,
                                  const qrpc::invoke_key_bytes& key) {
  seen_response seen;
  qrpc::response_reader reader(key, section_size);
  seen.check = reader.read_header(section);
  if (seen.check != qrpc::response_check::ok) return seen;
  qrpc::received_response response;
  if (!reader.allocate_body(response)) throw std::bad_alloc();
  seen.check = reader.read_body(section, response);
  if (seen.check != qrpc::response_check::ok) return seen;
  seen.accepted = true;
  seen.code = response.error_code;
  seen.has_result = response.result.data != nullptr;
  seen.result = text_of(response.result);
  return seen;
}

}  // namespace qrpc_test

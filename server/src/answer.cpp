#include "answer.h"

#include <algorithm>
#include <cstring>

#include "codec/md5.h"
#include "codec/tlv.h"

namespace qrpc {
namespace server {
namespace detail {
namespace {

// Returns the size of the request frame that carried r: the header and its
// two items.
std::uint64_t request_frame_size(const request& r) {
  return std::uint64_t{frame_header_size} + 2 * tlv_header_size + r.method.size() + r.params.size();
}

}  // namespace

bytes copy_request(const unsigned char* view, std::uint32_t visible, const invoke_key_bytes& key) {
  if (visible < frame_header_size) return bytes();
  unsigned char header_bytes[frame_header_size];
  std::memcpy(header_bytes, view, frame_header_size);
  key_stream keys(key);
  frame_header header;
  if (!read_frame_header(header_bytes, request_magic, keys, header)) return bytes();
  const std::uint32_t body_size = std::min(header.body_size, visible - frame_header_size);
  bytes copy(std::size_t{frame_header_size} + body_size);
  std::memcpy(copy.data(), header_bytes, frame_header_size);
  std::memcpy(copy.data() + frame_header_size, view + frame_header_size, body_size);
  return copy;
}

request_status check_request(const bytes& copy, std::uint32_t visible, const invoke_key_bytes& key,
                             request& out) {
  if (copy.size() < frame_header_size) return request_status::bad_magic;
  key_stream keys(key);
  frame_header header;
  if (!read_frame_header(copy.data(), request_magic, keys, header)) {
    return request_status::bad_magic;
  }
  if (visible < frame_header_size || !frame_body_fits(header.body_size, visible) ||
      header.body_size > copy.size() - frame_header_size) {
    return request_status::bad_size;
  }

  bytes plain(std::size_t{header.body_size} + 4);
  read_frame_body(header, copy.data() + frame_header_size, keys, plain.data());
  if (!frame_digest_matches(header, plain.data())) return request_status::bad_digest;

  tlv_list items;
  if (!tlv_decode(plain.data() + 4, header.body_size, items) || items.size() != 2 ||
      items[0].tag() != tlv_tag_method || items[0].value().empty() ||
      items[1].tag() != tlv_tag_params) {
    return request_status::bad_items;
  }
  out.method.assign(items[0].value().begin(), items[0].value().end());
  out.params = items[1].value();
  return request_status::ok;
}

std::uint32_t response_bound(std::uint32_t visible, std::uint32_t request_size,
                             std::uint32_t client_min_size) {
  return std::min(visible, std::max(request_size, client_min_size));
}

std::uint64_t response_size(const reply& r) {
  std::uint64_t size = error_response_size;
  if (r.has_result) size += tlv_header_size + std::uint64_t{r.result.size()};
  return size;
}

bytes encode_response(const reply& r, const invoke_key_bytes& key) {
  unsigned char code[4];
  put_u32_be(code, r.error_code);
  tlv_list items;
  items.reserve(2);
  items.emplace_back(tlv_tag_error_code, code, 4);
  if (r.has_result) {
    items.emplace_back(tlv_tag_result, r.result.data(),
                       static_cast<std::uint32_t>(r.result.size()));
  }
  const byte_vector body = frame_body(tlv_encode(items));
  const md5_digest digest = md5(body.data(), body.size());
  bytes frame(body.size() + frame_size_offset);
  write_frame(response_magic, digest, body, key, frame.data());
  return frame;
}

bytes error_response(std::uint32_t code, const invoke_key_bytes& key) {
  reply r;
  r.error_code = code;
  return encode_response(r, key);
}

bytes answer(const bytes& copy, std::uint32_t visible, const invoke_key_bytes& key,
             const handler& h, const options& opts) {
  if (visible < error_response_size) return bytes();
  request req;
  const request_status status = check_request(copy, visible, key, req);
  // Without the magic the section is no request: another process's bytes,
  // or a response that is already there, and nothing here may overwrite it.
  if (status == request_status::bad_magic) return bytes();
  if (status != request_status::ok) return error_response(error_bad_request, key);
  reply rep;
  try {
    rep = h(req);
  } catch (...) {
    return error_response(error_handler_failed, key);
  }
  // The checks bounded the request frame by visible, so its size fits.
  const std::uint32_t bound = response_bound(
      visible, static_cast<std::uint32_t>(request_frame_size(req)), opts.client_min_size);
  if (response_size(rep) > bound) return error_response(error_result_too_large, key);
  return encode_response(rep, key);
}

}  // namespace detail

reply dispatch(const method_table& methods, const request& r) {
  const auto found = methods.find(r.method);
  if (found == methods.end()) {
    reply unknown;
    unknown.error_code = error_unknown_method;
    return unknown;
  }
  return found->second(r);
}

}  // namespace server
}  // namespace qrpc

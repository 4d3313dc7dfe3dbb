// Arbitrary section contents and sizes through the server helper's answer:
// the request copied out of the section once, its checks, the handler's call
// and the response frame. The section and every copy handed to the checks
// are exactly sized heap blocks, so ASan reports any read outside them.
//
// Input: a mode byte, the 16 key bytes, the server's assumed client minimum
// size and a second visible size (both 4 bytes, big-endian), then the
// section. With the mode's low bit set, the section's frame is first given
// the request magic and the digest of the body it declares, so that the item
// checks are reached too. The second size is handed to the checks with a copy
// of the whole section, as if the two disagreed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "answer.h"
#include "fuzz_support.h"
#include "server/frames.h"

namespace {

using qrpc_fuzz::require;
using qrpc_fuzz::seal;

constexpr std::size_t input_header_size = 1 + 16 + 4 + 4;

// Echoes the params; throws for a method that starts with 't'.
qrpc::server::reply echo(const qrpc::server::request& r) {
  if (r.method[0] == 't') throw std::runtime_error("asked to throw");
  qrpc::server::reply out;
  out.has_result = true;
  out.result = r.params;
  return out;
}

}  // namespace

// Answers one section; aborts when the answer breaks a rule of the exchange.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qrpc::server::detail::request_status;
  if (size < input_header_size || size - input_header_size > UINT32_MAX) return 0;
  const bool sealing = (data[0] & 1) != 0;
  qrpc::invoke_key_bytes key;
  std::memcpy(key.data(), data + 1, key.size());
  qrpc::server::options opts;
  opts.client_min_size = qrpc::get_u32_be(data + 17);
  const std::uint32_t other_visible = qrpc::get_u32_be(data + 21);
  const auto visible = static_cast<std::uint32_t>(size - input_header_size);
  const std::unique_ptr<unsigned char[]> section(new unsigned char[visible]);
  if (visible != 0) std::memcpy(section.get(), data + input_header_size, visible);
  const bool sealed = sealing && seal(section.get(), visible, key, qrpc::request_magic);

  const qrpc::server::bytes copy = qrpc::server::detail::copy_request(section.get(), visible, key);
  require(copy.size() <= visible, "the copy is longer than the section");
  qrpc::server::request req;
  const request_status status = qrpc::server::detail::check_request(copy, visible, key, req);
  require(!sealed || status == request_status::ok || status == request_status::bad_items,
          "a sealed frame failed a check before the items");

  const qrpc::server::bytes frame = qrpc::server::detail::answer(copy, visible, key, echo, opts);
  require(frame.empty() == (visible < qrpc::server::detail::error_response_size ||
                            status == request_status::bad_magic),
          "answered without room or magic, or not answered with both");
  if (!frame.empty()) {
    require(frame.size() <= visible, "the response is longer than the section");
    const qrpc_server_test::seen_response seen =
        qrpc_server_test::client_reads(frame.data(), static_cast<std::uint32_t>(frame.size()), key);
    require(seen.accepted, "the client refuses the response");
    if (status != request_status::ok) {
      require(seen.code == qrpc::server::error_bad_request, "a failed request not answered so");
    } else if (seen.code == 0) {
      const std::uint32_t request_size =
          static_cast<std::uint32_t>(qrpc::frame_header_size + 2 * qrpc::tlv_header_size +
                                     req.method.size() + req.params.size());
      require(frame.size() <=
                  qrpc::server::detail::response_bound(visible, request_size, opts.client_min_size),
              "the result is beyond the client's section");
    }
  }

  const qrpc::server::bytes whole(section.get(), section.get() + visible);
  qrpc::server::detail::check_request(whole, other_visible, key, req);
  return 0;
}

// Arbitrary section contents and sizes through the server helper's answer,
// the function that handle_invoke runs: the request read out of the section
// once, into a request buffer kept from one input to the next, its checks,
// the handler's call and the response written over it. The
// section is an exactly sized heap block, so ASan reports any access outside
// it.
//
// Input: a mode byte, the 16 key bytes, the server's assumed client minimum
// size (4 bytes, big-endian), then the section. With the mode's low bit set,
// the section's frame is first given the request magic and the digest of the
// body it declares, so that the item checks are reached too; with its next
// bit set, the echo's result is a view of the params rather than a copy.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "answer.h"
#include "fuzz_support.h"
#include "protocol/request.h"
#include "support/frames.h"

namespace {

using qrpc_fuzz::require;
using qrpc_fuzz::seal;

constexpr std::size_t input_header_size = 1 + qrpc::key_size + qrpc::u32_size;

// The buffer that every input's request is read into, as a server's is from
// one invoke to the next.
qrpc::server::request_buffer kept;

// Aborts unless every byte that kept holds past r's params is zero: nothing
// of an earlier request is left past this one's end. The body, which ends
// with the params, starts at the method item's header; the fuzzer's requests
// are all small enough to be kept.
void require_zeros_past(const qrpc::server::request& r) {
  const unsigned char* const body =
      reinterpret_cast<const unsigned char*>(r.method.data()) - qrpc::tlv_header_size;
  require(std::all_of(r.params.end(), body + kept.kept(), [](unsigned char b) { return b == 0; }),
          "the buffer holds bytes of an earlier request past this one");
}

// Echoes the params, copied; throws for a method that starts with 't'.
qrpc::server::reply echo(const qrpc::server::request& r) {
  require_zeros_past(r);
  if (r.method[0] == 't') throw std::runtime_error("asked to throw");
  qrpc::server::reply out;
  out.has_result = true;
  out.result = r.params;
  return out;
}

// Echoes the params, viewed; throws for a method that starts with 't'.
qrpc::server::reply viewed_echo(const qrpc::server::request& r) {
  require_zeros_past(r);
  if (r.method[0] == 't') throw std::runtime_error("asked to throw");
  return qrpc::server::reply::viewing(r.params);
}

}  // namespace

// Answers one section; aborts when the answer breaks a rule of the exchange.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < input_header_size || size - input_header_size > UINT32_MAX) return 0;
  const bool sealing = (data[0] & 1) != 0;
  const qrpc::server::handler h = (data[0] & 2) != 0 ? viewed_echo : echo;
  qrpc::invoke_key_bytes key;
  std::memcpy(key.data(), data + 1, key.size());
  qrpc::server::options opts;
  opts.client_min_size = qrpc::get_u32_be(data + 1 + qrpc::key_size);
  const auto visible = static_cast<std::uint32_t>(size - input_header_size);
  const std::unique_ptr<unsigned char[]> section(new unsigned char[visible]);
  if (visible != 0) std::memcpy(section.get(), data + input_header_size, visible);
  const bool sealed = sealing && seal(section.get(), visible, key, qrpc::request_magic);
  const std::unique_ptr<unsigned char[]> before(new unsigned char[visible]);
  if (visible != 0) std::memcpy(before.get(), section.get(), visible);

  qrpc::frame_body req_body;
  qrpc::received_request req;
  const qrpc::request_check check = qrpc::read_request(section.get(), visible, key, req_body, req);
  require(!sealed || check == qrpc::request_check::ok || check == qrpc::request_check::bad_items,
          "a sealed frame failed a check before the items");
  const std::uint32_t request_size = qrpc::frame_header_size + req.body.size;

  const bool answered = qrpc::server::detail::answer(section.get(), visible, key, h, kept, opts);
  const bool no_room = visible < qrpc::error_response_size;
  require(answered == !(no_room || check == qrpc::request_check::bad_magic),
          "answered without room or magic, or not answered with both");
  if (!answered) {
    require(visible == 0 || std::memcmp(section.get(), before.get(), visible) == 0,
            "a section left unanswered was changed");
    return 0;
  }
  const qrpc_test::seen_response seen = qrpc_test::client_reads(section.get(), visible, key);
  require(seen.accepted, "the client refuses the response");
  if (check != qrpc::request_check::ok) {
    require(seen.code == qrpc::server::error_bad_request, "a failed request not answered so");
  } else if (req.method.data[0] == 't') {
    require(seen.code == qrpc::server::error_handler_failed && !seen.has_result,
            "a throwing handler not answered with error_handler_failed");
  } else {
    const std::uint64_t echo_size = qrpc::response_frame_size(true, req.params.size);
    const bool fits = echo_size <= qrpc::server::detail::response_bound(visible, request_size,
                                                                        opts.client_min_size);
    if (!fits) {
      require(seen.code == qrpc::server::error_result_too_large && !seen.has_result,
              "an echo beyond the client's section not answered with error_result_too_large");
    } else {
      require(seen.code == 0, "an echo that fits not answered with code 0");
      require(seen.result == qrpc_test::text_of(req.params), "the echo is not the params");
    }
  }
  return 0;
}

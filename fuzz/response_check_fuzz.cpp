// Arbitrary section contents through the client's own reader of a response,
// the one that the exchange runs: magic and body size against section size
// on the header view, then the copy of the body, its digest and its items on
// the header-and-body view. Each view is an exactly sized heap block, so ASan
// reports any read outside it.
//
// Input: a mode byte, the 16 key bytes, then the section. With the mode's low
// bit set, the section's frame is first given the right magic and digest for
// the body size it declares, so that the later checks are reached too; such
// a frame must then pass all but the item checks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "protocol/response.h"

namespace {

using qrpc_fuzz::require;
using qrpc_fuzz::seal;

constexpr std::size_t input_header_size = 1 + qrpc::key_size;

// Returns a heap copy of the first n bytes of section, exactly n long.
std::unique_ptr<unsigned char[]> view_of(const unsigned char* section, std::size_t n) {
  std::unique_ptr<unsigned char[]> view(new unsigned char[n]);
  std::memcpy(view.get(), section, n);
  return view;
}

}  // namespace

// Runs one section through the reader; aborts when a sealed frame fails a
// check before the items, or an accepted result lies outside the copy.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The client's sections always hold at least a header.
  if (size < input_header_size + qrpc::frame_header_size || size > UINT32_MAX) return 0;
  const bool sealing = (data[0] & 1) != 0;
  qrpc::invoke_key_bytes key;
  std::memcpy(key.data(), data + 1, key.size());
  const auto section_size = static_cast<std::uint32_t>(size - input_header_size);
  const std::unique_ptr<unsigned char[]> section = view_of(data + input_header_size, section_size);
  const bool sealed = sealing && seal(section.get(), section_size, key, qrpc::response_magic);

  qrpc::response_reader reader(key, section_size);
  const qrpc::response_check header_check =
      reader.read_header(view_of(section.get(), qrpc::frame_header_size).get());
  require(header_check == qrpc::response_check::ok || !sealed,
          "a sealed frame failed the header checks");
  if (header_check != qrpc::response_check::ok) return 0;

  const std::size_t frame_size = std::size_t{reader.body_size()} + qrpc::frame_header_size;
  qrpc::received_response response;
  require(reader.allocate_body(response), "no memory for the body");
  const qrpc::response_check body_check =
      reader.read_body(view_of(section.get(), frame_size).get(), response);
  require(body_check != qrpc::response_check::bad_digest || !sealed,
          "a sealed frame failed the digest check");
  if (body_check == qrpc::response_check::ok) {
    const unsigned char* begin = response.body.data();
    const unsigned char* end = begin + response.body.size();
    require(response.result.size == 0 || (response.result.data >= begin &&
                                          response.result.data + response.result.size <= end),
            "the result lies outside the body's copy");
  }
  return 0;
}

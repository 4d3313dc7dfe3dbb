// Arbitrary section contents through the client's checks of a response, in
// the client's order: magic, body size against section size, digest, TLV
// stream. The section is an exactly sized heap block, so ASan reports any
// read outside it.
//
// Input: a mode byte, the 16 key bytes, then the section. With the mode's low
// bit set, the section's frame is first given the right magic and digest for
// the body size it declares, so that the later checks are reached too; such
// a frame must then pass them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/tlv.h"
#include "protocol/frame.h"
#include "fuzz_support.h"

namespace {

using qrpc_fuzz::require;
using qrpc_fuzz::seal;

constexpr std::size_t input_header_size = 1 + 16;

}  // namespace

// Runs one section through the checks; aborts when a sealed frame fails one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The client's sections always hold at least a header.
  if (size < input_header_size + qrpc::frame_header_size || size > UINT32_MAX) return 0;
  const bool sealing = (data[0] & 1) != 0;
  qrpc::invoke_key_bytes key;
  std::memcpy(key.data(), data + 1, key.size());
  const auto section_size = static_cast<std::uint32_t>(size - input_header_size);
  const std::unique_ptr<unsigned char[]> section(new unsigned char[section_size]);
  std::memcpy(section.get(), data + input_header_size, section_size);
  const bool sealed = sealing && seal(section.get(), section_size, key, qrpc::response_magic);

  qrpc::key_stream keys(key);
  qrpc::frame_header header;
  const bool magic_ok = qrpc::read_frame_header(section.get(), qrpc::response_magic, keys, header);
  require(magic_ok || !sealed, "a sealed frame failed the magic check");
  if (!magic_ok) return 0;
  const bool fits = qrpc::frame_body_fits(header.body_size, section_size);
  require(fits || !sealed, "a sealed frame failed the size check");
  if (!fits) return 0;

  const std::unique_ptr<unsigned char[]> checked(
      new unsigned char[std::size_t{header.body_size} + 4]);
  qrpc::read_frame_body(header, section.get() + qrpc::frame_header_size, keys, checked.get());
  const bool digest_ok = qrpc::frame_digest_matches(header, checked.get());
  require(digest_ok || !sealed, "a sealed frame failed the digest check");
  if (!digest_ok) return 0;

  qrpc::tlv_list response;
  qrpc::tlv_decode(checked.get() + 4, header.body_size, response);
  return 0;
}

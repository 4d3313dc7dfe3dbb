// Every input either decodes to items whose encoding is the input itself, or
// is refused with the caller's list left exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "codec/tlv.h"
#include "codec/tlv_snapshot.h"

// Checks one input against the codec's contract; aborts on a breach.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > UINT32_MAX) return 0;
  qrpc::tlv_list list = qrpc_test::prefilled_list();
  const qrpc_test::tlv_snapshot before(list);
  if (qrpc::tlv_decode(data, static_cast<std::uint32_t>(size), list)) {
    const qrpc::byte_vector again = qrpc::tlv_encode(list);
    if (again != qrpc::byte_vector(data, data + size)) {
      std::fprintf(stderr, "decoded items do not encode back to the input\n");
      std::abort();
    }
  } else if (!(qrpc_test::tlv_snapshot(list) == before)) {
    std::fprintf(stderr, "a refused input changed the list\n");
    std::abort();
  }
  return 0;
}

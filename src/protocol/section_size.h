// The sizes of a client's sections: each is max(request frame, the client's
// minimum size) bytes long, and a response must fit in it.
#pragma once

#include <cstdint>

namespace qrpc {

// The least minimum size that a client takes.
constexpr std::uint32_t least_min_section_size = 128;

// The minimum size of a client that sets none, which a server assumes of
// clients that it knows nothing of.
constexpr std::uint32_t default_min_section_size = 0x10000;

}  // namespace qrpc

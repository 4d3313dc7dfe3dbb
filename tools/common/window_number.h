// Window handles as the tools print and read them. A window handle carries
// 32 significant bits in 32-bit and 64-bit processes alike (64-bit processes
// hold it sign-extended), so the tools write those 32 bits as an unsigned
// number, and a number that one bitness prints names the same window in the
// other.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qrpc_tools {

// Returns the 32 significant bits of window as an unsigned number.
inline std::uint32_t window_number(HWND window) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
}

// Returns the window handle that number names in this process: the number
// sign-extended to the width of a handle.
inline HWND window_from_number(std::uint32_t number) {
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(number)));
}

}  // namespace qrpc_tools

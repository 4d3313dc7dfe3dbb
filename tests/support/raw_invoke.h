// Invokes and window messages made by hand rather than by the client, for the
// programs that attack a real server: a section of any protection and size
// under an invoke's name, its bytes, messages sent as a client sends the
// invoke message, and a thread that rewrites the request while the server
// reads it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/bytes.h"
#include "protocol/frame.h"
#include "protocol/invoke_message.h"
#include "protocol/naming.h"
#include "protocol/response.h"
#include "support/frames.h"
#include "win32/owners.h"

namespace qrpc_test {

// Creates the section of invoke n from this process to server_pid with
// protect (and flags) and size bytes, backed by file (the paging file unless
// told otherwise); null on failure.
inline qrpc::unique_handle invoke_section(DWORD server_pid, std::uint32_t n, DWORD protect,
                                          std::uint32_t size, HANDLE file = INVALID_HANDLE_VALUE) {
  const std::u16string name = qrpc::section_name(GetCurrentProcessId(), server_pid, n);
  return qrpc::unique_handle(
      CreateFileMappingW(file, nullptr, protect, 0, size, reinterpret_cast<LPCWSTR>(name.c_str())));
}

// Copies bytes to the start of section; false when it cannot be mapped.
inline bool fill_section(const qrpc::unique_handle& section, const qrpc::byte_vector& bytes) {
  const qrpc::unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, bytes.size()));
  if (!view) return false;
  std::copy(bytes.begin(), bytes.end(), view.get());
  return true;
}

// Returns the first length bytes of section's first pages, which may reach
// past the end of a section smaller than length; empty when it cannot be
// mapped.
inline qrpc::byte_vector section_bytes(const qrpc::unique_handle& section, std::uint32_t length) {
  const qrpc::unique_view view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view) return qrpc::byte_vector();
  return qrpc::byte_vector(view.get(), view.get() + length);
}

// A message sent: whether it was delivered within the timeout, and whether
// the window procedure returned 1, which for the invoke message says that it
// wrote a response.
struct sent {
  bool delivered = false;
  bool answered = false;
};

// Sends window message with wparam and lparam as a client sends the invoke
// message, waiting up to timeout_ms.
inline sent send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                         DWORD timeout_ms) {
  DWORD_PTR result = 0;
  sent out;
  out.delivered =
      SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, timeout_ms, &result) != 0;
  out.answered = result == 1;
  return out;
}

// Sends window the invoke message for n from this process, waiting up to
// timeout_ms.
inline sent send_invoke(HWND window, std::uint32_t n, DWORD timeout_ms) {
  return send_message(window, qrpc::rpc_invoke_message, static_cast<WPARAM>(GetCurrentProcessId()),
                      static_cast<LPARAM>(n), timeout_ms);
}

// Returns the title of window, which is how clients may find it.
inline std::wstring window_title(HWND window) {
  constexpr int capacity = 256;
  wchar_t text[capacity] = {};
  const int length = GetWindowTextW(window, text, capacity);
  return std::wstring(text, static_cast<std::size_t>(std::max(length, 0)));
}

// What the server did with a frame that was sent it in a section.
struct reaction {
  bool made = false;  // the section was made and filled
  sent message;
  bool unchanged = false;  // the section's bytes are what they were before the invoke
  seen_response seen;      // the section read as a response
};

// Sends frame for invoke n in a section of size bytes, backed by file (the
// paging file unless told otherwise), and reads what the server left there,
// over at least the bytes of an error response, which may reach past the end
// of a small section into its page.
inline reaction react(HWND window, DWORD server_pid, std::uint32_t n,
                      const qrpc::byte_vector& frame, std::uint32_t size, DWORD timeout_ms,
                      HANDLE file = INVALID_HANDLE_VALUE) {
  reaction r;
  const qrpc::unique_handle section = invoke_section(server_pid, n, PAGE_READWRITE, size, file);
  if (!section || !fill_section(section, frame)) return r;
  const std::uint32_t seen_size = std::max(size, qrpc::error_response_size);
  const qrpc::byte_vector before = section_bytes(section, seen_size);
  if (before.empty()) return r;
  r.made = true;
  r.message = send_invoke(window, n, timeout_ms);
  const qrpc::byte_vector after = section_bytes(section, seen_size);
  r.unchanged = after == before;
  if (!after.empty())
    r.seen = client_reads(after.data(), seen_size, qrpc::invoke_key(GetCurrentProcessId(), n));
  return r;
}

// How many times at most the rewriting thread writes over one request.
constexpr int rewrites_per_race = 100000;
// The params that a race swaps: a short write, so that the rewriter seldom
// spoils an answer after the server has written it.
constexpr std::size_t race_params_size = 64;

// A request and its forgery: the same header over params of the same length
// but other bytes, which fail its digest. They differ from offset from on.
struct forged_request {
  qrpc::byte_vector honest;
  qrpc::byte_vector forgery;
  std::size_t from = 0;
};

// Returns the request of method with params under key, and its forgery with
// forged_params (of the same length) in their place.
inline forged_request forge_params(const qrpc::invoke_key_bytes& key, const std::string& method,
                                   const std::string& params, const std::string& forged_params) {
  forged_request out;
  out.honest = request_of(key, method, params);
  out.forgery = request_of(key, method, forged_params);
  std::copy(out.honest.begin(), out.honest.begin() + qrpc::frame_header_size, out.forgery.begin());
  out.from = out.honest.size() - params.size();
  return out;
}

// What the rewriting thread shares with its starter.
struct rewriter {
  unsigned char* view = nullptr;
  const forged_request* request = nullptr;
  volatile LONG writes = 0;
  volatile LONG stop = 0;
};

// Writes the forgery's and the honest request's bytes from r.from on in turn
// over the view, the forgery first, while the view still starts with a
// request's magic and stop is not set, at most rewrites_per_race times.
inline DWORD WINAPI rewrite(void* context) {
  auto* r = static_cast<rewriter*>(context);
  const std::size_t from = r->request->from;
  for (int i = 0; i < rewrites_per_race && InterlockedCompareExchange(&r->stop, 0, 0) == 0; ++i) {
    const qrpc::byte_vector& frame = i % 2 == 0 ? r->request->forgery : r->request->honest;
    if (std::memcmp(r->view, frame.data(), qrpc::frame_magic_size) != 0) break;
    std::memcpy(r->view + from, frame.data() + from, frame.size() - from);
    InterlockedIncrement(&r->writes);
  }
  return 0;
}

// One race: what the server answered to invoke n while a thread rewrote its
// request.
struct race {
  bool ran = false;  // the section, its view and the thread were made
  sent message;
  seen_response seen;
};

// Sends request.honest for invoke n in a section of size bytes while a
// thread, already writing when the message goes, swaps its params for the
// forgery's and back, and reads the section once the server has answered.
// The header never changes, so the server sees a request every time and must
// answer it: the honest params' echo or a refusal, never a forged byte. An
// answer that the thread wrote over after the server had does not read as a
// response.
inline race race_rewriter(HWND window, DWORD server_pid, std::uint32_t n,
                          const forged_request& request, std::uint32_t size, DWORD timeout_ms) {
  race out;
  const qrpc::unique_handle section = invoke_section(server_pid, n, PAGE_READWRITE, size);
  if (!section) return out;
  const qrpc::unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return out;
  std::copy(request.honest.begin(), request.honest.end(), view.get());
  rewriter r;
  r.view = view.get();
  r.request = &request;
  const qrpc::unique_handle thread(CreateThread(nullptr, 0, rewrite, &r, 0, nullptr));
  if (!thread) return out;
  out.ran = true;
  while (InterlockedCompareExchange(&r.writes, 0, 0) == 0) Sleep(0);
  out.message = send_invoke(window, n, timeout_ms);
  InterlockedExchange(&r.stop, 1);
  WaitForSingleObject(thread.get(), INFINITE);
  out.seen = client_reads(view.get(), size, qrpc::invoke_key(GetCurrentProcessId(), n));
  return out;
}

}  // namespace qrpc_test

// The server side of an invoke: answers the invoke message that a qrpc client
// sends to a window of this process.
//
// An invoke. The client writes a request (a method name and parameter bytes)
// into a named section that it creates, then sends the server's window the
// message invoke_message with SendMessage: wParam is the client's process ID,
// lParam the invoke number. While handling the message, the server opens the
// section, reads and checks the request, calls the handler, writes the
// response (a server error code and, optionally, result bytes) over the
// request and closes the section; the client reads the response once the send
// returns. Server error code 0 conventionally means success; its meaning is
// the application's, apart from the reserved codes below.
//
// The response-size rule. The client made the section max(request frame,
// client minimum size) bytes long and refuses a response frame longer than
// that. A response frame is 36 bytes plus, with a result, 5 + the result's
// size. The server cannot see the section's exact size, only its size rounded
// up to whole pages, so it answers only when the response frame fits in
//   min(visible size, max(request frame size, options::client_min_size))
// where the request frame is 27 + 10 + method size + params size bytes. A
// larger result is answered with error_result_too_large and no result. A
// client configured with a minimum size below the server's client_min_size
// refuses results that this rule lets through, so set client_min_size to the
// smallest minimum size of the clients (65536 unless they change it).
//
// Two ways to serve: call handle_invoke from a window procedure of your own
// for the message invoke_message, or (on Windows) let window_server make a
// message-only window, dispatch to a table of methods and run the loop.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qrpc {
namespace server {

// The invoke message (WM_USER + 201); wParam is the client's process ID,
// lParam the invoke number.
constexpr UINT invoke_message = 0x4C9;

// Server error codes reserved by this library, 0xFFFFFF00 to 0xFFFFFFFF; an
// application's handlers should not return them.

// The result's response frame would not fit in the client's section (see the
// response-size rule above); the response carries no result.
constexpr std::uint32_t error_result_too_large = 0xFFFFFF01;
// The request failed its checks after its magic: announced size beyond the
// section, wrong digest, or a body that is not exactly a non-empty method item
// followed by a params item. Answered only when the section has room for the
// response. A section without the request magic is no request and is left
// as it is, unanswered.
constexpr std::uint32_t error_bad_request = 0xFFFFFF02;
// No method of that name in the table (window_server and dispatch).
constexpr std::uint32_t error_unknown_method = 0xFFFFFF03;
// The handler threw, or the server ran out of memory while answering.
constexpr std::uint32_t error_handler_failed = 0xFFFFFF04;

using bytes = std::vector<unsigned char>;

// Read-only bytes that the library owns, such as a request's params: valid
// only while the handler that was given them runs. What must outlive it is
// copied, for example by assigning the view to a bytes.
class bytes_view {
 public:
  using const_reverse_iterator = std::reverse_iterator<const unsigned char*>;

  bytes_view() = default;
  bytes_view(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const unsigned char* begin() const { return data_; }
  const unsigned char* end() const { return data_ + size_; }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  unsigned char operator[](std::size_t i) const { return data_[i]; }

  // A copy of the bytes, which the caller owns.
  operator bytes() const { return bytes(begin(), end()); }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A checked request, read straight from the library's one private copy of
// it: valid only while the handler runs. The method is never empty; both are
// arbitrary bytes.
struct request {
  std::string_view method;
  bytes_view params;
};

// A handler's answer: the server error code and, when has_result is set, the
// result bytes (ignored otherwise), which go straight into the client's
// section.
struct reply {
  std::uint32_t error_code = 0;
  bool has_result = false;
  bytes result;
};

// Answers one request. May throw: the client then gets error_handler_failed.
// Runs on the thread that handles the invoke message, while the client waits.
using handler = std::function<reply(const request&)>;

// What the server assumes about its clients.
struct options {
  // The smallest minimum section size of the clients (see the response-size
  // rule); a client never makes a section smaller than 128 bytes.
  std::uint32_t client_min_size = 65536;
};

// Answers the invoke whose message carried wparam and lparam: opens the
// client's section, checks the request, calls h and writes the response.
// Returns true when a response was written; false when the section could not
// be opened or mapped, does not hold the request magic, or has no room even
// for an error response. Never throws.
// Safe to call from several threads at once.
bool handle_invoke(WPARAM wparam, LPARAM lparam, const handler& h, const options& opts = options());

// Handlers by method name.
using method_table = std::map<std::string, handler, std::less<>>;

// Calls the handler of r.method in methods; an unknown method gets
// error_unknown_method and no result.
reply dispatch(const method_table& methods, const request& r);

#ifdef _WIN32

// How window_server makes its window.
struct window_options {
  // The window class name, which clients find the window by with
  // FindWindowExW(HWND_MESSAGE, nullptr, class_name, nullptr); empty: a name
  // unique to this server.
  std::wstring class_name;
  std::wstring title;
  options invoke;
  // Lets processes of lower integrity (sandboxed or low-integrity processes
  // on the same desktop) send the invoke message, which Windows otherwise
  // filters out. The risk: any such process can then call every method, with
  // this process's rights. Off by default.
  bool allow_lower_integrity_callers = false;
};

// A message-only window that answers invokes from a table of methods, with
// its message loop. Neither copied nor moved.
class window_server {
 public:
  // Registers the class and creates the window on the calling thread, which
  // must be the one that calls run(). Throws std::system_error on failure.
  window_server(method_table methods, window_options opts = window_options());
  // Destroys the window (if stop() has not) and unregisters the class; on the
  // thread that made it.
  ~window_server();
  window_server(const window_server&) = delete;
  window_server& operator=(const window_server&) = delete;

  // The window that clients send invokes to.
  HWND hwnd() const { return window_; }

  // Runs the calling thread's message loop (for all its windows) until stop()
  // has destroyed the window, and returns true. Returns false if GetMessageW
  // failed, or if the thread got WM_QUIT first (posted again for the caller).
  bool run();

  // Asks the window to close (posts it WM_CLOSE, which also closes it when
  // another process posts it): run() returns once it has. From any thread,
  // before or during run(); a no-op once the window is gone.
  void stop();

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  method_table methods_;
  window_options options_;
  HINSTANCE module_ = nullptr;
  HWND window_ = nullptr;
  bool destroyed_ = false;
};

#endif  // _WIN32

}  // namespace server
}  // namespace qrpc

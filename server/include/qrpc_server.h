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
// What the server can know. Every process on the desktop can send the window
// any message, and a section's name is predictable, so every byte in a
// section is another process's. Every client makes its section in the paging
// file; the server reads no other. A section of the same name made over a
// file can fail to read (a file cut short, a volume gone), and that fault,
// raised inside the window procedure, may be swallowed by the message
// dispatch past the server's cleanup or end the process; so before it touches
// a byte the server checks that GetMappedFileNameW finds no file behind its
// view, and writes nothing to a section over a file. The server sees a
// section only as whole pages: VirtualQuery on its view gives the run of
// pages at the start that are committed and read-write, never the size the
// client asked for. It answers only when that run exists (a section made with
// SEC_RESERVE and nothing committed, or one whose pages are not read-write,
// gets nothing written) and reads and writes nothing past it. It copies the request out
// once and checks only the copy, so a process that rewrites the section while
// the server reads gets an answer to one consistent copy or error_bad_request.
//
// Two ways to serve: call handle_invoke from a window procedure of your own
// for the message invoke_message, or (on Windows) let window_server make a
// message-only window, dispatch to a table of methods and run the loop.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
struct qrpc_server_window;
#endif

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
// The request has the request magic but failed a later check: announced size
// beyond the visible section or options::max_request_size, wrong digest, or a
// body that is not exactly a non-empty method item followed by a params item.
// A section without the request magic is no request (another process's bytes,
// or a response already written), and nothing is written to it. Written only
// when the visible section has room for the 36-byte response. The server sees
// whole pages, so a section of 27 to 35 bytes that starts with the magic (it
// cannot hold a valid request) gets it too: inside its page, past its end.
constexpr std::uint32_t error_bad_request = 0xFFFFFF02;
// No method of that name in the table (window_server and dispatch).
constexpr std::uint32_t error_unknown_method = 0xFFFFFF03;
// The handler threw, or the server ran out of memory while answering after
// the request magic has passed.
constexpr std::uint32_t error_handler_failed = 0xFFFFFF04;

using bytes = std::vector<unsigned char>;

// Read-only bytes that someone else owns: a request's params, which the
// library owns, or a result that a handler gives without copying it (see
// reply::result_view). What must outlive the owner's bytes is copied, for
// example by assigning the view to a bytes.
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
// it, which lives until the response has been written (after the handler has
// returned, see reply::result_view). The method is never empty; both are
// arbitrary bytes.
struct request {
  std::string_view method;
  bytes_view params;
};

// A handler's answer: the server error code and, optionally, the result
// bytes, which go straight into the client's section. The result is
//   - result_view's bytes when it holds a view, whatever has_result and
//     result say (an empty view is a result of 0 bytes, not "no result");
//   - otherwise result, when has_result is set;
//   - otherwise none.
// So has_result tells only whether the owned result is sent.
//
// result owns its bytes. result_view does not: the library writes them into
// the section without a copy, after the handler has returned, so they must
// stay valid and unchanged until the response has been written, which
// handle_invoke does before it returns itself. These qualify:
//   - the request's params and method: they live in the library's private
//     copy of the request until then;
//   - bytes whose owner outlives the invoke and that nothing changes during
//     it: a member of the application's server object, a static table.
// A handler's local variable does not: it is gone when the handler returns.
//
//   methods["echo"] = [](const request& r) { return reply::viewing(r.params); };
//   static const unsigned char banner[] = {'q', 'r', 'p', 'c'};
//   methods["banner"] = [](const request&) {
//     return reply::viewing(bytes_view(banner, sizeof banner));
//   };
//   // Wrong: the view would outlive text. Give it as result instead.
//   methods["bad"] = [](const request&) {
//     const std::string text = "freed too soon";
//     return reply::viewing(bytes_view(
//         reinterpret_cast<const unsigned char*>(text.data()), text.size()));
//   };
//
// The response-size rule bounds a viewed result as it does an owned one.
struct reply {
  std::uint32_t error_code = 0;
  bool has_result = false;
  bytes result;
  std::optional<bytes_view> result_view;

  // Returns a reply of code 0 whose result is the bytes that result views,
  // not copied: they must last as result_view's must.
  static reply viewing(bytes_view result) {
    reply r;
    r.result_view = result;
    return r;
  }
};

// Answers one request. May throw: the client then gets error_handler_failed.
// Runs on the thread that handles the invoke message, while the client waits.
using handler = std::function<reply(const request&)>;

// What the server assumes about its clients.
struct options {
  // The smallest minimum section size of the clients (see the response-size
  // rule); a client never makes a section smaller than 128 bytes.
  std::uint32_t client_min_size = 65536;
  // The largest request frame that is read, in bytes: a larger one gets
  // error_bad_request before any of its body is copied, so a client cannot
  // make the server take that much memory. The default reads any request that
  // fits in the section.
  std::uint32_t max_request_size = 0xFFFFFFFF;
};

namespace detail {
class request_lease;

// Frees a block of the C heap. The server takes the memory of an invoke with
// std::malloc, which reports exhaustion as null: a throw would need memory
// itself on a thread that has never thrown, and the runtime ends the process
// when it cannot get it.
struct heap_free {
  void operator()(unsigned char* block) const { std::free(block); }
};

// A block of the C heap, seen as bytes.
using heap_bytes = std::unique_ptr<unsigned char, heap_free>;

// Returns a block of size bytes (at least one, so that it has an address),
// null when memory runs out.
inline heap_bytes allocate_heap_bytes(std::size_t size) {
  return heap_bytes(static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size)));
}
}  // namespace detail

// The library's private copy of the requests, kept from one invoke to the
// next, so that large requests do not take fresh memory each time.
// window_server keeps one; a window procedure of one's own may keep one and
// pass it to handle_invoke. Neither copied nor moved. The policy:
//   - It grows to the largest request body seen, up to max_kept_size. A
//     larger body is copied into memory of its own, freed after that invoke,
//     and what is kept stays as it was.
//   - It gives memory back when a body under 1/shrink_ratio of what it keeps
//     follows, if it keeps more than shrink_floor bytes: it then keeps the new
//     body's size instead. A buffer that keeps at most shrink_floor bytes
//     never shrinks this way.
//   - release() gives back all that it keeps; window_server calls it once no
//     invoke has used it for window_server::idle_release_ms.
//   - One invoke at a time uses it. An invoke that finds it in use (on another
//     thread, or nested in a handler that pumps messages) copies its request
//     into memory of its own, freed after that invoke. So handle_invoke stays
//     safe to call from several threads at once with the same buffer.
//   - Nothing of one request is left for the next one's handler to find:
//     before it takes a smaller body, it zeros the bytes that the last one
//     left past the new one's end, and it zeros whatever it frees first,
//     memory of an invoke's own included.
class request_buffer {
 public:
  // The largest body that is kept, 32 MiB: twice the largest request that the
  // invoke benchmark sends, little of a 32-bit server's 2 GiB of address
  // space, and given back when idle. Past it, fresh memory is a small part of
  // an invoke's cost, which reading, hashing and writing the bytes dominate.
  static constexpr std::uint32_t max_kept_size = std::uint32_t{32} << 20;
  // What is kept is given back for a smaller body only above this size, 1 MiB:
  // the cost of keeping less is small beside the allocations it saves.
  static constexpr std::uint32_t shrink_floor = std::uint32_t{1} << 20;
  // A body under 1/shrink_ratio of what is kept makes it shrink.
  static constexpr std::uint32_t shrink_ratio = 8;

  request_buffer() = default;
  // Zeros and frees what it keeps; no invoke may be using it.
  ~request_buffer();
  request_buffer(const request_buffer&) = delete;
  request_buffer& operator=(const request_buffer&) = delete;

  // Returns the bytes that it keeps, 0 when none. Not while an invoke on
  // another thread may be using it.
  std::size_t kept() const { return size_; }

  // Zeros and frees what it keeps, unless an invoke is using it: then it does
  // nothing.
  void release();

 private:
  friend class detail::request_lease;
  // Tells by taken_ which invokes used the buffer.
  friend class window_server;

  // Returns room for a body of size bytes, by the policy above; the bytes
  // past it are zeros. Null when memory runs out, keeping nothing then.
  unsigned char* room_for(std::uint32_t size);
  // Zeros and frees what it keeps.
  void free_kept();

  std::atomic<bool> in_use_{false};
  detail::heap_bytes bytes_;
  std::uint32_t size_ = 0;
  // How far from the start the last body reached; every byte past it is zero.
  std::uint32_t reached_ = 0;
  // How many bodies it has taken, wrapping around.
  std::uint32_t taken_ = 0;
};

// Answers the invoke whose message carried wparam and lparam: opens the
// client's section, checks the request, calls h and writes the response.
// Returns true when a response was written; false, with nothing written, when
// the section could not be opened or mapped, it is made over a file rather
// than the paging file, its first pages are not committed and read-write, it
// has no room even for an error response, or it does not start with the
// request magic. Never throws, and throws nothing inside either: memory that
// runs out for the request's copy is answered error_handler_failed without an
// exception, so a thread that has never thrown needs no memory for a first
// one (only h may throw). Safe to call from several threads at once. The
// request is copied into memory of this invoke's own.
bool handle_invoke(WPARAM wparam, LPARAM lparam, const handler& h, const options& opts = options());

// handle_invoke with the request copied into buffer (see request_buffer).
bool handle_invoke(WPARAM wparam, LPARAM lparam, const handler& h, request_buffer& buffer,
                   const options& opts = options());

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
//
// Foreign messages. Any process on the desktop can send or post the window
// any message, and a posted message does not tell its sender, so the window
// trusts none of them:
//   - It learns its server only from its own creation: the WM_NCCREATE that
//     its own CreateWindowExW sends on the constructor's thread, while no
//     server is set. The link is kept in this process, not in the window
//     (whose GWLP_USERDATA other processes can write), and lParam is never
//     read.
//   - Of the messages sent from another thread or process (InSendMessageEx)
//     only invoke_message and the wake-up of stop() are handled; every other
//     one (WM_SETTEXT, WM_SETICON, WM_NCDESTROY...) returns 0 and reaches
//     nothing, not even DefWindowProcW. WM_NCCREATE from anywhere but its own
//     creation is refused the same way.
//   - WM_CLOSE, sent or posted, does nothing: only stop() closes the window.
//   - Of the messages posted to the window, run() dispatches only the
//     wake-up: not invoke_message (a client always sends it), WM_TIMER,
//     WM_QUIT or any other. Messages posted to the thread or to the
//     application's other windows are dispatched as usual.
//   - Only the window's own thread can destroy it. Whatever destroys it
//     (stop(), or a handler that calls DestroyWindow), run() returns promptly.
//   - No message changes what it keeps of the requests (see request_buffer):
//     run() gives its buffer back once no invoke has used it for
//     idle_release_ms, timed by its own wait for the next message rather than
//     by a timer message, which any process could post. An invoke message
//     whose section is refused, or that names none, does not count.
//   - InSendMessageEx tells about the outermost message: what this thread
//     sends its window while it handles another process's message looks
//     foreign too. So a window_server cannot be made inside the handling of
//     such a message (the constructor throws), and what a handler sends the
//     window (such as the destruction messages of its DestroyWindow) reaches
//     no DefWindowProcW; the window is destroyed all the same, and run()
//     still returns.
class window_server {
 public:
  // How long after the last invoke that used the request buffer run() gives
  // it back: 10 seconds, long past the gaps between the invokes of a busy
  // client, short beside a server's idle hours.
  static constexpr DWORD idle_release_ms = 10000;

  // Registers the class and creates the window on the calling thread, which
  // must be the one that calls run(). Throws std::system_error on failure.
  window_server(method_table methods, window_options opts = window_options());
  // Destroys the window (if stop() has not) and unregisters the class; on the
  // thread that made it.
  ~window_server();
  window_server(const window_server&) = delete;
  window_server& operator=(const window_server&) = delete;

  // The window that clients send invokes to; null once it is destroyed, as
  // a later window may be given the same handle.
  HWND hwnd() const { return window_; }

  // Runs the calling thread's message loop (for all its windows) until the
  // window is gone. Returns true when stop() had been called; false when
  // something else destroyed the window (a handler's DestroyWindow) or the
  // thread got WM_QUIT (posted again for the caller). A WM_QUIT posted to the
  // window is ignored; one posted to the thread cannot be told from the
  // application's own, though any process can post it. Returns at once when
  // the window is already gone. Throws std::system_error when the wait for
  // messages fails; the window still lives then, and run() may be called
  // again. Where Windows refuses the touch and pointer input of QS_ALLINPUT
  // (before Windows 8), the wait leaves them out.
  bool run();

  // Returns the bytes that its request buffer keeps now (see request_buffer);
  // on the window's thread.
  std::size_t kept_request_size() const { return requests_.kept(); }

  // True while the window's procedure answers an invoke on its thread: a
  // handler of its table is on the stack, called from whatever loop took the
  // message. The server must not be destroyed then: the procedure still
  // writes into it after the handler returns.
  bool answering() const { return answering_ != 0; }

  // Asks for the window to be closed: it is destroyed on its own thread at
  // the next message that run() takes (stop() posts one to wake it), and
  // run() then returns true. From any thread, before or during run(); a
  // no-op once the window is gone.
  void stop();

 private:
  // The C functions' window, which makes its server without a throw.
  friend struct ::qrpc_server_window;

  // A server that answers every invoke with answer, by invoke; it has no
  // window until open() makes one.
  window_server(handler answer, options invoke) noexcept;
  // Registers the class class_name (null or empty: a name unique to this
  // server) and creates the window of title on the calling thread, opened to
  // lower-integrity callers when allow_lower says so. Returns 0, or the system
  // error of the step that failed, with what naming it; takes no memory of its
  // own. Once, right after the constructor; what it made is undone by the
  // destructor.
  DWORD open(const wchar_t* class_name, const wchar_t* title, bool allow_lower,
             const char*& what) noexcept;
  // The calling thread's servers that its window procedure may reach.
  struct of_thread {
    window_server* adopted = nullptr;   // the one whose window it is
    window_server* creating = nullptr;  // the one whose CreateWindowExW runs
  };

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Returns the calling thread's servers for a message to window.
  static of_thread servers_of_thread(HWND window);
  // Adds this server to the process's.
  void link();
  // Removes this server from the process's, if it is there.
  void unlink();
  // Destroys the window when stop() has been called and it still lives.
  void close_if_stopped();
  // True while the window lives; once it is gone, forgets its handle.
  bool window_lives();
  // Destroys the window if it lives, removes this server from the process's
  // and unregisters the class.
  void tear_down();
  // Waits for the thread's next message, sent or posted; gives the request
  // buffer back once no invoke has used it for idle_release_ms. Throws
  // std::system_error when the wait fails.
  void wait_for_message();

  handler answer_;
  options invoke_;
  HINSTANCE module_ = nullptr;
  // The class that open() registered, 0 for none.
  ATOM class_ = 0;
  // Written on the window's thread only; stop() reads it from any thread.
  std::atomic<HWND> window_{nullptr};
  // The thread that made the server, set before it is linked.
  DWORD thread_ = 0;
  // True while its CreateWindowExW runs, before the window is adopted; on the
  // window's thread.
  bool creating_ = false;
  window_server* next_ = nullptr;
  std::atomic<bool> stop_requested_{false};
  request_buffer requests_;
  // The invokes that the window's procedure is answering, nested ones
  // included; on the window's thread.
  unsigned int answering_ = 0;
  // GetTickCount64() when the last invoke that used requests_ was answered.
  ULONGLONG last_invoke_ = 0;
  // What the wait for messages wakes for: QS_ALLINPUT, less what Windows
  // refuses of it.
  DWORD wake_mask_ = QS_ALLINPUT;
};

#endif  // _WIN32

}  // namespace server
}  // namespace qrpc

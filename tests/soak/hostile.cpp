// The hostile client of the soak: broken requests, odd sections and foreign
// window messages, taken in turn for as long as the soak runs, against a
// server that honest clients use at the same time. Each attack checks what
// the server must have done with it, and after each foreign message that
// the server still serves under its title. None ends the server by design:
// no WM_QUIT to its thread, no quit method.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/naming.h"
#include "qrpc_server.h"
#include "soak.h"
#include "support/frames.h"
#include "support/raw_invoke.h"
#include "win32/owners.h"
#include "window_route.h"

namespace qrpc_soak {
namespace {

using qrpc::byte_vector;
using qrpc::invoke_key_bytes;
using qrpc::unique_handle;
using qrpc::unique_view;
using qrpc_test::item;
using qrpc_test::reaction;
using qrpc_test::request_of;
using qrpc_test::seen_response;
using qrpc_test::sent;

constexpr DWORD answer_wait_ms = 30000;
constexpr std::uint32_t client_size = 65536;
constexpr std::uint32_t page = 4096;
constexpr std::uint32_t reserved_size = 65536;
constexpr std::uint32_t bad = qrpc::server::error_bad_request;
constexpr LPARAM garbage_pointer = 0x41414140;
constexpr int refused_burst = 100;
// How many sent round trips follow a posted message before its checks. The
// server's loop handles the messages sent to it, takes the oldest posted one
// and handles that before it looks again, so each round trip that reaches it
// in a later look than the one before takes it past one more posted message.
// Ahead of this client's post there are at most a burst of the other hostile
// client's (this client's own are gone by then). Round trips that reach the
// server within one look, as they may while honest clients keep it busy,
// count once; a server that a posted message ended then fails a later
// attack's checks.
constexpr int settle_round_trips = refused_burst + 2;
// The impatient client asks the server to sleep this long and waits 1 ms.
constexpr char impatient_sleep_ms[] = "50";
constexpr DWORD impatient_wait_ms = 1;
constexpr std::uint64_t unexpected_shown = 20;
// Random messages take the numbers of an application's own messages, which
// the system passes on as they are; below WM_USER it reads some parameters
// as pointers or handles in the sending process, and the named attacks cover
// the messages there that matter to the server.
constexpr UINT last_message = 0xFFFF;

// Makes a frame for the invoke whose key it is given.
using frame_maker = std::function<byte_vector(const invoke_key_bytes&)>;

// The server under attack, and what the attacks keep from one to the next.
struct target {
  HWND window = nullptr;
  DWORD pid = 0;
  // The title under which clients find the window; no message may change it.
  std::wstring title;
  std::uint32_t next_number = 1;
  random_bits random;
  // Backs the file-backed sections; deleted when closed.
  unique_handle file;

  explicit target(std::uint64_t seed) : random(seed) {}
};

// One attack: true when the server did what it must.
struct attack {
  const char* name;
  std::function<bool()> run;
};

// Returns the key of invoke n from this process.
invoke_key_bytes key_of(std::uint32_t n) { return qrpc::invoke_key(GetCurrentProcessId(), n); }

// Returns a temporary file that is deleted when its handle closes; null when
// none could be made.
unique_handle temporary_file() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"qrs", 0, path) == 0) {
    return unique_handle();
  }
  const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  return unique_handle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

// Sends the frame that make gives for a new invoke in a section of size
// bytes (backed by file unless it is INVALID_HANDLE_VALUE) and returns what
// the server did.
reaction react(target& t, const frame_maker& make, std::uint32_t size = client_size,
               HANDLE file = INVALID_HANDLE_VALUE) {
  const std::uint32_t n = t.next_number++;
  return qrpc_test::react(t.window, t.pid, n, make(key_of(n)), size, answer_wait_ms, file);
}

// True when the server answered the frame with error_bad_request alone.
bool refused(target& t, const frame_maker& make, std::uint32_t size = client_size) {
  const reaction r = react(t, make, size);
  return r.made && r.message.delivered && r.message.answered && r.seen.accepted &&
         r.seen.code == bad && !r.seen.has_result;
}

// True when the server wrote nothing over the frame and said so.
bool ignored(target& t, const frame_maker& make, std::uint32_t size = client_size) {
  const reaction r = react(t, make, size);
  return r.made && r.message.delivered && !r.message.answered && r.unchanged;
}

// True when seen is the echo of params.
bool echoes(const seen_response& seen, const std::string& params) {
  return seen.accepted && seen.code == 0 && seen.has_result && seen.result == params;
}

// Returns a maker of the frame of items under the request magic.
frame_maker items_of(std::vector<item> items) {
  return [items](const invoke_key_bytes& key) {
    return qrpc_test::frame_of(key, items, qrpc::request_magic);
  };
}

// Returns a maker of the request frame whose body is stream.
frame_maker stream_of(byte_vector stream) {
  return [stream](const invoke_key_bytes& key) { return qrpc_test::request_around(key, stream); };
}

// Returns a maker of an echo request of "x" with its announced body size
// made size(actual body size).
frame_maker announcing(std::function<std::uint32_t(std::uint32_t)> size) {
  return [size](const invoke_key_bytes& key) {
    const byte_vector frame = request_of(key, "echo", "x");
    const auto body = static_cast<std::uint32_t>(frame.size() - qrpc::frame_header_size);
    return qrpc_test::with_announced_size(frame, key, size(body));
  };
}

// True when the server still serves as it did: its window lives under its
// title and echoes an invoke.
bool serving(target& t) {
  static const std::string params = "still serving";
  const reaction r =
      react(t, [](const invoke_key_bytes& key) { return request_of(key, "echo", params); });
  return IsWindow(t.window) && qrpc_test::window_title(t.window) == t.title && r.made &&
         r.message.delivered && r.message.answered && echoes(r.seen, params);
}

// Sends the window message; true when it was delivered and the server still
// serves.
bool sent_and_serving(target& t, UINT message, WPARAM wparam, LPARAM lparam) {
  return qrpc_test::send_message(t.window, message, wparam, lparam, answer_wait_ms).delivered &&
         serving(t);
}

// True once the server's loop has taken the messages posted before: sent
// round trips in turn (see settle_round_trips), all delivered.
bool settled(const target& t) {
  for (int i = 0; i < settle_round_trips; ++i) {
    if (!qrpc_test::send_message(t.window, WM_NULL, 0, 0, answer_wait_ms).delivered) return false;
  }
  return true;
}

// Posts the window message count times; true when the system took every post
// and the server, once it has taken them, still serves.
bool posted_and_serving(target& t, UINT message, WPARAM wparam, LPARAM lparam, int count = 1) {
  bool taken = true;
  for (int i = 0; i < count; ++i) taken = PostMessageW(t.window, message, wparam, lparam) && taken;
  return taken && settled(t) && serving(t);
}

// Returns a random message number from WM_USER up.
UINT random_message(target& t) { return t.random.between(WM_USER, last_message); }

// Sends a SEC_RESERVE section of which only the first page is committed,
// holding an echo request; true when the server echoed it.
bool one_committed_page(target& t) {
  const std::uint32_t n = t.next_number++;
  const unique_handle section =
      qrpc_test::invoke_section(t.pid, n, PAGE_READWRITE | SEC_RESERVE, reserved_size);
  if (!section) return false;
  const unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0));
  if (!view || VirtualAlloc(view.get(), page, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  const std::string params = "one page";
  const byte_vector frame = request_of(key_of(n), "echo", params);
  std::copy(frame.begin(), frame.end(), view.get());
  const sent s = qrpc_test::send_invoke(t.window, n, answer_wait_ms);
  return s.delivered && s.answered &&
         echoes(qrpc_test::client_reads(view.get(), page, key_of(n)), params);
}

// Sends a section of protect with nothing written into it; true when the
// server answered nothing and left it as it was.
bool empty_section_ignored(target& t, DWORD protect) {
  const std::uint32_t n = t.next_number++;
  const unique_handle section = qrpc_test::invoke_section(t.pid, n, protect, client_size);
  if (!section) return false;
  const sent s = qrpc_test::send_invoke(t.window, n, answer_wait_ms);
  return s.delivered && !s.answered &&
         qrpc_test::section_bytes(section, page) == byte_vector(page, 0);
}

// Sends an echo request in a section backed by a file, which the server
// reads nothing of: no answer, and the file as it was.
bool file_backed(target& t) {
  const reaction r = react(
      t, [](const invoke_key_bytes& key) { return request_of(key, "echo", "file-backed"); },
      client_size, t.file.get());
  return r.made && r.message.delivered && !r.message.answered && r.unchanged;
}

// Races a thread that swaps the request's params for forged ones against the
// server's read; true when the server answered, and what it answered is the
// honest params' echo or a refusal.
bool raced(target& t) {
  const std::uint32_t n = t.next_number++;
  const std::string params(qrpc_test::race_params_size, 'v');
  const qrpc_test::forged_request request = qrpc_test::forge_params(
      key_of(n), "echo", params, std::string(qrpc_test::race_params_size, 'f'));
  const qrpc_test::race r =
      qrpc_test::race_rewriter(t.window, t.pid, n, request, client_size, answer_wait_ms);
  if (!r.ran || !r.message.delivered || !r.message.answered) return false;
  // An answer that the rewriter wrote over after the server had is no answer
  // of the server's.
  return !r.seen.accepted || echoes(r.seen, params) || (r.seen.code == bad && !r.seen.has_result);
}

// Sends a request that keeps the server busy, and gives up after 1 ms.
bool impatient(target& t) {
  const std::uint32_t n = t.next_number++;
  const unique_handle section = qrpc_test::invoke_section(t.pid, n, PAGE_READWRITE, client_size);
  if (!section ||
      !qrpc_test::fill_section(section, request_of(key_of(n), "sleep", impatient_sleep_ms))) {
    return false;
  }
  return !qrpc_test::send_invoke(t.window, n, impatient_wait_ms).delivered;
}

// Posts an invoke, which the server must never answer: true when, once the
// server has taken it, its section is as it was and the server still serves.
bool invoke_posted(target& t) {
  const std::uint32_t n = t.next_number++;
  const byte_vector frame = request_of(key_of(n), "echo", "posted");
  const unique_handle section = qrpc_test::invoke_section(t.pid, n, PAGE_READWRITE, client_size);
  if (!section || !qrpc_test::fill_section(section, frame)) return false;
  return posted_and_serving(t, qrpc::server::invoke_message, GetCurrentProcessId(),
                            static_cast<LPARAM>(n)) &&
         qrpc_test::section_bytes(section, static_cast<std::uint32_t>(frame.size())) == frame;
}

// Overwrites the window's user data, which any process may write: true when
// the write took and the server, which keeps nothing there, still serves.
bool user_data_overwritten(target& t) {
  SetWindowLongPtrW(t.window, GWLP_USERDATA, static_cast<LONG_PTR>(garbage_pointer));
  return GetWindowLongPtrW(t.window, GWLP_USERDATA) == garbage_pointer && serving(t);
}

// Returns every attack on t's server, in the order in which they are taken.
std::vector<attack> attacks_on(target& t) {
  return {
      // Requests that fail a check after the magic.
      {"wrong digest",
       [&t] {
         return refused(t, [](const invoke_key_bytes& key) {
           byte_vector frame = request_of(key, "echo", "x");
           frame[qrpc::frame_digest_offset] ^= 1;
           return frame;
         });
       }},
      {"size beyond the section",
       [&t] { return refused(t, announcing([](std::uint32_t) { return client_size; })); }},
      {"size 2^32 - 1",
       [&t] { return refused(t, announcing([](std::uint32_t) { return 0xFFFFFFFFu; })); }},
      {"size one short of the body",
       [&t] { return refused(t, announcing([](std::uint32_t body) { return body - 1; })); }},
      {"method item only",
       [&t] {
         return refused(t, items_of({{qrpc::tlv_tag_method, "echo"}}));
       }},
      {"three items",
       [&t] {
         return refused(t, items_of({{qrpc::tlv_tag_method, "echo"},
                                     {qrpc::tlv_tag_params, "x"},
                                     {qrpc::tlv_tag_params, "y"}}));
       }},
      {"params before method",
       [&t] {
         return refused(t, items_of({{qrpc::tlv_tag_params, "x"}, {qrpc::tlv_tag_method, "echo"}}));
       }},
      {"empty method",
       [&t] {
         return refused(t, items_of({{qrpc::tlv_tag_method, ""}, {qrpc::tlv_tag_params, "x"}}));
       }},
      {"response tags",
       [&t] {
         return refused(
             t, items_of({{qrpc::tlv_tag_error_code, "echo"}, {qrpc::tlv_tag_result, "x"}}));
       }},
      {"item longer than the body",
       [&t] {
         return refused(t, stream_of({1, 0, 0, 0, 100, 'e', 'c', 'h', 'o'}));
       }},
      // Sections too small for any request, which start with the magic.
      {"27-byte section", [&t] { return refused(t, stream_of({}), 27); }},
      {"35-byte section",
       [&t] {
         return refused(t, stream_of({1, 0, 0, 0, 3, 'a', 'b', 'c'}), 35);
       }},
      {"36-byte section",
       [&t] {
         return refused(t, stream_of({1, 0, 0, 0, 4, 'e', 'c', 'h', 'o'}), 36);
       }},
      // No request magic: nothing may be written.
      {"1-byte section",
       [&t] {
         return ignored(
             t, [](const invoke_key_bytes&) { return byte_vector(1, 'r'); }, 1);
       }},
      {"wrong magic",
       [&t] {
         return ignored(t, [](const invoke_key_bytes&) {
           return request_of(invoke_key_bytes{}, "echo", "x");
         });
       }},
      {"response magic",
       [&t] {
         return ignored(t, [](const invoke_key_bytes& key) {
           return qrpc_test::frame_of(key, {{qrpc::tlv_tag_error_code, std::string(4, '\0')}},
                                      qrpc::response_magic);
         });
       }},
      {"random bytes",
       [&t] {
         return ignored(t, [&t](const invoke_key_bytes&) {
           byte_vector bytes(t.random.between(1, client_size));
           for (unsigned char& b : bytes) b = static_cast<unsigned char>(t.random.next());
           return bytes;
         });
       }},
      // Odd sections.
      {"no section",
       [&t] {
         const sent s = qrpc_test::send_invoke(t.window, t.next_number++, answer_wait_ms);
         return s.delivered && !s.answered;
       }},
      {"SEC_RESERVE, nothing committed",
       [&t] { return empty_section_ignored(t, PAGE_READWRITE | SEC_RESERVE); }},
      {"SEC_RESERVE, first page committed", [&t] { return one_committed_page(t); }},
      {"PAGE_READONLY section", [&t] { return empty_section_ignored(t, PAGE_READONLY); }},
      {"file-backed section holding a request", [&t] { return file_backed(t); }},
      // Clients that race the server or give up on it.
      {"rewriter racing the server", [&t] { return raced(t); }},
      {"client that gives up after 1 ms", [&t] { return impatient(t); }},
      // Foreign messages, sent and posted.
      {"WM_NCCREATE sent with a garbage server",
       [&t] {
         CREATESTRUCTW create = {};
         create.lpCreateParams = reinterpret_cast<void*>(garbage_pointer);
         return sent_and_serving(t, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create));
       }},
      {"WM_CREATE sent",
       [&t] {
         CREATESTRUCTW create = {};
         return sent_and_serving(t, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
       }},
      {"WM_NCDESTROY sent", [&t] { return sent_and_serving(t, WM_NCDESTROY, 0, 0); }},
      {"WM_DESTROY sent", [&t] { return sent_and_serving(t, WM_DESTROY, 0, 0); }},
      {"WM_CLOSE sent", [&t] { return sent_and_serving(t, WM_CLOSE, 0, 0); }},
      {"WM_CLOSE posted", [&t] { return posted_and_serving(t, WM_CLOSE, 0, 0); }},
      {"WM_NCDESTROY posted", [&t] { return posted_and_serving(t, WM_NCDESTROY, 0, 0); }},
      {"WM_QUIT posted to the window", [&t] { return posted_and_serving(t, WM_QUIT, 0, 0); }},
      {"wake-up sent",
       [&t] { return sent_and_serving(t, qrpc::server::detail::wake_message, 0, 0); }},
      {"wake-up posted",
       [&t] { return posted_and_serving(t, qrpc::server::detail::wake_message, 0, 0); }},
      // The system posts no message that carries a pointer, so WM_SETTEXT is
      // sent only.
      {"WM_SETTEXT sent",
       [&t] {
         static const wchar_t renamed[] = L"renamed";
         return sent_and_serving(t, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(renamed));
       }},
      // A loop that dispatched it would call lParam as the timer's function.
      {"WM_TIMER posted with a function pointer",
       [&t] { return posted_and_serving(t, WM_TIMER, 1, garbage_pointer); }},
      {"GWLP_USERDATA overwritten", [&t] { return user_data_overwritten(t); }},
      {"invoke posted", [&t] { return invoke_posted(t); }},
      {"invoke sent with random numbers",
       [&t] {
         const sent s = qrpc_test::send_message(
             t.window, qrpc::server::invoke_message, static_cast<WPARAM>(t.random.next()),
             static_cast<LPARAM>(t.random.next()), answer_wait_ms);
         return s.delivered && !s.answered;
       }},
      {"random message sent",
       [&t] {
         const UINT message = random_message(t);
         return sent_and_serving(t, message, static_cast<WPARAM>(t.random.next()),
                                 static_cast<LPARAM>(t.random.next()));
       }},
      {"random message posted",
       [&t] {
         const UINT message = random_message(t);
         return posted_and_serving(t, message, static_cast<WPARAM>(t.random.next()),
                                   static_cast<LPARAM>(t.random.next()));
       }},
      {"burst of posted WM_CLOSE",
       [&t] { return posted_and_serving(t, WM_CLOSE, 0, 0, refused_burst); }},
  };
}

}  // namespace

int run_hostile(HWND window, std::uint32_t seconds, std::uint64_t seed) {
  target t(seed);
  t.window = window;
  if (GetWindowThreadProcessId(window, &t.pid) == 0) {
    std::fprintf(stderr, "hostile: no window %p\n", static_cast<void*>(window));
    return 1;
  }
  t.title = qrpc_test::window_title(window);
  if (t.title.empty()) {
    std::fprintf(stderr, "hostile: window %p has no title\n", static_cast<void*>(window));
    return 1;
  }
  t.file = temporary_file();
  if (!t.file) {
    std::fprintf(stderr, "hostile: cannot make a temporary file, error %lu\n", GetLastError());
    return 1;
  }
  const std::vector<attack> attacks = attacks_on(t);
  std::uint64_t sent_count = 0;
  std::uint64_t unexpected = 0;
  run_clock clock(seconds);
  // Each hostile client starts at an attack of its own.
  for (std::size_t i = t.random.next() % attacks.size(); clock.running();
       i = (i + 1) % attacks.size()) {
    const attack& a = attacks[i];
    ++sent_count;
    // Whatever the attack, the window must outlive it.
    const bool as_it_must = a.run() && IsWindow(window);
    if (!as_it_must && ++unexpected <= unexpected_shown) {
      std::fprintf(stderr, "hostile: attack %llu (%s): the server did not react as it must\n",
                   static_cast<unsigned long long>(sent_count), a.name);
      std::fflush(stderr);
    }
    if (clock.report_due())
      print_counts(count_line::report, "sent", sent_count, "unexpected", unexpected);
  }
  print_counts(count_line::total, "sent", sent_count, "unexpected", unexpected);
  return unexpected == 0 ? 0 : 1;
}

}  // namespace qrpc_soak

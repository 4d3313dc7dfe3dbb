// A hostile process against a real server (QRPC_HOSTILE_SERVER_EXE: the demo
// server, or the C test server on qrpc_server.dll), under Wine: forged
// window messages, odd sections, broken requests, a racing rewriter, a flood
// and an impatient client, one row each. After every row the server must
// still answer an honest echo; at the end its quit method ends it with
// status 0.
// psapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frames.h"
#include "protocol/naming.h"
#include "qrpc_server.h"
#include "support/process_start.h"
#include "support/raw_invoke.h"
#include "support/server_child.h"
#include "win32/owners.h"
#include "window_route.h"

namespace {

using qrpc::byte_vector;
using qrpc::invoke_key_bytes;
using qrpc::unique_handle;
using qrpc::unique_view;
using qrpc_server_test::client_reads;
using qrpc_server_test::item;
using qrpc_server_test::seen_response;

constexpr DWORD answer_wait_ms = 10000;
constexpr DWORD start_wait_ms = 30000;
// Long enough, on an idle machine, for the server to take a posted message.
constexpr DWORD posted_settle_ms = 300;
constexpr std::uint32_t client_size = 65536;
constexpr std::uint32_t page = 4096;
constexpr int flood_count = 10000;
constexpr DWORD flood_limit_ms = 120000;
constexpr SIZE_T flood_growth_limit = 1 << 20;
constexpr int race_rounds = 200;
constexpr std::uint32_t reserved_size = 65536;
// Params long enough that the request reaches into the section's second page.
constexpr std::size_t two_page_params_size = 6000;
constexpr LPARAM garbage_pointer = 0x41414140;
// Past the 10,000 posted messages that a Windows thread's queue holds by
// default.
constexpr int queue_flood_count = 12000;
// A request that spans thousands of pages of a file.
constexpr std::size_t file_params_size = std::size_t{32} << 20;
// How long the host's script may take to answer.
constexpr DWORD host_wait_ms = 20000;
constexpr DWORD host_poll_ms = 20;

// Returns the Windows form (drive Z:) of a path of the Linux file system.
std::wstring windows_path(const char* path) {
  std::wstring out(path, path + std::strlen(path));
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out.empty() || out[0] != L'\\' ? out : L"Z:" + out;
}

// Returns the whole contents of the file at path; empty when it cannot be read.
std::string read_file(const std::wstring& path) {
  const unique_handle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  std::string text;
  if (!file || file.get() == INVALID_HANDLE_VALUE) return text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
    text.append(chunk, got);
  return text;
}

// A path in the host folder of this test's files, whose file, if any, is
// deleted when it goes.
class scratch_path {
 public:
  explicit scratch_path(const std::string& name)
      : host_path_(std::string(QRPC_HOSTILE_FILES_DIR) + "/" + name),
        path_(windows_path(host_path_.c_str())) {}
  ~scratch_path() { DeleteFileW(path_.c_str()); }
  scratch_path(const scratch_path&) = delete;
  scratch_path& operator=(const scratch_path&) = delete;

  // The path on the host, for its programs.
  const std::string& host_path() const { return host_path_; }
  const std::wstring& path() const { return path_; }

 private:
  std::string host_path_;
  std::wstring path_;
};

// Returns a new empty file at path, open for reading and writing; null when
// it cannot be made.
unique_handle create_file(const scratch_path& path) {
  const HANDLE made = CreateFileW(path.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
  return unique_handle(made == INVALID_HANDLE_VALUE ? nullptr : made);
}

// Runs host_file.sh with args on the host, through Wine's start.exe /unix,
// and returns its answer; empty when none came within host_wait_ms. start.exe
// does not wait for a host program, so the script writes its answer to a file
// named by its last argument, and this polls for it.
std::string ask_host(const std::vector<std::string>& args) {
  static unsigned asked = 0;
  const scratch_path answer("answer_" + std::to_string(GetCurrentProcessId()) + "_" +
                            std::to_string(asked++) + ".txt");
  std::string command = "start.exe /unix /bin/sh \"" + std::string(QRPC_HOST_FILE_SCRIPT) + "\"";
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  command += " \"" + answer.host_path() + "\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!qrpc_test::start_process(nullptr, std::wstring(command.begin(), command.end()), FALSE, 0,
                                nullptr, startup, started)) {
    ADD_FAILURE() << "cannot run start.exe, error " << GetLastError();
    return "";
  }
  const unique_handle process(started.hProcess);
  const unique_handle thread(started.hThread);
  const ULONGLONG deadline = GetTickCount64() + host_wait_ms;
  while (GetFileAttributesW(answer.path().c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() >= deadline) {
      ADD_FAILURE() << "no answer from the host to: " << command;
      return "";
    }
    Sleep(host_poll_ms);
  }
  return read_file(answer.path());
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_server(); }

  static void TearDownTestSuite() { qrpc_test::end_server_child(server_, answer_wait_ms); }

  void SetUp() override {
    ASSERT_TRUE(server_.process) << "the server did not start: error " << server_.start_error;
    ASSERT_NE(window_, nullptr) << "the server's window did not appear";
  }

  // Starts a server of a class of its own and waits for its window.
  static void start_server() {
    class_name_ = L"qrpc_hostile_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                  std::to_wstring(starts_++);
    server_ = qrpc_test::start_server_child(
        L"\"" + windows_path(QRPC_HOSTILE_SERVER_EXE) + L"\" --class " + class_name_, class_name_,
        start_wait_ms);
    window_ = server_.window;
  }

  static bool server_running() {
    return WaitForSingleObject(server_.process.get(), 0) == WAIT_TIMEOUT;
  }

  // Returns the section name of invoke n from this process to the server.
  static std::u16string name_of(std::uint32_t n) {
    return qrpc::section_name(GetCurrentProcessId(), server_.pid, n);
  }

  // Creates the section of invoke n over file, of size bytes, which the file
  // grows to.
  static unique_handle file_section_for(std::uint32_t n, const unique_handle& file,
                                        std::uint32_t size) {
    return qrpc_test::invoke_section(server_.pid, n, PAGE_READWRITE, size, file.get());
  }

  // Returns a name for a file of row n's own.
  static std::string file_name_of(std::uint32_t n) {
    return "section_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n) + ".bin";
  }

  // Creates the section of invoke n with protect (and flags) and size bytes.
  static unique_handle section_for(std::uint32_t n, DWORD protect, std::uint32_t size) {
    return qrpc_test::invoke_section(server_.pid, n, protect, size);
  }

  // Copies bytes to the start of section.
  static bool fill(const unique_handle& section, const byte_vector& bytes) {
    return qrpc_test::fill_section(section, bytes);
  }

  // Returns the first length bytes of section's first pages, which may reach
  // past the end of a section smaller than length.
  static byte_vector contents(const unique_handle& section, std::uint32_t length) {
    const byte_vector bytes = qrpc_test::section_bytes(section, length);
    if (bytes.empty()) {
      ADD_FAILURE() << "cannot map the section, error " << GetLastError();
      return byte_vector(length, 0);
    }
    return bytes;
  }

  // Sends the invoke message for n as a client does.
  static qrpc_test::sent send_invoke(std::uint32_t n, DWORD timeout_ms = answer_wait_ms) {
    return qrpc_test::send_invoke(window_, n, timeout_ms);
  }

  // Sends frame for invoke n in a section of size bytes and returns what the
  // server did.
  static qrpc_test::reaction react(std::uint32_t n, const byte_vector& frame, std::uint32_t size) {
    const qrpc_test::reaction r =
        qrpc_test::react(window_, server_.pid, n, frame, size, answer_wait_ms);
    if (!r.made) ADD_FAILURE() << "cannot make the section, error " << GetLastError();
    EXPECT_TRUE(r.message.delivered);
    return r;
  }

  // Calls method with params as an honest client.
  static seen_response call(const std::string& method, const std::string& params) {
    const std::uint32_t n = next_number_++;
    return react(n, qrpc_server_test::request_of(key_of(n), method, params), client_size).seen;
  }

  // Returns the key of invoke n from this process.
  static invoke_key_bytes key_of(std::uint32_t n) {
    return qrpc::invoke_key(GetCurrentProcessId(), n);
  }

  // Sends the window message, waiting as a client does; true when it was delivered.
  static bool send_foreign(UINT message, WPARAM wparam, LPARAM lparam) {
    return qrpc_test::send_message(window_, message, wparam, lparam, answer_wait_ms).delivered;
  }

  // Posts the window message and gives the server time to take it. There is
  // no ordering between posted and sent messages, so under load the row's
  // honest echo may come first: the row that ends the server with a quit
  // posted after every attack, and the stand-in routing tests, are the
  // deterministic checks of what the loop dispatches.
  static void post_foreign(UINT message, WPARAM wparam, LPARAM lparam) {
    PostMessageW(window_, message, wparam, lparam);
    Sleep(posted_settle_ms);
  }

  // Returns the server window's title.
  static std::wstring title() { return qrpc_test::window_title(window_); }

  // Sends a request of frame in a section of size bytes and checks how the
  // server answered: not at all (the section unchanged), or with code.
  static void expect_answer(const byte_vector& frame, std::uint32_t size, bool answered,
                            std::uint32_t code) {
    const qrpc_test::reaction r = react(next_number_++, frame, size);
    EXPECT_EQ(r.message.answered, answered);
    if (!answered) {
      EXPECT_TRUE(r.unchanged) << "the section changed";
      return;
    }
    EXPECT_TRUE(r.seen.accepted);
    EXPECT_EQ(r.seen.code, code);
    EXPECT_FALSE(r.seen.has_result);
  }

  // Returns the server's private bytes.
  static SIZE_T server_memory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(server_.process.get(), &counters, sizeof counters)) return 0;
    return counters.PagefileUsage;
  }

  static qrpc_test::server_child server_;
  static HWND window_;
  static std::wstring class_name_;
  static unsigned starts_;
  static std::uint32_t next_number_;
};

qrpc_test::server_child Hostile::server_;
HWND Hostile::window_ = nullptr;
std::wstring Hostile::class_name_;
unsigned Hostile::starts_ = 0;
std::uint32_t Hostile::next_number_ = 1;

TEST_F(Hostile, NoAttackStopsOrCorruptsTheServer) {
  constexpr std::uint32_t bad = qrpc::server::error_bad_request;
  const invoke_key_bytes no_key = {};
  struct attack {
    const char* name;
    std::function<void()> run;
    // The exit status of a row that ends the server by design.
    DWORD ends_with = STILL_ACTIVE;
  };
  // Each broken shape of the request's items, under a correct digest.
  const auto items_of = [](const std::vector<item>& items) {
    return [items](std::uint32_t n) { return qrpc_server_test::frame_of(key_of(n), items); };
  };
  const auto expect_items_refused = [](const std::function<byte_vector(std::uint32_t)>& make) {
    const std::uint32_t n = next_number_;
    const byte_vector frame = make(n);
    expect_answer(frame, client_size, true, bad);
  };
  // The section of the posted invoke, checked again once every later row has
  // given the server time to take it.
  unique_handle posted_section;
  byte_vector posted_frame;
  const auto posted_invoke_untouched = [&posted_section, &posted_frame] {
    EXPECT_EQ(contents(posted_section, static_cast<std::uint32_t>(posted_frame.size())),
              posted_frame)
        << "the posted invoke was answered";
  };
  const std::vector<attack> attacks = {
      {"WM_NCCREATE with a null server",
       [] {
         CREATESTRUCTW create = {};
         send_foreign(WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create));
       }},
      {"WM_NCCREATE with a garbage server",
       [] {
         CREATESTRUCTW create = {};
         create.lpCreateParams = reinterpret_cast<void*>(0x41414140);
         send_foreign(WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create));
       }},
      {"WM_CREATE",
       [] {
         CREATESTRUCTW create = {};
         send_foreign(WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
       }},
      {"WM_NCDESTROY sent", [] { send_foreign(WM_NCDESTROY, 0, 0); }},
      {"WM_DESTROY sent", [] { send_foreign(WM_DESTROY, 0, 0); }},
      {"WM_CLOSE sent", [] { EXPECT_TRUE(send_foreign(WM_CLOSE, 0, 0)); }},
      {"WM_CLOSE posted", [] { post_foreign(WM_CLOSE, 0, 0); }},
      {"WM_NCDESTROY posted", [] { post_foreign(WM_NCDESTROY, 0, 0); }},
      {"WM_QUIT posted to the window", [] { post_foreign(WM_QUIT, 0, 0); }},
      {"wake-up sent", [] { EXPECT_TRUE(send_foreign(qrpc::server::detail::wake_message, 0, 0)); }},
      {"wake-up posted", [] { post_foreign(qrpc::server::detail::wake_message, 0, 0); }},
      {"WM_QUIT posted to the window's thread, which ends run() with false",
       [] { PostThreadMessageW(GetWindowThreadProcessId(window_, nullptr), WM_QUIT, 0, 0); }, 1},
      {"invoke posted",
       [&] {
         const std::uint32_t n = next_number_++;
         posted_frame = qrpc_server_test::request_of(key_of(n), "echo", "posted");
         posted_section = section_for(n, PAGE_READWRITE, client_size);
         ASSERT_TRUE(posted_section);
         ASSERT_TRUE(fill(posted_section, posted_frame));
         post_foreign(qrpc::server::invoke_message, GetCurrentProcessId(), static_cast<LPARAM>(n));
         posted_invoke_untouched();
       }},
      {"WM_SETTEXT sent leaves the title",
       [] {
         const std::wstring before = title();
         EXPECT_FALSE(before.empty());
         send_foreign(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
         EXPECT_EQ(title(), before);
       }},
      // Wine checks a timer callback before calling it, so there the row
      // shows only that the server lives on.
      {"WM_TIMER posted with a function pointer",
       [] { post_foreign(WM_TIMER, 1, garbage_pointer); }},
      {"WM_SETTEXT posted with a pointer of this process",
       [] {
         // The system may refuse to post it; either way the title stays.
         const std::wstring before = title();
         post_foreign(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
         EXPECT_EQ(title(), before);
       }},
      {"GWLP_USERDATA overwritten",
       [] { SetWindowLongPtrW(window_, GWLP_USERDATA, static_cast<LONG_PTR>(0x41414140)); }},
      // Wine reads uncommitted pages as zeros, so this row passes on the
      // wrong magic alone there; on Windows it tests the committed check.
      {"SEC_RESERVE, nothing committed",
       [] {
         const std::uint32_t n = next_number_++;
         const unique_handle section = section_for(n, PAGE_READWRITE | SEC_RESERVE, reserved_size);
         ASSERT_TRUE(section);
         const qrpc_test::sent s = send_invoke(n);
         EXPECT_TRUE(s.delivered);
         EXPECT_FALSE(s.answered);
       }},
      {"SEC_RESERVE, first page committed",
       [] {
         const std::uint32_t n = next_number_++;
         const unique_handle section = section_for(n, PAGE_READWRITE | SEC_RESERVE, reserved_size);
         ASSERT_TRUE(section);
         const unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0));
         ASSERT_TRUE(view);
         ASSERT_NE(VirtualAlloc(view.get(), page, MEM_COMMIT, PAGE_READWRITE), nullptr);
         const byte_vector frame = qrpc_server_test::request_of(key_of(n), "echo", "one page");
         std::copy(frame.begin(), frame.end(), view.get());
         const qrpc_test::sent s = send_invoke(n);
         EXPECT_TRUE(s.delivered);
         EXPECT_TRUE(s.answered);
         const seen_response seen = client_reads(view.get(), page, key_of(n));
         EXPECT_TRUE(seen.accepted);
         EXPECT_EQ(seen.code, 0u);
         EXPECT_EQ(seen.result, "one page");
       }},
      {"SEC_RESERVE, first page committed, request reaching into the second",
       [] {
         // Past the first page the scrambled request is zeros, which is what
         // Wine reads in an uncommitted page: only the committed-run check
         // refuses it. The params come last, and byte k of a frame is
         // scrambled with key byte k % 16.
         const std::uint32_t n = next_number_++;
         const invoke_key_bytes key = key_of(n);
         std::string params(two_page_params_size, 'p');
         const std::size_t params_at =
             qrpc_server_test::request_of(key, "echo", params).size() - params.size();
         for (std::size_t at = page; at < params_at + params.size(); ++at) {
           params[at - params_at] = static_cast<char>(key[at % key.size()]);
         }
         const byte_vector frame = qrpc_server_test::request_of(key, "echo", params);
         ASSERT_GT(frame.size(), page);
         ASSERT_TRUE(std::all_of(frame.begin() + page, frame.end(),
                                 [](unsigned char b) { return b == 0; }));
         const unique_handle section = section_for(n, PAGE_READWRITE | SEC_RESERVE, reserved_size);
         ASSERT_TRUE(section);
         const unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0));
         ASSERT_TRUE(view);
         ASSERT_NE(VirtualAlloc(view.get(), page, MEM_COMMIT, PAGE_READWRITE), nullptr);
         std::copy(frame.begin(), frame.begin() + page, view.get());
         const qrpc_test::sent s = send_invoke(n);
         EXPECT_TRUE(s.delivered);
         EXPECT_TRUE(s.answered);
         const seen_response seen = client_reads(view.get(), page, key);
         EXPECT_TRUE(seen.accepted);
         EXPECT_EQ(seen.code, qrpc::server::error_bad_request)
             << "the server read past the committed page";
         EXPECT_FALSE(seen.has_result);
       }},
      // A section over a file passes every page check, but its pages can fail
      // to read; the server answers only sections of the paging file.
      {"section over a file, holding a valid request",
       [] {
         const std::uint32_t n = next_number_++;
         const scratch_path path(file_name_of(n));
         const unique_handle file = create_file(path);
         ASSERT_TRUE(file) << "cannot make " << path.host_path();
         const unique_handle section = file_section_for(n, file, client_size);
         ASSERT_TRUE(section) << "error " << GetLastError();
         ASSERT_TRUE(fill(section, qrpc_server_test::request_of(key_of(n), "echo", "a file")));
         const byte_vector before = contents(section, page);
         const qrpc_test::sent s = send_invoke(n);
         EXPECT_TRUE(s.delivered);
         EXPECT_FALSE(s.answered);
         EXPECT_EQ(contents(section, page), before) << "the section changed";
       }},
      {"section over a file of 32 MiB, cut to 0 bytes before the server reads it",
       [] {
         // Windows refuses to cut a mapped file; Wine refuses only its own
         // programs, so the host cuts it. A read of the section would fault.
         const std::uint32_t n = next_number_++;
         const scratch_path path(file_name_of(n));
         const unique_handle file = create_file(path);
         ASSERT_TRUE(file) << "cannot make " << path.host_path();
         const byte_vector frame =
             qrpc_server_test::request_of(key_of(n), "echo", std::string(file_params_size, 'f'));
         const auto size = static_cast<std::uint32_t>(frame.size());
         {
           const unique_handle section = file_section_for(n, file, size);
           ASSERT_TRUE(section) << "error " << GetLastError();
           ASSERT_TRUE(fill(section, frame));
           ASSERT_EQ(ask_host({"cut", path.host_path()}), "cut 0\n");
           const qrpc_test::sent s = send_invoke(n);
           EXPECT_TRUE(s.delivered);
           EXPECT_FALSE(s.answered);
         }
         // The server's own views, as the host's kernel sees them: a fault
         // that the dispatch swallowed would leave the server's mapped.
         const std::string narrow_class(class_name_.begin(), class_name_.end());
         EXPECT_EQ(ask_host({"views", narrow_class, path.host_path()}), "servers 1\n")
             << "the server keeps a view of the cut file";
       }},
      // The server's FILE_MAP_WRITE fails on it before any view check.
      {"PAGE_READONLY section, which the server cannot map for writing",
       [] {
         const std::uint32_t n = next_number_++;
         const unique_handle section = section_for(n, PAGE_READONLY, client_size);
         ASSERT_TRUE(section);
         const qrpc_test::sent s = send_invoke(n);
         EXPECT_TRUE(s.delivered);
         EXPECT_FALSE(s.answered);
         EXPECT_EQ(contents(section, page), byte_vector(page, 0));
       }},
      {"1-byte section, wrong magic", [] { expect_answer(byte_vector(1, 'r'), 1, false, 0); }},
      {"27-byte section",
       [] { expect_answer(qrpc_test::request_around(key_of(next_number_), {}), 27, true, bad); }},
      {"35-byte section",
       [] {
         const byte_vector stream = {1, 0, 0, 0, 3, 'a', 'b', 'c'};
         expect_answer(qrpc_test::request_around(key_of(next_number_), stream), 35, true, bad);
       }},
      {"36-byte section",
       [] {
         const byte_vector stream = {1, 0, 0, 0, 4, 'e', 'c', 'h', 'o'};
         expect_answer(qrpc_test::request_around(key_of(next_number_), stream), 36, true, bad);
       }},
      {"wrong magic",
       [&no_key] {
         // A request scrambled with another key: its magic reads wrong.
         expect_answer(qrpc_server_test::request_of(no_key, "echo", "x"), client_size, false, 0);
       }},
      {"size beyond the section",
       [] {
         const std::uint32_t n = next_number_;
         expect_answer(
             qrpc_test::with_announced_size(qrpc_server_test::request_of(key_of(n), "echo", "x"),
                                            key_of(n), client_size),
             client_size, true, bad);
       }},
      {"wrong digest",
       [] {
         byte_vector frame = qrpc_server_test::request_of(key_of(next_number_), "echo", "x");
         frame[10] ^= 1;
         expect_answer(frame, client_size, true, bad);
       }},
      {"method item only",
       [&] {
         expect_items_refused(items_of({{qrpc::tlv_tag_method, "echo"}}));
       }},
      {"three items",
       [&] {
         expect_items_refused(items_of({{qrpc::tlv_tag_method, "echo"},
                                        {qrpc::tlv_tag_params, "x"},
                                        {qrpc::tlv_tag_params, "y"}}));
       }},
      {"params before method",
       [&] {
         expect_items_refused(
             items_of({{qrpc::tlv_tag_params, "x"}, {qrpc::tlv_tag_method, "echo"}}));
       }},
      {"empty method",
       [&] {
         expect_items_refused(items_of({{qrpc::tlv_tag_method, ""}, {qrpc::tlv_tag_params, "x"}}));
       }},
      {"response tags",
       [&] {
         expect_items_refused(items_of({{3, "echo"}, {4, "x"}}));
       }},
      {"item longer than the body",
       [&] {
         expect_items_refused([](std::uint32_t n) {
           return qrpc_test::request_around(key_of(n), {1, 0, 0, 0, 100, 'e', 'c', 'h', 'o'});
         });
       }},
      {"rewriter racing the server",
       [] {
         // While another process rewrites the section, the server acts only
         // on bytes that it checked. The rewriter swaps the params of a valid
         // echo for forged ones under the same header, whose digest they
         // fail: every round is answered, and every readable answer echoes
         // the valid params or is error_bad_request, never a forged byte.
         // Both answers must come, or the server never read while the
         // section changed.
         const std::string valid(qrpc_test::race_params_size, 'v');
         const std::string forged(qrpc_test::race_params_size, 'f');
         int echoes = 0;
         int refusals = 0;
         int spoiled = 0;
         for (int round = 0; round < race_rounds; ++round) {
           const std::uint32_t n = next_number_++;
           const qrpc_test::forged_request request =
               qrpc_test::forge_params(key_of(n), "echo", valid, forged);
           const qrpc_test::race race = qrpc_test::race_rewriter(window_, server_.pid, n, request,
                                                                 client_size, answer_wait_ms);
           ASSERT_TRUE(race.ran) << "error " << GetLastError();
           EXPECT_TRUE(race.message.delivered) << "round " << round;
           EXPECT_TRUE(race.message.answered) << "round " << round;
           const seen_response& seen = race.seen;
           if (!seen.accepted) {
             // The rewriter wrote over the echo after the server had.
             ++spoiled;
           } else if (seen.code == 0 && seen.result == valid) {
             ++echoes;
           } else if (seen.code == bad && !seen.has_result) {
             ++refusals;
           } else {
             ADD_FAILURE() << "round " << round << ": code " << seen.code << ", result "
                           << seen.result;
           }
         }
         std::printf(
             "racing rewriter: %d echoes, %d refusals, %d answers spoiled after the fact, "
             "of %d rounds\n",
             echoes, refusals, spoiled, race_rounds);
         EXPECT_GT(echoes, 0);
         EXPECT_GT(refusals, 0);
       }},
      {"10,000 bad requests",
       [] {
         const std::uint32_t first = next_number_;
         const ULONGLONG deadline = GetTickCount64() + flood_limit_ms;
         SIZE_T before = 0;
         int sent_count = 0;
         for (; sent_count < flood_count && GetTickCount64() < deadline; ++sent_count) {
           // The first tenth warms the server's heap up.
           if (sent_count == flood_count / 10) before = server_memory();
           const std::uint32_t n = next_number_++;
           byte_vector frame = qrpc_server_test::request_of(key_of(n), "echo", "flood");
           frame[10] ^= 1;
           const unique_handle section = section_for(n, PAGE_READWRITE, client_size);
           const char* failed_step = !section                    ? "CreateFileMappingW"
                                     : !fill(section, frame)     ? "MapViewOfFile"
                                     : !send_invoke(n).delivered ? "SendMessageTimeoutW"
                                                                 : nullptr;
           if (failed_step != nullptr) {
             const DWORD error = GetLastError();
             ADD_FAILURE() << "request " << sent_count << " was not delivered: " << failed_step
                           << " error " << error
                           << "; the server: " << qrpc_test::describe_end(server_, 0);
             break;
           }
         }
         EXPECT_EQ(sent_count, flood_count) << "the flood ran out of time";
         const SIZE_T after = server_memory();
         EXPECT_NE(before, 0u) << "GetProcessMemoryInfo failed";
         EXPECT_LE(after, before + flood_growth_limit)
             << "before " << before << ", after " << after;
         int openable = 0;
         for (std::uint32_t n = first; n != next_number_; ++n) {
           const std::u16string name = name_of(n);
           const unique_handle left(
               OpenFileMappingW(FILE_MAP_READ, FALSE, reinterpret_cast<LPCWSTR>(name.c_str())));
           if (left) ++openable;
         }
         EXPECT_EQ(openable, 0) << "sections the server kept open";
         std::printf("flood: %d requests, server private bytes %lu before, %lu after\n", sent_count,
                     static_cast<unsigned long>(before), static_cast<unsigned long>(after));
       }},
      {"client that gives up after 1 ms",
       [] {
         const std::uint32_t n = next_number_++;
         const unique_handle section = section_for(n, PAGE_READWRITE, client_size);
         ASSERT_TRUE(section);
         ASSERT_TRUE(fill(section, qrpc_server_test::request_of(key_of(n), "sleep", "300")));
         EXPECT_FALSE(send_invoke(n, 1).delivered);
       }},
      {"invoke posted, checked again after every later row", posted_invoke_untouched},
      {"every posted attack, then WM_QUIT to the thread, which the loop takes after them",
       [] {
         // Posted messages are taken in order: once the server has ended on
         // the quit, it has taken every attack before it.
         const std::uint32_t n = next_number_++;
         const byte_vector frame = qrpc_server_test::request_of(key_of(n), "echo", "posted");
         const unique_handle section = section_for(n, PAGE_READWRITE, client_size);
         ASSERT_TRUE(section);
         ASSERT_TRUE(fill(section, frame));
         struct posted {
           UINT message;
           WPARAM wparam;
           LPARAM lparam;
         };
         const posted attacks[] = {
             {WM_CLOSE, 0, 0},
             {WM_NCDESTROY, 0, 0},
             {WM_QUIT, 0, 0},
             {qrpc::server::detail::wake_message, 0, 0},
             {WM_TIMER, 1, garbage_pointer},
             {qrpc::server::invoke_message, GetCurrentProcessId(), static_cast<LPARAM>(n)},
         };
         for (const posted& p : attacks) {
           EXPECT_TRUE(PostMessageW(window_, p.message, p.wparam, p.lparam))
               << "message 0x" << std::hex << p.message;
         }
         PostThreadMessageW(GetWindowThreadProcessId(window_, nullptr), WM_QUIT, 0, 0);
         EXPECT_EQ(WaitForSingleObject(server_.process.get(), answer_wait_ms), WAIT_OBJECT_0);
         EXPECT_EQ(contents(section, static_cast<std::uint32_t>(frame.size())), frame)
             << "the posted invoke was answered";
       },
       1},
      // Wine queues them all, so there the wake-up fits and the row shows
      // only that run() ends after the flood; on Windows the wake-up is lost.
      {"queue full of refused messages, then quit, whose wake-up may not fit",
       [] {
         int posted = 0;
         while (posted < queue_flood_count && PostMessageW(window_, WM_CLOSE, 0, 0)) ++posted;
         std::printf("queue flood: %d of %d messages posted\n", posted, queue_flood_count);
         const seen_response bye = call("quit", "");
         EXPECT_EQ(bye.result, "bye");
       },
       0},
  };
  for (const attack& a : attacks) {
    SCOPED_TRACE(a.name);
    a.run();
    if (a.ends_with != STILL_ACTIVE) {
      EXPECT_EQ(qrpc_test::exit_status(server_, answer_wait_ms), a.ends_with);
      EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, class_name_.c_str(), nullptr), nullptr);
      qrpc_test::end_server_child(server_, answer_wait_ms);
      start_server();
      continue;
    }
    if (!server_running()) {
      ADD_FAILURE() << "the server ended: " << qrpc_test::describe_end(server_, 0);
      start_server();
      continue;
    }
    const seen_response echo = call("echo", "still here");
    const bool serving = echo.accepted && echo.code == 0 && echo.result == "still here";
    EXPECT_TRUE(serving) << "no honest echo after the attack";
    if (serving) continue;
    // A fresh server, so that the next row is judged on its own.
    qrpc_test::end_server_child(server_, answer_wait_ms);
    start_server();
  }
}

TEST_F(Hostile, QuitEndsTheServerWithStatusZero) {
  const seen_response bye = call("quit", "");
  EXPECT_EQ(bye.code, 0u);
  EXPECT_EQ(bye.result, "bye");
  EXPECT_EQ(qrpc_test::exit_status(server_, answer_wait_ms), 0u);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, class_name_.c_str(), nullptr), nullptr);
}

}  // namespace

// A real server process built on window_server, under Wine: requests written
// into real sections by this process and sent with a real invoke message,
// answered by the server's methods, then the server stopped by one of them.
// The server program lies next to this one; its file name comes from the build.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "frames.h"
#include "program_dir.h"
#include "protocol/naming.h"
#include "qrpc_server.h"
#include "support/import_patch.h"
#include "support/server_child.h"
#include "win32/owners.h"

namespace {

using qrpc::byte_vector;
using qrpc::unique_handle;
using qrpc::unique_view;
using qrpc_server_test::seen_response;

constexpr DWORD send_timeout_ms = 10000;
// Wine may take seconds to start a process on a busy machine.
constexpr DWORD start_wait_ms = 30000;

// Returns the path of the test server: this program's directory and its name.
std::wstring test_server_path() { return qrpc_tools::program_dir() + QRPC_TEST_SERVER_NAME; }

// What one invoke brought back.
struct outcome {
  bool delivered = false;
  bool answered = false;  // what the window procedure returned
  seen_response seen;
};

// Writes frame into a new section of section_size bytes for invoke number of
// window, sends it and reads the response as the client does.
outcome invoke_window(HWND window, const byte_vector& frame, std::uint32_t section_size,
                      const qrpc::invoke_key_bytes& key, std::uint32_t number) {
  outcome out;
  DWORD server_pid = 0;
  GetWindowThreadProcessId(window, &server_pid);
  const std::u16string name = qrpc::section_name(GetCurrentProcessId(), server_pid, number);
  const unique_handle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                 section_size,
                                                 reinterpret_cast<LPCWSTR>(name.c_str())));
  EXPECT_TRUE(section);
  if (!section) return out;
  {
    const unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, frame.size()));
    EXPECT_TRUE(view);
    if (!view) return out;
    std::copy(frame.begin(), frame.end(), view.get());
  }
  DWORD_PTR answered = 0;
  out.delivered =
      SendMessageTimeoutW(window, qrpc::server::invoke_message,
                          static_cast<WPARAM>(GetCurrentProcessId()), static_cast<LPARAM>(number),
                          SMTO_NORMAL, send_timeout_ms, &answered) != 0;
  out.answered = answered == 1;
  const unique_view view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, section_size));
  EXPECT_TRUE(view);
  if (view) out.seen = qrpc_server_test::client_reads(view.get(), section_size, key);
  return out;
}

class WindowServer : public ::testing::Test {
 protected:
  // Starts the server and waits for its window.
  static void SetUpTestSuite() {
    class_name_ = L"qrpc_test_server_" + std::to_wstring(GetCurrentProcessId());
    server_ = qrpc_test::start_server_child(L"\"" + test_server_path() + L"\" " + class_name_,
                                            class_name_, start_wait_ms);
    window_ = server_.window;
  }

  // Ends the server if a test has not stopped it, and waits for it to exit.
  static void TearDownTestSuite() { qrpc_test::end_server_child(server_, send_timeout_ms); }

  void SetUp() override {
    ASSERT_TRUE(server_.process) << "CreateProcessW failed with error " << server_.start_error;
    ASSERT_NE(window_, nullptr) << "the server's window did not appear";
  }

  // Calls method, which ends the server, and checks its exit status.
  static void expect_ended_by(const std::string& method, DWORD status) {
    const outcome got = call(method, "", 65536);
    EXPECT_TRUE(got.delivered);
    EXPECT_EQ(got.seen.code, 0u);
    EXPECT_EQ(qrpc_test::exit_status(server_, send_timeout_ms), status);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, class_name_.c_str(), nullptr), nullptr);
  }

  // Writes frame into a new section of section_size bytes for the next
  // invoke, sends it and reads the response as the client does.
  static outcome invoke(const byte_vector& frame, std::uint32_t section_size,
                        const qrpc::invoke_key_bytes& key, std::uint32_t number) {
    return invoke_window(window_, frame, section_size, key, number);
  }

  // Sends the request of method and params in a section of section_size bytes.
  static outcome call(const std::string& method, const std::string& params,
                      std::uint32_t section_size) {
    const std::uint32_t number = next_number_++;
    const qrpc::invoke_key_bytes key = qrpc::invoke_key(GetCurrentProcessId(), number);
    return invoke(qrpc_server_test::request_of(key, method, params), section_size, key, number);
  }

  static std::wstring class_name_;
  static qrpc_test::server_child server_;
  static HWND window_;
  static std::uint32_t next_number_;
};

std::wstring WindowServer::class_name_;
qrpc_test::server_child WindowServer::server_;
HWND WindowServer::window_ = nullptr;
std::uint32_t WindowServer::next_number_ = 0x7FFFFFF0;

TEST_F(WindowServer, AnswersInvokesOfAnotherProcess) {
  const std::string big_params(150000, 'p');
  struct invoke_case {
    const char* name;
    std::string method;
    std::string params;
    std::uint32_t section_size;
    std::uint32_t code;
    bool has_result;
    std::string result;
  };
  const std::vector<invoke_case> cases = {
      {"echo", "echo", "hello", 65536, 0, true, "hello"},
      {"echo of nothing", "echo", "", 65536, 0, true, ""},
      {"echo of a big request", "echo", big_params, 200000, 0, true, big_params},
      {"copied echo", "copy", "hello", 65536, 0, true, "hello"},
      {"copied echo of a big request", "copy", big_params, 200000, 0, true, big_params},
      {"viewed static table", "table", "", 65536, 0, true, "table"},
      {"empty view", "empty", "x", 65536, 0, true, ""},
      {"result at the default bound", "sized", std::to_string(65536 - 41), 65536, 0, true,
       std::string(65536 - 41, 'x')},
      {"result past the default bound", "sized", std::to_string(65536 - 40), 65536,
       qrpc::server::error_result_too_large, false, ""},
      {"result past the default bound in a bigger section", "sized", "100000", 200000,
       qrpc::server::error_result_too_large, false, ""},
      {"handler throws", "throw", "", 65536, qrpc::server::error_handler_failed, false, ""},
      {"unknown method", "nope", "", 65536, qrpc::server::error_unknown_method, false, ""},
  };
  for (const invoke_case& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome got = call(c.method, c.params, c.section_size);
    EXPECT_TRUE(got.delivered);
    EXPECT_TRUE(got.answered);
    EXPECT_TRUE(got.seen.accepted);
    EXPECT_EQ(got.seen.code, c.code);
    EXPECT_EQ(got.seen.has_result, c.has_result);
    EXPECT_EQ(got.seen.result, c.result);
  }
}

TEST_F(WindowServer, AnswersACorruptRequestWithBadRequest) {
  struct corrupt_case {
    const char* name;
    byte_vector frame;
    bool answered;  // false: not a request, left as it was
  };
  const std::uint32_t number = next_number_++;
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(GetCurrentProcessId(), number);
  byte_vector flipped_digest = qrpc_server_test::request_of(key, "echo", "x");
  flipped_digest[10] ^= 1;
  const std::vector<corrupt_case> cases = {
      {"garbage", byte_vector(128, 0xa5), false},
      {"wrong digest", flipped_digest, true},
      {"one item", qrpc_server_test::frame_of(key, {{qrpc::tlv_tag_method, "echo"}}), true},
  };
  for (const corrupt_case& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome got = invoke(c.frame, 65536, key, number);
    EXPECT_TRUE(got.delivered);
    EXPECT_EQ(got.answered, c.answered);
    EXPECT_EQ(got.seen.accepted, c.answered);
    if (!c.answered) continue;
    EXPECT_EQ(got.seen.code, qrpc::server::error_bad_request);
    EXPECT_FALSE(got.seen.has_result);
  }
}

TEST_F(WindowServer, StopsWhenAskedAndExitsCleanly) { expect_ended_by("stop", 0); }

TEST_F(WindowServer, EndsWhenAHandlerDestroysTheWindow) {
  // The server of the other tests has stopped; this one is destroyed inside
  // an invoke, a sent message, which by itself would leave GetMessageW waiting.
  TearDownTestSuite();
  SetUpTestSuite();
  ASSERT_NE(window_, nullptr);
  expect_ended_by("destroy", 1);
}

// Sends window the invoke number of method and params in a section that has
// room for them and for a response of at least 65536 bytes, and returns what
// came back.
outcome call_window(HWND window, const std::string& method, const std::string& params,
                    std::uint32_t number) {
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(GetCurrentProcessId(), number);
  const byte_vector frame = qrpc_server_test::request_of(key, method, params);
  const auto size = static_cast<std::uint32_t>(frame.size() + 65536);
  return invoke_window(window, frame, size, key, number);
}

// An invoke of method that another thread sends to window, once the event
// after is set when there is one.
struct invoke_sender {
  HWND window;
  std::uint32_t number;
  const char* method;
  std::string params;
  outcome got;
  HANDLE after = nullptr;
};

// The thread procedure of an invoke_sender.
DWORD WINAPI send_invoke(void* param) {
  auto* sender = static_cast<invoke_sender*>(param);
  if (sender->after != nullptr) WaitForSingleObject(sender->after, INFINITE);
  sender->got = call_window(sender->window, sender->method, sender->params, sender->number);
  return 0;
}

// Sends the invoke of method to server's window from another thread while
// server runs, and returns what came back; run() must return false.
outcome invoke_from_another_thread(qrpc::server::window_server& server, const char* method,
                                   std::uint32_t number) {
  invoke_sender sender = {server.hwnd(), number, method, "", {}};
  const unique_handle thread(CreateThread(nullptr, 0, &send_invoke, &sender, 0, nullptr));
  EXPECT_TRUE(thread);
  if (!thread) return sender.got;
  EXPECT_FALSE(server.run());
  WaitForSingleObject(thread.get(), INFINITE);
  return sender.got;
}

// How the window of a server in this process ends.
enum class ending { stopped, destroyed_on_its_thread, destroyed_by_a_handler };

// Once the window is gone its handle may be given to a later window: the
// server forgets it, and stop() no longer posts to it.
TEST(InProcessWindowServer, ForgetsItsWindowOnceItIsDestroyed) {
  const struct {
    const char* name;
    ending how;
    bool stopped;  // what run() returns
  } cases[] = {
      {"stop() before run()", ending::stopped, true},
      {"DestroyWindow on its thread", ending::destroyed_on_its_thread, false},
      {"a handler's DestroyWindow in an invoke from another thread", ending::destroyed_by_a_handler,
       false},
  };
  std::uint32_t number = 0x7FFF0000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qrpc::server::window_server* running = nullptr;
    qrpc::server::method_table methods;
    methods["destroy"] = [&running](const qrpc::server::request&) {
      DestroyWindow(running->hwnd());
      return qrpc::server::reply();
    };
    qrpc::server::window_server server(methods);
    running = &server;
    ASSERT_NE(server.hwnd(), nullptr);
    invoke_sender sender = {server.hwnd(), number++, "destroy", "", {}};
    const unique_handle thread(c.how == ending::destroyed_by_a_handler
                                   ? CreateThread(nullptr, 0, &send_invoke, &sender, 0, nullptr)
                                   : nullptr);
    if (c.how == ending::stopped) server.stop();
    if (c.how == ending::destroyed_on_its_thread) {
      DestroyWindow(server.hwnd());
      EXPECT_EQ(server.hwnd(), nullptr);
    }
    if (c.how == ending::destroyed_by_a_handler) {
      ASSERT_TRUE(thread);
    }

    EXPECT_EQ(server.run(), c.stopped);
    if (thread) {
      WaitForSingleObject(thread.get(), INFINITE);
      EXPECT_TRUE(sender.got.delivered);
      EXPECT_EQ(sender.got.seen.code, 0u);
    }
    EXPECT_EQ(server.hwnd(), nullptr);
    // A post to the old handle would fail and set the last error; run()
    // still tells how the window ended.
    constexpr DWORD untouched = 0x1234;
    SetLastError(untouched);
    server.stop();
    EXPECT_EQ(GetLastError(), untouched);
    EXPECT_EQ(server.run(), c.stopped);
  }
}

// The body size of a request of a method and params of these sizes.
std::size_t body_size(std::size_t method, std::size_t params) {
  return 2 * qrpc::tlv_header_size + method + params;
}

// A handler that pumps messages may be given another invoke of its own
// server while it runs; that invoke finds the request buffer in use, reads
// its request into memory of its own, and leaves the outer request as it was.
TEST(InProcessWindowServer, ANestedInvokeLeavesTheOuterRequestAsItWas) {
  const std::string outer_params(3000, 'o');
  const std::string inner_params(5000, 'i');
  qrpc::server::window_server* running = nullptr;
  outcome inner;
  bool outer_intact = false;
  qrpc::server::method_table methods;
  methods["echo"] = [](const qrpc::server::request& r) {
    return qrpc::server::reply::viewing(r.params);
  };
  methods["nest"] = [&](const qrpc::server::request& r) {
    // Sent from the window's own thread, the invoke reaches the window
    // procedure at once, inside this one.
    inner = call_window(running->hwnd(), "echo", inner_params, 0x7FFD0001);
    outer_intact = std::string(r.params.begin(), r.params.end()) == outer_params;
    running->stop();
    return qrpc::server::reply::viewing(r.params);
  };
  qrpc::server::window_server server(methods);
  running = &server;
  ASSERT_NE(server.hwnd(), nullptr);
  invoke_sender sender = {server.hwnd(), 0x7FFD0000, "nest", outer_params, {}};
  const unique_handle thread(CreateThread(nullptr, 0, &send_invoke, &sender, 0, nullptr));
  ASSERT_TRUE(thread);
  EXPECT_TRUE(server.run());
  WaitForSingleObject(thread.get(), INFINITE);
  EXPECT_TRUE(inner.seen.accepted);
  EXPECT_EQ(inner.seen.code, 0u);
  EXPECT_TRUE(inner.seen.result == inner_params);
  EXPECT_TRUE(outer_intact) << "the nested invoke changed the outer request";
  EXPECT_TRUE(sender.got.seen.accepted);
  EXPECT_TRUE(sender.got.seen.result == outer_params);
  EXPECT_EQ(server.kept_request_size(), body_size(4, outer_params.size()));
}

// The params size of the idle tests' echo, whose body the buffer keeps
// (within its floor, so that smaller requests leave it as it is).
constexpr std::size_t idle_echo_size = 512 << 10;

// What the buffer keeps, as a server's "kept" method reports it, along the
// idle tests' invokes.
struct idle_probe {
  HWND window;
  // No message at all between the invokes, or foreign ones all the while.
  bool quiet = false;
  std::size_t after_echo = 0;
  std::size_t after_a_second = 0;
  std::size_t after_idle = 0;
  bool echoed = false;
  // Whether every foreign invoke met the refusal it must.
  bool foreign_refused = true;
};

// Returns what window's "kept" method answers, as a number; 0 on failure.
std::size_t kept_of(HWND window, std::uint32_t number) {
  const outcome got = call_window(window, "kept", "", number);
  return got.seen.code == 0 ? std::stoul("0" + got.seen.result) : 0;
}

// Sends window, as any process may, invoke messages that take nothing into
// its request buffer, numbered from number on: one that names no section,
// one whose section holds no request, and one whose request announces more
// than its section holds, answered with error_bad_request. Returns true when
// each met that refusal.
bool send_refused_invokes(HWND window, std::uint32_t number) {
  DWORD_PTR answered = 1;
  const bool bare_refused =
      SendMessageTimeoutW(window, qrpc::server::invoke_message,
                          static_cast<WPARAM>(GetCurrentProcessId()), static_cast<LPARAM>(number),
                          SMTO_NORMAL, send_timeout_ms, &answered) != 0 &&
      answered == 0;
  const qrpc::invoke_key_bytes garbage_key = qrpc::invoke_key(GetCurrentProcessId(), number + 1);
  const outcome garbage =
      invoke_window(window, byte_vector(128, 0xa5), 65536, garbage_key, number + 1);
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(GetCurrentProcessId(), number + 2);
  const byte_vector oversized =
      qrpc_test::with_announced_size(qrpc_server_test::request_of(key, "echo", "x"), key, 1 << 20);
  const outcome bad = invoke_window(window, oversized, 65536, key, number + 2);
  return bare_refused && garbage.delivered && !garbage.answered && bad.answered &&
         bad.seen.code == qrpc::server::error_bad_request;
}

// Posts and sends window, as any process may, messages that must not change
// what it keeps, for ms milliseconds; false when a foreign invoke was not
// refused as it must be.
bool send_foreign_messages(HWND window, DWORD ms, std::uint32_t& number) {
  constexpr DWORD every_ms = 500;
  bool refused = true;
  for (DWORD waited = 0; waited < ms; waited += every_ms) {
    PostMessageW(window, WM_TIMER, 1, 0);
    PostMessageW(window, WM_NULL, 0, 0);
    refused = send_refused_invokes(window, number) && refused;
    number += 3;
    Sleep(every_ms);
  }
  return refused;
}

// The thread procedure of the idle tests: an echo of half a MiB, what is
// kept just after it, a second later and past the idle time (with foreign
// messages all the while, unless quiet, which sends nothing until past the
// idle time), then the server's "stop" method.
DWORD WINAPI probe_idle(void* param) {
  auto* probe = static_cast<idle_probe*>(param);
  const std::string params(idle_echo_size, 'e');
  const outcome echo = call_window(probe->window, "echo", params, 0x7FFC0000);
  probe->echoed = echo.seen.code == 0 && echo.seen.result == params;
  probe->after_echo = kept_of(probe->window, 0x7FFC0001);
  constexpr DWORD past_idle_ms = qrpc::server::window_server::idle_release_ms + 2000;
  if (probe->quiet) {
    Sleep(past_idle_ms);
  } else {
    std::uint32_t foreign_number = 0x7FFB0000;
    probe->foreign_refused = send_foreign_messages(probe->window, 1000, foreign_number);
    probe->after_a_second = kept_of(probe->window, 0x7FFC0002);
    probe->foreign_refused = send_foreign_messages(probe->window, past_idle_ms, foreign_number) &&
                             probe->foreign_refused;
  }
  probe->after_idle = kept_of(probe->window, 0x7FFC0003);
  call_window(probe->window, "stop", "", 0x7FFC0004);
  return 0;
}

// Runs a server with the methods "echo", "kept" and "stop" on this thread
// while the probe's thread invokes them, and returns what the probe saw.
idle_probe run_idle_probe(bool quiet) {
  qrpc::server::window_server* running = nullptr;
  qrpc::server::method_table methods;
  methods["echo"] = [](const qrpc::server::request& r) {
    return qrpc::server::reply::viewing(r.params);
  };
  methods["kept"] = [&running](const qrpc::server::request&) {
    const std::string text = std::to_string(running->kept_request_size());
    qrpc::server::reply out;
    out.has_result = true;
    out.result.assign(text.begin(), text.end());
    return out;
  };
  methods["stop"] = [&running](const qrpc::server::request&) {
    running->stop();
    return qrpc::server::reply();
  };
  qrpc::server::window_server server(methods);
  running = &server;
  idle_probe probe;
  probe.window = server.hwnd();
  probe.quiet = quiet;
  EXPECT_NE(probe.window, nullptr);
  const unique_handle thread(CreateThread(nullptr, 0, &probe_idle, &probe, 0, nullptr));
  EXPECT_TRUE(thread);
  if (!thread) return probe;
  EXPECT_TRUE(server.run());
  WaitForSingleObject(thread.get(), INFINITE);
  EXPECT_TRUE(probe.echoed);
  return probe;
}

// The buffer keeps the largest request until no invoke has used it for
// idle_release_ms; foreign messages in the meantime, foreign invokes that
// take nothing into it included, neither free it nor keep it.
TEST(InProcessWindowServer, GivesItsRequestBufferBackOnceIdleWhateverItIsSent) {
  const idle_probe probe = run_idle_probe(false);
  EXPECT_TRUE(probe.foreign_refused);
  EXPECT_EQ(probe.after_echo, body_size(4, idle_echo_size));
  EXPECT_EQ(probe.after_a_second, body_size(4, idle_echo_size));
  // The "kept" request's own body, read into a buffer given back meanwhile.
  EXPECT_EQ(probe.after_idle, body_size(4, 0));
}

// With no message at all after the last invoke, the loop's own wait times
// out and gives the buffer back.
TEST(InProcessWindowServer, GivesItsRequestBufferBackOnceIdleOnAQuietLoop) {
  const idle_probe probe = run_idle_probe(true);
  EXPECT_EQ(probe.after_echo, body_size(4, idle_echo_size));
  EXPECT_EQ(probe.after_idle, body_size(4, 0));
}

// A window_server made inside the handling of a message from another thread
// cannot take its window: the constructor throws and leaves neither a window
// nor its class behind, so that a server of the same class can be made later.
TEST(InProcessWindowServer, AConstructorThatThrowsLeavesNothingBehind) {
  const std::wstring refused_class = L"qrpc_refused_" + std::to_wstring(GetCurrentProcessId());
  qrpc::server::window_options refused_options;
  refused_options.class_name = refused_class;
  bool threw = false;
  int error = 0;
  qrpc::server::window_server* running = nullptr;
  qrpc::server::method_table methods;
  methods["make"] = [&](const qrpc::server::request&) {
    try {
      qrpc::server::window_server inner(qrpc::server::method_table(), refused_options);
    } catch (const std::system_error& e) {
      threw = true;
      error = e.code().value();
    }
    // Ends run(), which the test is in.
    DestroyWindow(running->hwnd());
    return qrpc::server::reply();
  };
  qrpc::server::window_server server(methods);
  running = &server;
  ASSERT_NE(server.hwnd(), nullptr);

  const outcome got = invoke_from_another_thread(server, "make", 0x7FFE0000);
  EXPECT_TRUE(got.delivered);
  EXPECT_EQ(got.seen.code, 0u);
  EXPECT_TRUE(threw);
  EXPECT_NE(error, 0);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, refused_class.c_str(), nullptr), nullptr);
  WNDCLASSEXW registered = {};
  registered.cbSize = sizeof registered;
  EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), refused_class.c_str(), &registered));

  qrpc::server::window_server later(qrpc::server::method_table(), refused_options);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, refused_class.c_str(), nullptr), later.hwnd());
  later.stop();
  EXPECT_TRUE(later.run());
}

using wait_function = DWORD(WINAPI*)(DWORD, const HANDLE*, DWORD, DWORD, DWORD);

// How the wait that stands in for MsgWaitForMultipleObjectsEx fails: with
// error whenever the wake mask has a bit of refused.
struct wait_fault {
  DWORD refused;
  DWORD error;
};

// The stand-in wait's state, set by the test on the thread that waits.
wait_fault current_fault = {};
wait_function system_wait = nullptr;
// Set when the stand-in has refused a wait.
HANDLE wait_refused = nullptr;
// The waits that the stand-in refused.
int refusals = 0;

// MsgWaitForMultipleObjectsEx as a Windows that has current_fault.
DWORD WINAPI faulty_wait(DWORD count, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags) {
  if ((mask & current_fault.refused) != 0) {
    ++refusals;
    SetEvent(wait_refused);
    SetLastError(current_fault.error);
    return WAIT_FAILED;
  }
  return system_wait(count, handles, ms, mask, flags);
}

// A stop() that another thread makes once a wait was refused, sending
// nothing; if run() has not returned within a while, it sends the window a
// message so that the test ends, and says so.
struct late_stopper {
  qrpc::server::window_server* server;
  HANDLE after;
  HANDLE returned;
  bool nudged = false;
};

// The thread procedure of a late_stopper.
DWORD WINAPI stop_late(void* param) {
  auto* stopper = static_cast<late_stopper*>(param);
  constexpr DWORD return_wait_ms = 10000;
  WaitForSingleObject(stopper->after, INFINITE);
  const HWND window = stopper->server->hwnd();
  stopper->server->stop();
  if (WaitForSingleObject(stopper->returned, return_wait_ms) == WAIT_OBJECT_0) return 0;
  stopper->nudged = true;
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, send_timeout_ms, &ignored);
  return 0;
}

// Windows before 8 refuses the touch and pointer input that QS_ALLINPUT takes
// in later SDKs: the loop then waits for the rest, and serves, and a stop()
// from another thread still wakes it. Any other failure of its wait is
// thrown at once, and leaves the window to serve again.
TEST(InProcessWindowServer, WaitsWithoutTouchInputWhereRefusedAndThrowsWhenTheWaitFails) {
  // QS_TOUCH and QS_POINTER, by their Windows numbers.
  constexpr DWORD added_in_windows8 = 0x0800 | 0x1000;
  constexpr DWORD every_mask = ~DWORD{0};
  // What another thread does once a wait was refused.
  enum class then { nothing, invoke, stop };
  const struct {
    const char* name;
    wait_fault fault;
    then after;
    int refusals;
  } cases[] = {
      {"Windows 7: touch and pointer input refused",
       {added_in_windows8, ERROR_INVALID_PARAMETER},
       then::invoke,
       1},
      {"Windows 7, stopped from another thread with nothing sent",
       {added_in_windows8, ERROR_INVALID_PARAMETER},
       then::stop,
       1},
      {"every mask refused", {every_mask, ERROR_INVALID_PARAMETER}, then::nothing, 2},
      {"every wait failing otherwise, thrown without the fallback",
       {every_mask, ERROR_NOT_ENOUGH_MEMORY},
       then::nothing,
       1},
  };
  const unique_handle refused(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const unique_handle returned(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(refused);
  ASSERT_TRUE(returned);
  wait_refused = refused.get();
  std::uint32_t number = 0x7FFA0000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEvent(refused.get());
    ResetEvent(returned.get());
    current_fault = c.fault;
    refusals = 0;
    qrpc::server::window_server* running = nullptr;
    qrpc::server::method_table methods;
    methods["echo"] = [&running](const qrpc::server::request& r) {
      running->stop();
      return qrpc::server::reply::viewing(r.params);
    };
    qrpc::server::window_server server(methods);
    running = &server;
    ASSERT_NE(server.hwnd(), nullptr);
    // Sent once a wait was refused, so that only a loop that waits again
    // receives it.
    invoke_sender sender = {server.hwnd(), number++, "echo", "served", {}, refused.get()};
    late_stopper stopper = {&server, refused.get(), returned.get()};
    bool stopped = false;
    int thrown = 0;
    {
      const qrpc_test::patched_import patch(GetModuleHandleW(nullptr), "user32.dll",
                                            "MsgWaitForMultipleObjectsEx",
                                            reinterpret_cast<void*>(&faulty_wait));
      ASSERT_NE(patch.original(), nullptr) << "the program does not import the wait";
      system_wait = reinterpret_cast<wait_function>(patch.original());
      const unique_handle thread(
          c.after == then::invoke ? CreateThread(nullptr, 0, &send_invoke, &sender, 0, nullptr)
          : c.after == then::stop ? CreateThread(nullptr, 0, &stop_late, &stopper, 0, nullptr)
                                  : nullptr);
      try {
        stopped = server.run();
      } catch (const std::system_error& e) {
        thrown = e.code().value();
      }
      SetEvent(returned.get());
      if (thread) WaitForSingleObject(thread.get(), INFINITE);
    }
    EXPECT_EQ(refusals, c.refusals);
    if (c.after != then::nothing) {
      EXPECT_EQ(thrown, 0);
      EXPECT_TRUE(stopped);
      EXPECT_FALSE(stopper.nudged) << "the stop did not wake the loop";
      if (c.after == then::invoke) {
        EXPECT_EQ(sender.got.seen.code, 0u);
        EXPECT_EQ(sender.got.seen.result, "served");
      }
      continue;
    }
    EXPECT_EQ(thrown, static_cast<int>(c.fault.error));
    EXPECT_NE(server.hwnd(), nullptr) << "the failed wait took the window";
    server.stop();
    EXPECT_TRUE(server.run());
  }
  wait_refused = nullptr;
}

// A WM_QUIT posted to the thread is the application's: run() returns false
// and posts it again, with its exit code, for the application's own loop; the
// window still serves. (Wine turns a WM_QUIT posted to a window into the
// thread's, so the one posted to the window, which run() ignores, is not
// tried here.)
TEST(InProcessWindowServer, PostsTheThreadsQuitAgainForTheApplication) {
  constexpr int exit_code = 7;
  qrpc::server::window_server server{qrpc::server::method_table()};
  ASSERT_NE(server.hwnd(), nullptr);
  PostQuitMessage(exit_code);
  EXPECT_FALSE(server.run());
  MSG quit;
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was lost";
  EXPECT_EQ(quit.wParam, static_cast<WPARAM>(exit_code));
  EXPECT_NE(server.hwnd(), nullptr);
  server.stop();
  EXPECT_TRUE(server.run());
}

// Returns the class name of window.
std::wstring class_of(HWND window) {
  WCHAR name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

TEST(InProcessWindowServer, ServersOfDefaultOptionsHaveClassesOfTheirOwn) {
  qrpc::server::window_server first{qrpc::server::method_table()};
  qrpc::server::window_server second{qrpc::server::method_table()};
  ASSERT_NE(first.hwnd(), nullptr);
  ASSERT_NE(second.hwnd(), nullptr);
  const std::wstring first_class = class_of(first.hwnd());
  const std::wstring second_class = class_of(second.hwnd());
  EXPECT_FALSE(first_class.empty());
  EXPECT_NE(first_class, second_class);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, first_class.c_str(), nullptr), first.hwnd());
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, second_class.c_str(), nullptr), second.hwnd());
  first.stop();
  second.stop();
  EXPECT_TRUE(first.run());
  EXPECT_TRUE(second.run());
}

}  // namespace

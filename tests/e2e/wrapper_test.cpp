// qrpc_client.hpp against qrpc-demo-server.exe in another process. The
// program links the counting shim in place of the import library, so every
// call reaches the real DLL and the shim sees each handle that the wrapper
// allocates, uses and frees: after every test none is live and none was
// misused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "counting_shim.h"
#include "e2e_process.h"
#include "numbers_module.h"
#include "qrpc_client.hpp"
#include "support/process_resources.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A qrpc-demo-server.exe from this program's directory with a window class of
// this program's own, in a job that ends it with this program; ended by the
// destructor.
class demo_server {
 public:
  // Starts it and waits for its window; window() is null when it did not come.
  explicit demo_server(const wchar_t* tag)
      : class_name_(e2e::unique_class(tag)),
        job_(e2e::kill_on_close_job()),
        child_(qrpc_test::start_server_child(
            L"\"" + e2e::program_dir() + L"qrpc-demo-server.exe\" --class " + class_name_,
            class_name_, e2e::server_start_wait_ms, job_.get())) {}
  ~demo_server() { qrpc_test::end_server_child(child_, e2e::server_stop_wait_ms); }
  demo_server(const demo_server&) = delete;
  demo_server& operator=(const demo_server&) = delete;

  HWND window() const { return child_.window; }

  // Returns its exit status once it has exited within wait_ms; STILL_ACTIVE
  // when it has not.
  DWORD exit_status(DWORD wait_ms) const { return qrpc_test::exit_status(child_, wait_ms); }

 private:
  std::wstring class_name_;
  qrpc::unique_handle job_;
  qrpc_test::server_child child_;
};

std::unique_ptr<demo_server> server;

// Starts the demo server that the tests call; without its window no test runs.
class wrapper_environment : public testing::Environment {
 public:
  void SetUp() override {
    server = std::make_unique<demo_server>(L"wrapper");
    ASSERT_NE(server->window(), nullptr) << "qrpc-demo-server.exe did not make its window";
  }

  void TearDown() override { server.reset(); }
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new wrapper_environment);

// Returns a new invoke number: a timed-out invoke leaves its section with the
// server for a while, so no number is used twice.
std::uint32_t next_number() {
  static std::uint32_t number = 0;
  return ++number;
}

// Returns the bytes that view shows.
std::string text(qrpc::bytes_view view) { return std::string(view.begin(), view.end()); }

// Returns a client of window whose invokes give up after 30 s rather than hang.
qrpc::client client_of(HWND window) {
  qrpc::client client;
  client.set_window(window);
  client.set_timeout(30s);
  return client;
}

// Checks that r is a success whose data are expected.
void expect_data(const qrpc::result& r, const std::string& expected) {
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.answered());
  EXPECT_EQ(r.invoke_error_code(), qrpc::invoke_error::none);
  EXPECT_EQ(r.server_error_code(), 0u);
  EXPECT_STREQ(r.message(), "");
  EXPECT_EQ(r.data().size(), expected.size());
  EXPECT_EQ(text(r.data()), expected);
}

// Checks that r is a failed invoke of code whose message contains quote.
void expect_failure(const qrpc::result& r, qrpc::invoke_error code, const char* quote) {
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.answered());
  EXPECT_EQ(r.invoke_error_code(), code);
  EXPECT_EQ(r.server_error_code(), 1u);
  EXPECT_NE(std::string(r.message()).find(quote), std::string::npos) << r.message();
  EXPECT_TRUE(r.data().empty());
}

// Returns every byte value once, NUL first.
std::string all_byte_values() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

// Returns size bytes of a pattern that repeats only every 251 bytes.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Every test leaves no context or result live and misuses no handle.
class Wrapper : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(counting_shim::live_contexts(), 0u);
    EXPECT_EQ(counting_shim::live_results(), 0u);
    EXPECT_EQ(counting_shim::take_misuses(), std::vector<std::string>());
  }
};

TEST_F(Wrapper, InvokesSendTheirOwnMethodAndParams) {
  const std::string binary = std::string("\0a\0\0b", 5) + all_byte_values();
  const std::string empty;
  const std::string large = pattern(200 * 1024);
  struct invoke_case {
    const char* name;
    const char* method;
    qrpc::bytes_view params;
    std::size_t min_size;  // 0 keeps the client's
    std::string expected;
  };
  // One client for all, in this order: each invoke must send its own params,
  // never those of the one before.
  const invoke_case cases[] = {
      {"upper case of text", "upper", qrpc::bytes_view("abc"), 0, "ABC"},
      {"bytes with NULs, every byte value", "echo", binary, 0, binary},
      {"empty params, a view with no data pointer", "echo", qrpc::bytes_view(), 0, ""},
      {"empty params of an empty string", "echo", empty, 0, ""},
      {"size of the params", "size", binary, 0, std::to_string(binary.size())},
      {"a result beyond the default 64 KiB section, minimum size raised", "echo", large,
       1024 * 1024, large},
  };
  qrpc::client client = client_of(server->window());
  for (const invoke_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.min_size != 0) client.set_min_section_size(c.min_size);
    expect_data(client.invoke(c.method, c.params, next_number()), c.expected);
  }

  const std::vector<unsigned char> unsigned_bytes = {0, 255, 'x', 0};
  expect_data(client.invoke(std::string("echo"), unsigned_bytes, next_number()),
              std::string("\0\xFFx\0", 4));
}

TEST_F(Wrapper, ServerErrorIsAnAnswerWithoutData) {
  qrpc::client client = client_of(server->window());
  const qrpc::result r = client.invoke("fail", "7"s, next_number());
  EXPECT_TRUE(r.answered());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.invoke_error_code(), qrpc::invoke_error::none);
  EXPECT_EQ(r.server_error_code(), 7u);
  EXPECT_STREQ(r.message(), "");
  EXPECT_EQ(r.data().data(), nullptr);
  EXPECT_EQ(r.data().size(), 0u);
}

TEST_F(Wrapper, TimeoutFailsTheInvokeAndRejectedTimeoutsChangeNothing) {
  qrpc::client client = client_of(server->window());
  client.set_timeout(300ms);
  // Taken as 4294967295 or 0 ms, either would let the slow invoke below be
  // answered.
  const std::chrono::milliseconds rejected[] = {-1ms, 4294967296ms};
  for (const std::chrono::milliseconds timeout : rejected) {
    SCOPED_TRACE(timeout.count());
    EXPECT_THROW(client.set_timeout(timeout), std::out_of_range);
  }
  expect_failure(client.invoke("sleep", "1500"s, next_number()), qrpc::invoke_error::timed_out,
                 "error(1460)");
}

// One thread's echoes, each of its own text, through a client of its own
// with the default invoke numbers.
struct echo_thread {
  explicit echo_thread(const char* t) : tag(t) {}

  const char* tag;
  int answered = 0;
  std::string first_failure;

  static DWORD WINAPI run(void* self) {
    echo_thread& t = *static_cast<echo_thread*>(self);
    qrpc::client client = client_of(server->window());
    for (int i = 0; i < echoes_per_thread; ++i) {
      const std::string params = std::string(t.tag) + std::to_string(i);
      const qrpc::result r = client.invoke("echo", params);
      if (r.ok() && text(r.data()) == params) {
        ++t.answered;
      } else if (t.first_failure.empty()) {
        t.first_failure = params + ": " + r.message();
      }
    }
    return 0;
  }

  static constexpr int echoes_per_thread = 200;
};

TEST_F(Wrapper, DefaultNumbersLetThreadsInvokeAtOnce) {
  echo_thread threads[] = {echo_thread("a"), echo_thread("b")};
  std::vector<qrpc::unique_handle> handles;
  for (echo_thread& t : threads) {
    handles.emplace_back(CreateThread(nullptr, 0, &echo_thread::run, &t, 0, nullptr));
    ASSERT_TRUE(handles.back());
  }
  for (const qrpc::unique_handle& h : handles) {
    ASSERT_EQ(WaitForSingleObject(h.get(), 120000), WAIT_OBJECT_0);
  }
  for (const echo_thread& t : threads) {
    SCOPED_TRACE(t.tag);
    EXPECT_EQ(t.answered, echo_thread::echoes_per_thread) << t.first_failure;
  }
}

TEST_F(Wrapper, DefaultNumberAfterATimeoutIsAnswered) {
  qrpc::client client = client_of(server->window());
  client.set_timeout(300ms);
  expect_failure(client.invoke("sleep", "1500"s), qrpc::invoke_error::timed_out, "error(1460)");
  // The server still handles the sleep, holding its section.
  client.set_timeout(30s);
  expect_data(client.invoke("echo", "next"s), "next");
}

TEST_F(Wrapper, DefaultNumbersAreSharedByTheModulesOfTheProcess) {
  // Taken one after the other by this program and by the DLL, each is the
  // next number of one count.
  std::uint32_t last = qrpc::detail::next_invoke_number();
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t of_module = numbers_module_next();
    EXPECT_EQ(of_module, last + 1);
    last = qrpc::detail::next_invoke_number();
    EXPECT_EQ(last, of_module + 1);
  }
  EXPECT_GE(last, qrpc::detail::first_default_number);

  // The count is in the section of the documented name.
  const std::wstring name = L"qrpc_client.invoke_numbers." + std::to_wstring(GetCurrentProcessId());
  const qrpc::unique_handle section(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  ASSERT_TRUE(section) << GetLastError();
  const qrpc::unique_view view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, sizeof(LONG)));
  ASSERT_TRUE(view) << GetLastError();
  EXPECT_EQ(
      qrpc::detail::default_number(*reinterpret_cast<const volatile std::uint32_t*>(view.get())),
      last);
}

// Returns whether the DLL at path loads and then unloads when freed.
bool loads_and_unloads(const std::wstring& path, const std::function<bool(HMODULE)>& use) {
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return false;
  const bool used = use(module);
  return FreeLibrary(module) && used && GetModuleHandleW(path.c_str()) == nullptr;
}

// Returns the function name of module as a pointer of type Function.
template <typename Function>
Function* function_of(HMODULE module, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The handles that a DLL left open after it was loaded and freed again and
// again, and the bytes of the views that it left mapped.
struct left_open {
  DWORD handles;
  SIZE_T view_bytes;
};

// Loads and frees the DLL at path loads times, each time calling use, which
// says whether it went right; returns what stayed open, or fails the test.
left_open after_loads(const std::wstring& path, int loads,
                      const std::function<bool(HMODULE)>& use) {
  const DWORD handles = qrpc_test::open_handles();
  const SIZE_T view_bytes = qrpc_test::mapped_view_bytes();
  for (int load = 0; load < loads; ++load) {
    if (!loads_and_unloads(path, use)) {
      ADD_FAILURE() << "load " << load;
      break;
    }
  }
  return {qrpc_test::open_handles() - handles, qrpc_test::mapped_view_bytes() - view_bytes};
}

TEST_F(Wrapper, APluginLoadedAndFreedAgainAndAgainKeepsItsCountsAndLeavesNothing) {
  const std::wstring plugin = e2e::program_dir() + L"libnumbers_plugin.dll";
  const std::wstring name = e2e::unique_class(L"plugin");
  std::uint32_t count = 0;
  // Takes a default number, which must follow this program's, and the next
  // count of name, which must go on from the last load's.
  const auto take_numbers = [&name, &count](HMODULE module) {
    const auto next = function_of<std::uint32_t()>(module, "numbers_module_next");
    const auto count_of =
        function_of<std::uint32_t(const wchar_t*)>(module, "numbers_module_count");
    if (next == nullptr || count_of == nullptr) return false;
    const std::uint32_t before = qrpc::detail::next_invoke_number();
    return next() == before + 1 && count_of(name.c_str()) == ++count;
  };
  // The first load makes the section of name, which outlives the plugin.
  ASSERT_TRUE(loads_and_unloads(plugin, take_numbers));
  constexpr int loads = 3000;
  const left_open of_plugin = after_loads(plugin, loads, take_numbers);
  EXPECT_EQ(count, static_cast<std::uint32_t>(loads + 1));
  // What the C++ runtime itself keeps at each load: the 32-bit one a handle,
  // its unwinder's lock, for each DLL with unwind tables.
  const left_open of_runtime =
      after_loads(e2e::program_dir() + L"libruntime_module.dll", loads, [](HMODULE module) {
        const auto check = function_of<int(int)>(module, "runtime_module_check");
        return check != nullptr && check(1) == 1;
      });
  EXPECT_EQ(of_plugin.handles, of_runtime.handles);
  EXPECT_EQ(of_plugin.view_bytes, 0u);
  EXPECT_EQ(of_runtime.view_bytes, 0u);
}

// A counter of this program's own, of static storage as the wrapper's is:
// its own count starts from this program's base.
qrpc::detail::section_counter program_counter;

// Returns a section of name backed by a new file that is deleted once the
// section is closed.
HANDLE file_section(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  wchar_t file_name[MAX_PATH];
  if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"qrp", 0, file_name) == 0) {
    return nullptr;
  }
  const HANDLE file = CreateFileW(file_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const qrpc::unique_handle owner(file);
  return CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, name);
}

TEST_F(Wrapper, CountersOfOneNameCountTogetherAndWithoutTheirSectionAlone) {
  // A section made first by another, of the size and the protection of the
  // counter's own, holds the count of both.
  const std::wstring name = e2e::unique_class(L"counter");
  const qrpc::unique_handle made(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                    0, sizeof(LONG), name.c_str()));
  ASSERT_TRUE(made);
  qrpc::detail::section_counter first;
  qrpc::detail::section_counter second;
  EXPECT_EQ(first.next(name.c_str()), 1u);
  EXPECT_EQ(second.next(name.c_str()), 2u);
  EXPECT_EQ(first.next(name.c_str()), 3u);
  EXPECT_TRUE(first.shared());
  EXPECT_TRUE(second.shared());

  // Names made first by someone else as what must not hold a count: another
  // kind of object, a section with nothing committed, one over a file, one
  // whose page is committed but not plainly writable.
  struct taken_case {
    const wchar_t* tag;
    HANDLE (*make)(const wchar_t* name);
  };
  const taken_case taken[] = {
      {L"mutex", [](const wchar_t* name) { return CreateMutexW(nullptr, FALSE, name); }},
      {L"reserved",
       [](const wchar_t* name) {
         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                                   4096, name);
       }},
      {L"file", &file_section},
      {L"uncached",
       [](const wchar_t* name) {
         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                   PAGE_READWRITE | SEC_COMMIT | SEC_NOCACHE, 0, 4096, name);
       }},
  };
  for (const taken_case& c : taken) {
    const std::wstring taken_name = e2e::unique_class(c.tag);
    SCOPED_TRACE(std::string(taken_name.begin(), taken_name.end()));
    qrpc::unique_handle holder(c.make(taken_name.c_str()));
    ASSERT_TRUE(holder);
    qrpc::detail::section_counter alone;
    const std::uint32_t start = alone.next(taken_name.c_str());
    EXPECT_FALSE(alone.shared());
    EXPECT_EQ(alone.next(taken_name.c_str()), start + 1);
    // It looked at the name once: freed now, the name is not taken again.
    holder.reset();
    EXPECT_EQ(alone.next(taken_name.c_str()), start + 2);
    EXPECT_FALSE(alone.shared());
  }

  // The own counts of two modules start far apart: this program's and the
  // DLL's meet only after many numbers, in either direction.
  const std::wstring taken_name = e2e::unique_class(L"apart");
  const qrpc::unique_handle holder(CreateMutexW(nullptr, FALSE, taken_name.c_str()));
  ASSERT_TRUE(holder);
  const std::uint32_t of_program = program_counter.next(taken_name.c_str());
  const std::uint32_t of_module = numbers_module_count(taken_name.c_str());
  EXPECT_FALSE(program_counter.shared());
  const std::uint32_t ahead =
      qrpc::detail::default_number(of_module - of_program) - qrpc::detail::first_default_number;
  constexpr std::uint32_t least_apart = 1u << 20;
  EXPECT_GE(ahead, least_apart) << of_program << " " << of_module;
  EXPECT_LE(ahead, qrpc::detail::first_default_number - least_apart)
      << of_program << " " << of_module;
}

// Threads that take counts of one counter at once, from its very first.
struct counting_threads {
  static constexpr int threads = 8;
  static constexpr int counts_per_thread = 100;

  const wchar_t* name = nullptr;
  qrpc::detail::section_counter counter;
  std::uint32_t counts[threads][counts_per_thread] = {};
  std::atomic<int> started{0};

  static DWORD WINAPI run(void* self) {
    counting_threads& t = *static_cast<counting_threads*>(self);
    std::uint32_t* const counts = t.counts[t.started.fetch_add(1)];
    // Running all at once, rather than woken one by one, so that the first
    // counts of the others come while one opens the section.
    while (t.started.load() != threads) {
    }
    for (int i = 0; i < counts_per_thread; ++i) counts[i] = t.counter.next(t.name);
    return 0;
  }
};

TEST_F(Wrapper, FirstCountsOfThreadsAtOnceAreAllInTheSection) {
  const std::wstring name = e2e::unique_class(L"threads");
  const qrpc::unique_handle made(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                    0, sizeof(LONG), name.c_str()));
  ASSERT_TRUE(made);
  const auto t = std::make_unique<counting_threads>();
  t->name = name.c_str();
  std::vector<qrpc::unique_handle> handles;
  for (int i = 0; i < counting_threads::threads; ++i) {
    // Suspended until all are made: none waits for one that never comes.
    handles.emplace_back(
        CreateThread(nullptr, 0, &counting_threads::run, t.get(), CREATE_SUSPENDED, nullptr));
    ASSERT_TRUE(handles.back());
  }
  for (const qrpc::unique_handle& h : handles) ASSERT_NE(ResumeThread(h.get()), DWORD(-1));
  for (const qrpc::unique_handle& h : handles) {
    ASSERT_EQ(WaitForSingleObject(h.get(), 60000), WAIT_OBJECT_0);
  }
  EXPECT_TRUE(t->counter.shared());
  std::set<std::uint32_t> taken;
  for (const auto& of_thread : t->counts) taken.insert(std::begin(of_thread), std::end(of_thread));
  constexpr std::uint32_t total = counting_threads::threads * counting_threads::counts_per_thread;
  ASSERT_EQ(taken.size(), total);
  EXPECT_EQ(*taken.begin(), 1u);
  EXPECT_EQ(*taken.rbegin(), total);
}

TEST_F(Wrapper, DefaultNumbersStayAboveTheNumbersGivenByHand) {
  struct count_case {
    std::uint32_t count;
    std::uint32_t number;
  };
  const count_case cases[] = {
      {1, 0x80000001u},
      {0x7FFFFFFFu, 0xFFFFFFFFu},
      {0x80000000u, 0x80000000u},  // round again
      {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const count_case& c : cases) {
    EXPECT_EQ(qrpc::detail::default_number(c.count), c.number) << c.count;
  }
}

TEST_F(Wrapper, BoundaryValuesAreTaken) {
  qrpc::client client = client_of(server->window());
  EXPECT_NO_THROW(client.set_timeout(0ms));
  EXPECT_NO_THROW(client.set_min_section_size(4294967295u));
  EXPECT_NO_THROW(client.set_timeout(4294967295ms));
  EXPECT_NO_THROW(client.set_min_section_size(128));
  expect_data(client.invoke("echo", "x"s, next_number()), "x");
}

TEST_F(Wrapper, RejectedArgumentsThrowAndSendNothing) {
  qrpc::client client = client_of(server->window());
  EXPECT_THROW(client.set_window(nullptr), std::invalid_argument);
  EXPECT_THROW(client.set_min_section_size(127), std::out_of_range);
  EXPECT_THROW((void)client.invoke("", "x"s, next_number()), std::invalid_argument);
  EXPECT_THROW((void)client.invoke(qrpc::bytes_view(), "x"s, next_number()), std::invalid_argument);
  EXPECT_EQ(counting_shim::live_results(), 0u);
  if (sizeof(std::size_t) > 4) {
    // Taken by their low 32 bits, these would be 200 bytes, and a method or
    // params of 0 bytes. The views are never read.
    const std::size_t beyond = static_cast<std::size_t>(0x100000000ull);
    EXPECT_THROW(client.set_min_section_size(beyond + 200), std::out_of_range);
    const char byte = 'x';
    EXPECT_THROW((void)client.invoke(qrpc::bytes_view(&byte, beyond), "x"s, next_number()),
                 std::length_error);
    EXPECT_THROW((void)client.invoke("echo", qrpc::bytes_view(&byte, beyond), next_number()),
                 std::length_error);
  }
  // The window set before is still there.
  expect_data(client.invoke("echo", "still set"s, next_number()), "still set");
}

TEST_F(Wrapper, WindowNeverSetIsReportedByTheInvoke) {
  qrpc::client client;
  expect_failure(client.invoke("echo", "x"s, next_number()),
                 qrpc::invoke_error::bad_argument_or_response, "Invalid window handle.");
}

TEST_F(Wrapper, GoneWindowFailsWithItsCode) {
  const demo_server gone(L"gone");
  ASSERT_NE(gone.window(), nullptr);
  qrpc::client client = client_of(gone.window());
  expect_data(client.invoke("quit", ""s, next_number()), "bye");
  ASSERT_EQ(gone.exit_status(e2e::server_stop_wait_ms), 0u);
  expect_failure(client.invoke("echo", "x"s, next_number()), qrpc::invoke_error::window_gone,
                 "error(1400)");
}

TEST_F(Wrapper, MovesKeepOneOwnerOfEachHandle) {
  qrpc::client a = client_of(server->window());
  qrpc::result first = a.invoke("echo", "first"s, next_number());
  EXPECT_EQ(counting_shim::live_results(), 1u);

  // A moved result is the same result; the moved-from one frees nothing.
  qrpc::result moved = std::move(first);
  EXPECT_EQ(counting_shim::live_results(), 1u);
  expect_data(moved, "first");

  // Assigned over a live result, it frees that one and takes the other.
  qrpc::result second = a.invoke("echo", "second"s, next_number());
  EXPECT_EQ(counting_shim::live_results(), 2u);
  second = std::move(moved);
  EXPECT_EQ(counting_shim::live_results(), 1u);
  expect_data(second, "first");

  // Moved onto itself, it keeps its result.
  qrpc::result& same = second;
  second = std::move(same);
  EXPECT_EQ(counting_shim::live_results(), 1u);
  expect_data(second, "first");

  // A moved client keeps the context with its window; the moved-from one
  // refuses every call and hands the DLL nothing.
  qrpc::client b = std::move(a);
  EXPECT_EQ(counting_shim::live_contexts(), 1u);
  expect_data(b.invoke("echo", "from b"s, next_number()), "from b");
  const std::function<void()> moved_from_calls[] = {
      [&a] { a.set_window(server->window()); },
      [&a] { a.set_timeout(1s); },
      [&a] { a.set_min_section_size(128); },
      [&a] { (void)a.invoke("echo", "x"s, next_number()); },
  };
  for (const std::function<void()>& call : moved_from_calls) {
    EXPECT_THROW(call(), std::logic_error);
  }

  // Assigned over a live client, it frees that one's context.
  qrpc::client c;
  EXPECT_EQ(counting_shim::live_contexts(), 2u);
  c = std::move(b);
  EXPECT_EQ(counting_shim::live_contexts(), 1u);
  qrpc::client& also_c = c;
  c = std::move(also_c);
  EXPECT_EQ(counting_shim::live_contexts(), 1u);
  expect_data(c.invoke("echo", "from c"s, next_number()), "from c");

  // A moved-from client takes a context again by assignment.
  a = client_of(server->window());
  EXPECT_EQ(counting_shim::live_contexts(), 2u);
  expect_data(a.invoke("echo", "a again"s, next_number()), "a again");

  // A result outlives its client.
  qrpc::result kept = [] {
    qrpc::client local = client_of(server->window());
    return local.invoke("echo", "kept"s, next_number());
  }();
  EXPECT_EQ(counting_shim::live_contexts(), 2u);
  EXPECT_EQ(counting_shim::live_results(), 2u);
  expect_data(kept, "kept");

  // Results moved into a growing vector stay one each.
  std::vector<qrpc::result> results;
  for (int i = 0; i < 5; ++i) {
    results.push_back(c.invoke("echo", std::to_string(i), next_number()));
  }
  EXPECT_EQ(counting_shim::live_results(), 7u);
  for (int i = 0; i < 5; ++i) expect_data(results[i], std::to_string(i));
}

TEST_F(Wrapper, ExhaustedMemoryThrowsBadAllocAndLeavesNothing) {
  counting_shim::fail_next_alloc_context();
  EXPECT_THROW(qrpc::client(), std::bad_alloc);
  EXPECT_EQ(counting_shim::live_contexts(), 0u);

  qrpc::client client = client_of(server->window());
  counting_shim::fail_next_invoke();
  EXPECT_THROW((void)client.invoke("echo", "x"s, next_number()), std::bad_alloc);
  EXPECT_EQ(counting_shim::live_results(), 0u);
  expect_data(client.invoke("echo", "after"s, next_number()), "after");
}

}  // namespace

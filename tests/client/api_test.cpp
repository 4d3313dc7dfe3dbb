// The exported functions: a context's defaults and setters, qiv_rpc_invoke
// and the accessors of its result.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/fake_server.h"
#include "qrpc_client.h"
#include "qrpc_server.h"
#include "standin.h"

namespace {

using qrpc::tlv_tag_error_code;
using qrpc::tlv_tag_result;
using qrpc_test::as_int;
using qrpc_test::be32;
using qrpc_test::fake_server;

constexpr DWORD client_pid = 1234;
constexpr DWORD server_pid = 5678;
// Differs from every code and size expected here, so an output that an accessor did not write can
// be told from one set to 0.
constexpr unsigned int untouched = 0xDEADBEEF;

// What the accessors tell of a result.
struct outcome {
  unsigned int invoke_error_code = untouched;
  unsigned int server_error_code = untouched;
  std::string message;
  bool has_data = false;
  unsigned int size = untouched;
  std::string data;
};

// Lets one EXPECT_EQ compare a whole outcome. A field added to the struct must be added here as
// well, or differences in it pass unnoticed.
bool operator==(const outcome& a, const outcome& b) {
  return a.invoke_error_code == b.invoke_error_code && a.server_error_code == b.server_error_code &&
         a.message == b.message && a.has_data == b.has_data && a.size == b.size && a.data == b.data;
}

std::ostream& operator<<(std::ostream& out, const outcome& o) {
  return out << "codes " << o.invoke_error_code << "/" << o.server_error_code << ", message \""
             << o.message << "\", " << (o.has_data ? "data \"" + o.data + "\"" : "no data")
             << ", size " << o.size;
}

// Reads result through every accessor.
outcome read(void* result) {
  outcome o;
  EXPECT_EQ(qiv_rpc_get_invoke_error_code(result, &o.invoke_error_code), 0);
  EXPECT_EQ(qiv_rpc_get_server_error_code(result, &o.server_error_code), 0);
  const char* message = qiv_rpc_get_invoke_error_msg(result);
  EXPECT_NE(message, nullptr);
  if (message != nullptr) o.message = message;
  const char* data = qiv_rpc_get_result_data(result, &o.size);
  o.has_data = data != nullptr;
  // Assigned by size, so NUL bytes in the data are kept. This counts on the accessor having
  // written the size whenever it returns data.
  if (data != nullptr) o.data.assign(data, o.size);
  return o;
}

class Api : public ::testing::Test {
 protected:
  Api() { restart(); }

  // Checked here and not in the constructor, where ASSERT macros cannot be used; a fatal failure
  // in SetUp also keeps the test body from running.
  void SetUp() override { ASSERT_NE(context_, nullptr); }

  void TearDown() override {
    // The results are still alive at this point, since the destructor frees them later. Zero
    // counts therefore show that an invoke closes its handles and views itself and leaves none for
    // the freeing of its result.
    EXPECT_EQ(standin::open_handle_count(), 0u);
    EXPECT_EQ(standin::mapped_view_count(), 0u);
  }

  ~Api() override {
    for (void* result : results_) qiv_rpc_free_invoke_result(result);
    // A test that frees the context itself sets context_ to null, so this call must accept null.
    qiv_rpc_free_context(context_);
  }

  // Starts over with a fresh stand-in and a new server; the context stays.
  void restart() {
    // The context still names the old server's window after this, so a test that restarts must set
    // the window again before it invokes. The method and params stay set.
    standin::reset();
    standin::set_current_process_id(client_pid);
    server_ = std::make_unique<fake_server>(server_pid);
  }

  // Points the context at the server with method "ab" and empty params.
  void ready() {
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(qiv_rpc_set_target_window(context_, server_->window()), 0);
    ASSERT_EQ(qiv_rpc_set_method(context_, "ab", 2), 0);
    ASSERT_EQ(qiv_rpc_set_params(context_, "", 0), 0);
  }

  // Runs an invoke; the fixture frees its result.
  void* invoke(unsigned int number = 7) {
    void* result = qiv_rpc_invoke(context_, number);
    if (result != nullptr) results_.push_back(result);
    return result;
  }

  // Returns the size of the section that the last invoke asked for.
  static std::uint64_t section_size() {
    // Argument 4, counted from 0, is dwMaximumSizeLow; the high half is not looked at. at(0) takes
    // the first recorded call and throws when there is none.
    return standin::calls_of("CreateFileMappingW").at(0).args[4];
  }

  std::unique_ptr<fake_server> server_;
  // This initializer runs before the constructor's body, so the context exists before the first
  // restart().
  void* context_ = qiv_rpc_alloc_context();
  std::vector<void*> results_;
};

// An invoke reports the first setting that is missing, in the order window, method, params. The
// rows build on each other, so their order matters.
TEST_F(Api, NewContextHasNothingSet) {
  struct row {
    const char* label;
    std::function<int()> set;
    const char* message;
  };
  // Each row adds one setting to those before it.
  const row rows[] = {
      {"fresh", [] { return 0; }, "Invalid window handle."},
      {"window set", [this] { return qiv_rpc_set_target_window(context_, server_->window()); },
       "method is empty."},
      {"method set", [this] { return qiv_rpc_set_method(context_, "ab", 2); },
       "params is not set."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.set(), 0);
    void* result = invoke();
    if (result == nullptr) {
      // Records the failure and moves on, where an ASSERT would end the test and skip the
      // remaining rows.
      ADD_FAILURE() << "no result";
      continue;
    }
    const outcome o = read(result);
    EXPECT_EQ(o.invoke_error_code, 1u);
    EXPECT_EQ(o.server_error_code, 1u);
    EXPECT_EQ(o.message, r.message);
    EXPECT_FALSE(o.has_data);
    // The settings are checked before any recorded system call is made, so a refused invoke leaves
    // nothing to undo.
    EXPECT_TRUE(standin::calls().empty());
  }
}

// The two-byte method needs far less than 65536 bytes, so the minimum alone decides the section's
// size.
TEST_F(Api, NewContextSendsWithoutTimeoutIntoA65536Section) {
  ready();
  ASSERT_NE(invoke(), nullptr);
  EXPECT_EQ(standin::calls_of("SendMessageW").at(0).args[0], as_int(server_->window()));
  EXPECT_TRUE(standin::calls_of("SendMessageTimeoutW").empty());
  EXPECT_EQ(section_size(), 65536u);
  // Servers assume by default the minimum size that a new context uses.
  EXPECT_EQ(section_size(), qrpc::server::options().client_min_size);
}

TEST_F(Api, SettersRefuseNullContext) {
  struct row {
    const char* label;
    std::function<int()> set;
  };
  // Apart from the null context every argument is acceptable, so a -1 can only be due to the
  // context.
  const row rows[] = {
      {"window", [this] { return qiv_rpc_set_target_window(nullptr, server_->window()); }},
      {"timeout", [] { return qiv_rpc_set_timeout(nullptr, 5); }},
      {"min size", [] { return qiv_rpc_set_shared_memory_min_size(nullptr, 4096); }},
      {"method", [] { return qiv_rpc_set_method(nullptr, "ab", 2); }},
      {"params", [] { return qiv_rpc_set_params(nullptr, "p", 1); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.set(), -1);
  }
}

// Sets values that differ from the defaults, makes calls that must be refused, then invokes. The
// 700 ms and 4096 bytes would give way to no timeout and 65536 if a refused call reset its
// setting.
TEST_F(Api, RefusedSettersChangeNothing) {
  ASSERT_EQ(qiv_rpc_set_target_window(context_, server_->window()), 0);
  ASSERT_EQ(qiv_rpc_set_timeout(context_, 700), 0);
  ASSERT_EQ(qiv_rpc_set_shared_memory_min_size(context_, 4096), 0);
  ASSERT_EQ(qiv_rpc_set_method(context_, "ab", 2), 0);
  ASSERT_EQ(qiv_rpc_set_params(context_, "p", 1), 0);

  struct row {
    const char* label;
    std::function<int()> set;
  };
  const row rows[] = {
      {"null window", [this] { return qiv_rpc_set_target_window(context_, nullptr); }},
      {"min size 127", [this] { return qiv_rpc_set_shared_memory_min_size(context_, 127); }},
      {"min size 0", [this] { return qiv_rpc_set_shared_memory_min_size(context_, 0); }},
      {"null method", [this] { return qiv_rpc_set_method(context_, nullptr, 2); }},
      {"method of size 0", [this] { return qiv_rpc_set_method(context_, "zz", 0); }},
      {"null params", [this] { return qiv_rpc_set_params(context_, nullptr, 1); }},
      {"null params of size 0", [this] { return qiv_rpc_set_params(context_, nullptr, 0); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.set(), -1);
  }

  void* result = invoke();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(read(result).invoke_error_code, 0u);
  EXPECT_EQ(server_->deliveries, 1);
  EXPECT_EQ(server_->last.method, "ab");
  EXPECT_EQ(server_->last.params, "p");
  EXPECT_EQ(section_size(), 4096u);
  // Argument 5, counted from 0, is uTimeout.
  EXPECT_EQ(standin::calls_of("SendMessageTimeoutW").at(0).args[5], 700u);
}

// A timeout of 0 means to wait without limit and goes through SendMessageW. Any other value, up to
// the largest 32-bit one, reaches SendMessageTimeoutW unchanged.
TEST_F(Api, TimeoutTakesItsWholeRange) {
  const unsigned int timeouts[] = {0, 1, 4294967295u};
  for (unsigned int timeout : timeouts) {
    SCOPED_TRACE(timeout);
    // Clears the recorded calls, so that the checks below see only this round's send.
    restart();
    EXPECT_EQ(qiv_rpc_set_target_window(context_, server_->window()), 0);
    EXPECT_EQ(qiv_rpc_set_method(context_, "ab", 2), 0);
    EXPECT_EQ(qiv_rpc_set_params(context_, "", 0), 0);
    EXPECT_EQ(qiv_rpc_set_timeout(context_, timeout), 0);
    void* result = invoke();
    if (result == nullptr) {
      ADD_FAILURE() << "no result";
      continue;
    }
    EXPECT_EQ(read(result).invoke_error_code, 0u);
    const std::vector<standin::call> timed = standin::calls_of("SendMessageTimeoutW");
    const std::vector<standin::call> plain = standin::calls_of("SendMessageW");
    if (timeout == 0) {
      EXPECT_TRUE(timed.empty());
      EXPECT_EQ(plain.at(0).args[0], as_int(server_->window()));
    } else {
      EXPECT_EQ(timed.at(0).args[5], timeout);
      EXPECT_TRUE(plain.empty());
    }
  }
}

// 128 is the least value accepted; 127 is among the refused ones above. The request fits in 128
// bytes, so the section gets exactly the minimum. The setter takes 4294967295 too, and only the
// invoke fails, with code 4, after asking for that size.
TEST_F(Api, MinSizeTakesFrom128Up) {
  struct row {
    unsigned int min_size;
    unsigned int invoke_error_code;
  };
  // The stand-in, like a real system, cannot make a section of 4 GiB.
  const row rows[] = {{128, 0}, {1000, 0}, {65535, 0}, {4294967295u, 4}};
  // Sets the method and params once for all rows; the loop renews only the window, which changes
  // with each restart().
  ready();
  for (const row& r : rows) {
    SCOPED_TRACE(r.min_size);
    restart();
    EXPECT_EQ(qiv_rpc_set_target_window(context_, server_->window()), 0);
    EXPECT_EQ(qiv_rpc_set_shared_memory_min_size(context_, r.min_size), 0);
    void* result = invoke();
    if (result == nullptr) {
      ADD_FAILURE() << "no result";
      continue;
    }
    EXPECT_EQ(read(result).invoke_error_code, r.invoke_error_code);
    EXPECT_EQ(section_size(), r.min_size);
  }
}

TEST_F(Api, MethodGoesBySize) {
  struct row {
    const char* bytes;
    unsigned int size;
    std::string sent;
  };
  // The strings with NUL bytes are built with an explicit length, since a conversion from a plain
  // literal would stop at the first NUL. In the last row the size cuts abc to ab.
  const row rows[] = {
      {"a\0b\0", 4, std::string("a\0b\0", 4)},
      {"\0", 1, std::string(1, '\0')},
      {"abc", 2, "ab"},
  };
  ready();
  for (const row& r : rows) {
    SCOPED_TRACE(r.size);
    EXPECT_EQ(qiv_rpc_set_method(context_, r.bytes, r.size), 0);
    EXPECT_NE(invoke(), nullptr);
    EXPECT_TRUE(server_->last.valid);
    EXPECT_EQ(server_->last.method, r.sent);
  }
}

// The setters keep the caller's pointers and copy no bytes: what is written to the buffers after
// the calls is what gets sent. The buffers must therefore stay valid until the invoke.
TEST_F(Api, MethodAndParamsAreReadAtInvoke) {
  char method[] = "ab";
  char params[] = "xyz";
  ready();
  ASSERT_EQ(qiv_rpc_set_method(context_, method, 2), 0);
  ASSERT_EQ(qiv_rpc_set_params(context_, params, 3), 0);
  std::memcpy(method, "cd", 2);
  std::memcpy(params, "uvw", 3);
  ASSERT_NE(invoke(), nullptr);
  EXPECT_EQ(server_->last.method, "cd");
  EXPECT_EQ(server_->last.params, "uvw");
}

TEST_F(Api, ParamsOfSize0AreSentEmpty) {
  ready();
  // A size of 0 counts as set when the pointer is not null, and none of the bytes behind it are
  // sent. A null pointer is refused even with size 0.
  ASSERT_EQ(qiv_rpc_set_params(context_, "unsent", 0), 0);
  void* result = invoke();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(read(result).invoke_error_code, 0u);
  EXPECT_TRUE(server_->last.valid);
  EXPECT_EQ(server_->last.params, "");
}

TEST_F(Api, InvokeNumberReachesTheServer) {
  ready();
  // The largest 32-bit number has ten digits, the most that one takes in decimal, and must not
  // come out negative or cut short.
  ASSERT_NE(invoke(4294967295u), nullptr);
  EXPECT_TRUE(server_->last.valid);
  EXPECT_EQ(server_->last.invoke_number, 4294967295u);
}

TEST_F(Api, InvokeRefusesNullContext) {
  EXPECT_EQ(qiv_rpc_invoke(nullptr, 7), nullptr);
  EXPECT_TRUE(standin::calls().empty());
}

// A frame's length is a 32-bit number: params that make the request longer
// get null before a section is made. Were they let through, the frame's
// length would wrap to a few bytes and the request written past its view.
TEST_F(Api, RequestLongerThanAFrameGivesNullAndNoSection) {
  // This is 16 bytes short of 4 GiB, so the 27-byte frame header alone takes the sum past 32 bits;
  // cut to 32 bits, the two would come to 11.
  constexpr unsigned int params_size = 0xFFFFFFF0u;
  // Zero pages that the host provides only where they are read.
  void* const params =
      mmap(nullptr, params_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(params, MAP_FAILED);
  ready();
  ASSERT_EQ(qiv_rpc_set_params(context_, static_cast<const char*>(params), params_size), 0);
  EXPECT_EQ(invoke(), nullptr);
  EXPECT_TRUE(standin::calls_of("CreateFileMappingW").empty());
  EXPECT_EQ(standin::section_count(), 0u);
  // No request was delivered, so the server has nothing valid on record.
  EXPECT_FALSE(server_->last.valid);
  // The context still holds this pointer, so no invoke may follow the unmapping.
  munmap(params, params_size);
}

// The size is written only when both codes allow data: it is 0 for a success without a result, but
// stays untouched after a failed invoke or a server error. In the latter case the data that the
// server sent is not handed out either.
TEST_F(Api, ResultAccessorsFollowTheCodes) {
  struct row {
    const char* label;
    std::function<void()> arrange;
    outcome expected;
  };
  // The expected values are the invoke code, server code, message, whether there is data, size and
  // data. ERROR_NOT_ENOUGH_MEMORY is 8, which is the number in the message.
  const row rows[] = {
      {"success with data", [] {}, {0, 0, "", true, 6, "result"}},
      {"success without data",
       [this] {
         server_->answer = fake_server::answer_with({{tlv_tag_error_code, be32(0)}});
       },
       {0, 0, "", false, 0, ""}},
      {"server error with data",
       [this] {
         server_->answer = fake_server::answer_with(
             {{tlv_tag_error_code, be32(7)}, {tlv_tag_result, "withheld"}});
       },
       {0, 7, "", false, untouched, ""}},
      {"failed invoke",
       [] { standin::fail("CreateFileMappingW", ERROR_NOT_ENOUGH_MEMORY); },
       {4, 1, "CreateFileMapping fail. error(8)", false, untouched, ""}},
      {"refused answer",
       [this] { server_->answer = fake_server::answer_with({}); },
       {1, 1, "Response TLV error_code tag not found.", false, untouched, ""}},
  };
  ready();
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    // Each row starts from the good answer, which arrange() may then replace. There is no
    // restart() between rows, so the failure that one row arranges must be used up by its own
    // invoke, or the next row would fail the same way.
    server_->answer =
        fake_server::answer_with({{tlv_tag_error_code, be32(0)}, {tlv_tag_result, "result"}});
    r.arrange();
    void* result = invoke();
    if (result == nullptr) {
      ADD_FAILURE() << "no result";
      continue;
    }
    EXPECT_EQ(read(result), r.expected);
  }
}

TEST_F(Api, ResultDataNeedsNoSizePointer) {
  ready();
  void* result = invoke();
  ASSERT_NE(result, nullptr);
  // Unlike the two code accessors, this one accepts a null output pointer; the caller then has to
  // know the length, here the 6 bytes of the word result.
  const char* data = qiv_rpc_get_result_data(result, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 6), "result");
}

TEST_F(Api, AccessorsRefuseNull) {
  ready();
  void* result = invoke();
  ASSERT_NE(result, nullptr);
  unsigned int out = untouched;
  EXPECT_EQ(qiv_rpc_get_invoke_error_code(nullptr, &out), -1);
  EXPECT_EQ(qiv_rpc_get_invoke_error_code(result, nullptr), -1);
  EXPECT_EQ(qiv_rpc_get_server_error_code(nullptr, &out), -1);
  EXPECT_EQ(qiv_rpc_get_server_error_code(result, nullptr), -1);
  // A refused call writes nothing, even where the output pointer is good.
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(qiv_rpc_get_invoke_error_msg(nullptr), nullptr);
  EXPECT_EQ(qiv_rpc_get_result_data(nullptr, &out), nullptr);
  EXPECT_EQ(out, untouched);
  // Freeing null must do nothing; the test passes by getting through these calls.
  qiv_rpc_free_invoke_result(nullptr);
  qiv_rpc_free_context(nullptr);
}

TEST_F(Api, ResultOutlivesItsContext) {
  ready();
  void* result = invoke();
  ASSERT_NE(result, nullptr);
  qiv_rpc_free_context(context_);
  // Keeps the fixture's destructor from freeing the context a second time.
  context_ = nullptr;
  // The parentheses keep the macro from taking the commas inside the braces as separators of its
  // own arguments.
  EXPECT_EQ(read(result), (outcome{0, 0, "", true, 6, "result"}));
}

}  // namespace

// The C functions of qrpc_server_c.h over the Win32 stand-in: what each
// refuses, and that a refusal changes nothing; whole invokes of the client's
// exchange answered by C handlers through qrpc_server_handle_invoke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/exchange.h"
#include "protocol/naming.h"
#include "qrpc_server_c.h"
#include "server/frames.h"
#include "server/standin_section.h"
#include "server_c.h"
#include "standin.h"
#include "win32/owners.h"

namespace {

// The two ids stay distinct so that the client's and the server's side of an invoke can be told
// apart. The direct invokes in CFunctions pass client_pid as the first argument of
// qrpc_server_handle_invoke, and exchange gives server_pid to the window that answers.
constexpr DWORD client_pid = 4242;
constexpr DWORD server_pid = 777;

// What a C handler of these tests does, given as its user pointer.
struct handler_case {
  // method and params are copies that run_case makes, gone once the handler returns. params_data
  // is the pointer the library itself passed, so a case that views the params has to use this one.
  std::function<void(const std::string& method, const std::string& params,
                     const unsigned char* params_data, qrpc_server_reply* reply)>
      answer;
  // Raised on entry to run_case, so a test can tell a handler that answered nothing from one that
  // was never reached.
  int calls = 0;
};

// The C handler that runs the handler_case that user points at.
void QRPC_SERVER_CALL run_case(void* user, const char* method, unsigned int method_size,
                               const unsigned char* params, unsigned int params_size,
                               qrpc_server_reply* reply) {
  // user must point at a handler_case that outlives every invoke it is registered for, since
  // nothing here copies it.
  auto* c = static_cast<handler_case*>(user);
  ++c->calls;
  // Both strings are built from pointer and size, so NUL bytes inside a method or the params
  // survive.
  c->answer(std::string(method, method_size),
            std::string(reinterpret_cast<const char*>(params), params_size), params, reply);
}

// The outcome of one exchange of the client with a stand-in window whose
// procedure answers through qrpc_server_handle_invoke.
struct exchanged {
  std::uint32_t invoke_code = 0;
  std::uint32_t server_code = 0;
  std::string result;
};

// Runs one invoke of method with params from the client's exchange into a
// window that answers with h, options and buffer (both may be null), the
// client's minimum size min_size.
exchanged exchange(handler_case& h, const std::string& method, const std::string& params,
                   const qrpc_server_options* options, qrpc_server_buffer* buffer,
                   std::uint32_t min_size = 65536) {
  standin::reset();
  // The window procedure captures the parameters of this function by reference, so messages may
  // reach it only while exchange is running.
  const HWND window =
      standin::add_window(server_pid, [&](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message != QRPC_SERVER_INVOKE_MESSAGE) return 0;
        // The comparison turns the return code into the message result: 1 when the invoke was
        // taken, 0 for any refusal.
        return qrpc_server_handle_invoke(w, l, run_case, &h, options, buffer) == QRPC_SERVER_OK;
      });
  qrpc::response_part out;
  qrpc::invoke_settings settings;
  settings.target_window = window;
  // The settings borrow the bytes of params, which the caller's string keeps alive until
  // rpc_exchange has returned.
  settings.params = params.data();
  settings.params_size = static_cast<std::uint32_t>(params.size());
  settings.timeout = 1000;
  settings.min_size = min_size;
  exchanged e;
  // Two codes come back. The return value is the client's own outcome, while server_error_code is
  // what the answering side put in its response.
  e.invoke_code = qrpc::rpc_exchange(settings, method, 1, out);
  e.server_code = out.server_error_code;
  e.result.assign(out.result_data.begin(), out.result_data.end());
  // Checked while out is still in scope, so a response that held on to a handle or a mapped view
  // would show here as well as a leak on the server's side.
  EXPECT_EQ(standin::open_handle_count(), 0u);
  EXPECT_EQ(standin::mapped_view_count(), 0u);
  return e;
}

// Bytes whose owner outlives every invoke.
const unsigned char static_table[] = {'t', 'a', 'b', 'l', 'e', 0, 0xff};

TEST(HandleInvoke, AnswersTheClientWithWhatTheHandlerSet) {
  // At 70000 bytes the result alone is larger than the 65536 bytes that its case asks for,
  // whatever the framing adds.
  const std::string big(70000, 'b');
  struct answer_case {
    const char* name;
    std::string method;
    std::string params;
    std::function<void(const std::string&, const std::string&, const unsigned char*,
                       qrpc_server_reply*)>
        answer;
    std::uint32_t min_size;
    std::uint32_t code;
    std::string result;
  };
  const std::vector<answer_case> cases = {
      {"nothing set: code 0, no result", "m", "p", [](auto&, auto&, auto, auto) {}, 65536, 0, ""},
      {"a copied result", "m", "p",
       [](auto&, const std::string& params, auto, qrpc_server_reply* reply) {
         // params is the temporary string of run_case, so the reply has to copy from it. A view
         // would point at freed memory by the time the response is written.
         EXPECT_EQ(qrpc_server_reply_set_result(reply, params.data(), 1), QRPC_SERVER_OK);
       },
       65536, 0, "p"},
      {"the params viewed, NUL bytes in the method", std::string("m\0x", 3), "viewed",
       [](const std::string& method, auto&, const unsigned char* data, qrpc_server_reply* reply) {
         // The explicit length 3 matters: built from the literal alone, the string would end at
         // the NUL and be just "m".
         EXPECT_EQ(method, std::string("m\0x", 3));
         EXPECT_EQ(qrpc_server_reply_view_result(reply, data, 6), QRPC_SERVER_OK);
       },
       65536, 0, "viewed"},
      {"empty params at a pointer all the same", "m", "",
       [](auto&, auto&, const unsigned char* data, qrpc_server_reply* reply) {
         // An empty request still gives a pointer that is not null, so a handler can pass it on
         // with size 0 without a special case.
         EXPECT_NE(data, nullptr);
         EXPECT_EQ(qrpc_server_reply_view_result(reply, data, 0), QRPC_SERVER_OK);
       },
       65536, 0, ""},
      {"a static table viewed", "m", "",
       [](auto&, auto&, auto, qrpc_server_reply* reply) {
         EXPECT_EQ(qrpc_server_reply_view_result(reply, static_table, sizeof static_table),
                   QRPC_SERVER_OK);
       },
       65536, 0, std::string("table\0\xff", 7)},
      {"a view replaces a copy, and a copy a view", "m", "abc",
       [](auto&, const std::string& params, const unsigned char* data, qrpc_server_reply* reply) {
         // The three calls leave different results, "copy", "abc" and "ab", so the expected "ab"
         // shows that the last call won and that nothing of the earlier ones was appended.
         EXPECT_EQ(qrpc_server_reply_set_result(reply, "copy", 4), QRPC_SERVER_OK);
         EXPECT_EQ(qrpc_server_reply_view_result(reply, data, 3), QRPC_SERVER_OK);
         EXPECT_EQ(qrpc_server_reply_set_result(reply, params.data(), 2), QRPC_SERVER_OK);
       },
       65536, 0, "ab"},
      {"the handler's code", "m", "p",
       [](auto&, auto&, auto, qrpc_server_reply* reply) {
         // 0xFFFFFEFF is the highest code below the reserved range, which starts at 0xFFFFFF00, so
         // it must reach the client unchanged.
         EXPECT_EQ(qrpc_server_reply_set_error(reply, 0xFFFFFEFF), QRPC_SERVER_OK);
       },
       65536, 0xFFFFFEFF, ""},
      {"out of memory, as the library answers it", "m", "p",
       [](auto&, auto&, auto, qrpc_server_reply* reply) {
         EXPECT_EQ(qrpc_server_reply_set_error(reply, QRPC_SERVER_HANDLER_FAILED), QRPC_SERVER_OK);
       },
       65536, QRPC_SERVER_HANDLER_FAILED, ""},
      {"a result too large for the section", "m", "",
       [&big](auto&, auto&, auto, qrpc_server_reply* reply) {
         // Setting the result succeeds although it can't fit. The size is judged only when the
         // response is written, so the handler isn't told and the client gets the code with an
         // empty result.
         EXPECT_EQ(qrpc_server_reply_set_result(reply, big.data(), 70000), QRPC_SERVER_OK);
       },
       65536, QRPC_SERVER_RESULT_TOO_LARGE, ""},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Through memory of the invoke's own, and through a kept buffer.
    qrpc_server_buffer* buffer = nullptr;
    ASSERT_EQ(qrpc_server_buffer_new(&buffer), QRPC_SERVER_OK);
    // Each case runs twice, first with a null buffer and then with the kept one, and both runs
    // must give the same answer. The handler_case is new in each run, so one call is expected each
    // time.
    for (qrpc_server_buffer* b : {static_cast<qrpc_server_buffer*>(nullptr), buffer}) {
      handler_case h;
      std::string seen_params;
      h.answer = [&](const std::string& method, const std::string& params,
                     const unsigned char* data, qrpc_server_reply* reply) {
        seen_params = params;
        c.answer(method, params, data, reply);
      };
      const exchanged e = exchange(h, c.method, c.params, nullptr, b, c.min_size);
      EXPECT_EQ(h.calls, 1);
      EXPECT_EQ(seen_params, c.params);
      // The client's outcome is 0 even where the server's code is not: an error from the handler,
      // or a result too large, is still a completed exchange.
      EXPECT_EQ(e.invoke_code, 0u);
      EXPECT_EQ(e.server_code, c.code);
      EXPECT_EQ(e.result, c.result);
    }
    qrpc_server_buffer_free(buffer);
  }
}

TEST(HandleInvoke, TakesItsOptions) {
  // With 50 bytes of params the request frame comes to 27 + 5 + 1 + 5 + 50 = 88 bytes. The last
  // two cases therefore allow 88, which just passes, and 87, which is one byte short.
  const std::string params(50, 'p');
  // The request frame: the header, the method item of "m", the params item.
  const auto frame = static_cast<unsigned int>(27 + 5 + 1 + 5 + params.size());
  // Past the request frame, within the client's section of 65536 bytes.
  const std::string result(1000, 'r');
  // calls separates the two failures: a response that doesn't fit is found after the handler ran,
  // an oversized request before it.
  struct options_case {
    const char* name;
    qrpc_server_options options;
    std::uint32_t code;
    int calls;
  };
  // In each options pair the first number is the client's minimum size and the second the largest
  // request size, with 0 choosing the default. With 128 the 88 byte request still fits and the
  // 1000 byte result doesn't, so the answer is refused by the option although the section itself
  // has room.
  const options_case cases[] = {
      {"zeros: the defaults", {0, 0}, 0, 1},
      {"a client minimum size of 128, below the response",
       {128, 0},
       QRPC_SERVER_RESULT_TOO_LARGE,
       1},
      {"a request at the largest size", {0, frame}, 0, 1},
      {"a request past the largest size, unread", {0, frame - 1}, QRPC_SERVER_BAD_REQUEST, 0},
  };
  for (const options_case& c : cases) {
    SCOPED_TRACE(c.name);
    handler_case h;
    h.answer = [&](auto&, auto&, auto, qrpc_server_reply* reply) {
      EXPECT_EQ(qrpc_server_reply_set_result(reply, result.data(), 1000), QRPC_SERVER_OK);
    };
    const exchanged e = exchange(h, "m", params, &c.options, nullptr);
    EXPECT_EQ(h.calls, c.calls);
    EXPECT_EQ(e.server_code, c.code);
    EXPECT_EQ(e.result, c.code == 0 ? result : std::string());
  }
}

TEST(Reply, RefusesBadAnswersAndKeepsWhatWasSet) {
  handler_case h;
  h.answer = [](auto&, auto&, auto, qrpc_server_reply* reply) {
    // A handler may give this code itself. The 5 that follows replaces it, and is the code that
    // must survive the refusals.
    EXPECT_EQ(qrpc_server_reply_set_error(reply, QRPC_SERVER_UNKNOWN_METHOD), QRPC_SERVER_OK);
    EXPECT_EQ(qrpc_server_reply_set_error(reply, 5), QRPC_SERVER_OK);
    EXPECT_EQ(qrpc_server_reply_set_result(reply, "kept", 4), QRPC_SERVER_OK);
    // The calls run in order while this array is being initialised, so every refusal has been made
    // before the first one is checked.
    const struct {
      const char* name;
      int code;
      int expected;
    } refusals[] = {
        {"the first reserved code", qrpc_server_reply_set_error(reply, 0xFFFFFF00),
         QRPC_SERVER_E_RESERVED_CODE},
        {"the last reserved code", qrpc_server_reply_set_error(reply, 0xFFFFFFFF),
         QRPC_SERVER_E_RESERVED_CODE},
        {"the result too large", qrpc_server_reply_set_error(reply, QRPC_SERVER_RESULT_TOO_LARGE),
         QRPC_SERVER_E_RESERVED_CODE},
        {"a bad request", qrpc_server_reply_set_error(reply, QRPC_SERVER_BAD_REQUEST),
         QRPC_SERVER_E_RESERVED_CODE},
        {"the code past the handler's failure",
         qrpc_server_reply_set_error(reply, QRPC_SERVER_HANDLER_FAILED + 1),
         QRPC_SERVER_E_RESERVED_CODE},
        {"a copy of null", qrpc_server_reply_set_result(reply, nullptr, 0),
         QRPC_SERVER_E_BAD_ARGUMENT},
        {"a view of null", qrpc_server_reply_view_result(reply, nullptr, 1),
         QRPC_SERVER_E_BAD_ARGUMENT},
        {"a code for no reply", qrpc_server_reply_set_error(nullptr, 1), QRPC_SERVER_E_NULL_HANDLE},
        {"a copy for no reply", qrpc_server_reply_set_result(nullptr, "x", 1),
         QRPC_SERVER_E_NULL_HANDLE},
        {"a view for no reply", qrpc_server_reply_view_result(nullptr, "x", 1),
         QRPC_SERVER_E_NULL_HANDLE},
    };
    for (const auto& r : refusals) EXPECT_EQ(r.code, r.expected) << r.name;
  };
  const exchanged e = exchange(h, "m", "p", nullptr, nullptr);
  EXPECT_EQ(h.calls, 1);
  // The code and the result set before the refusals both arrive, which also shows that a result
  // travels along with a code other than 0.
  EXPECT_EQ(e.server_code, 5u);
  EXPECT_EQ(e.result, "kept");
}

// A handler that answers code 1: none of the refused calls below may reach it.
void QRPC_SERVER_CALL answer_one(void*, const char*, unsigned int, const unsigned char*,
                                 unsigned int, qrpc_server_reply* reply) {
  qrpc_server_reply_set_error(reply, 1);
}

TEST(CFunctions, RefuseBadArgumentsAndChangeNothing) {
  standin::reset();
  // A request that a valid call would answer, in its section.
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(client_pid, 1);
  // The key comes from client_pid and 1, the same pair the two invoke cases pass below, so those
  // calls name this very request and would answer it if they weren't refused.
  const qrpc::byte_vector frame = qrpc_server_test::request_of(key, "echo", "p");
  const qrpc_server_test::client_section section =
      qrpc_server_test::make_client_section(client_pid, server_pid);
  ASSERT_TRUE(section.handle);
  const standin::byte_span bytes = section.bytes;
  std::copy(frame.begin(), frame.end(), bytes.data);
  standin::set_current_process_id(server_pid);

  qrpc_server_methods* methods = nullptr;
  ASSERT_EQ(qrpc_server_methods_new(&methods), QRPC_SERVER_OK);
  // The table keeps the pointer to first and calls through it at the end of the test, so first has
  // to live until then.
  handler_case first;
  first.answer = [](auto&, auto&, auto, auto) {};
  ASSERT_EQ(qrpc_server_methods_add(methods, "echo", 4, run_case, &first), QRPC_SERVER_OK);
  // 127 is one below the smallest client minimum size accepted; TakesItsOptions shows 128 passing.
  const qrpc_server_options too_small = {127, 0};
  handler_case second;
  second.answer = [](auto&, auto&, auto, auto) {};
  // The calls are stored as functions and run one at a time in the loop, so the state can be
  // checked after each and a change is traced to the call that made it.
  const struct {
    const char* name;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"a buffer into no out", [] { return qrpc_server_buffer_new(nullptr); },
       QRPC_SERVER_E_BAD_ARGUMENT},
      {"a release of no buffer", [] { return qrpc_server_buffer_release(nullptr); },
       QRPC_SERVER_E_NULL_HANDLE},
      {"a table into no out", [] { return qrpc_server_methods_new(nullptr); },
       QRPC_SERVER_E_BAD_ARGUMENT},
      {"a method for no table",
       [] { return qrpc_server_methods_add(nullptr, "m", 1, answer_one, nullptr); },
       QRPC_SERVER_E_NULL_HANDLE},
      {"a method of no name",
       [&] { return qrpc_server_methods_add(methods, nullptr, 1, answer_one, nullptr); },
       QRPC_SERVER_E_BAD_ARGUMENT},
      {"a method of an empty name",
       [&] { return qrpc_server_methods_add(methods, "m", 0, answer_one, nullptr); },
       QRPC_SERVER_E_BAD_ARGUMENT},
      {"a method without handler",
       [&] { return qrpc_server_methods_add(methods, "m", 1, nullptr, nullptr); },
       QRPC_SERVER_E_BAD_ARGUMENT},
      {"a method that the table has",
       [&] { return qrpc_server_methods_add(methods, "echo", 4, run_case, &second); },
       QRPC_SERVER_E_DUPLICATE_METHOD},
      {"an invoke without handler",
       [] { return qrpc_server_handle_invoke(client_pid, 1, nullptr, nullptr, nullptr, nullptr); },
       QRPC_SERVER_E_BAD_ARGUMENT},
      {"an invoke with a client minimum size below 128",
       [&] {
         return qrpc_server_handle_invoke(client_pid, 1, answer_one, nullptr, &too_small, nullptr);
       },
       QRPC_SERVER_E_BAD_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
    // A response would overwrite the request in the section, so unchanged bytes mean that no
    // answer was written.
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.data)) << "the request was answered";
    ASSERT_EQ(methods->table.size(), 1u);
  }
  // The table still calls the first handler of "echo".
  qrpc::server::request r;
  // The table is asked directly, without a section or a window. One call on first and none on
  // second prove that the refused duplicate did not replace the handler.
  r.method = "echo";
  methods->table.answer(r);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  qrpc_server_methods_free(methods);
  // Null is ignored.
  qrpc_server_methods_free(nullptr);
  qrpc_server_buffer_free(nullptr);
}

TEST(ErrorText, NamesEveryCodeOnce) {
  // The pointer is used again after further calls, so the text it points at has to stay valid and
  // unchanged across them.
  const char* const unknown = qrpc_server_error_text(-1);
  EXPECT_STREQ(unknown, "unknown return code");
  EXPECT_STREQ(qrpc_server_error_text(QRPC_SERVER_E_ENDED + 1), unknown);
  std::set<std::string> texts;
  // The loop relies on the return codes running without a gap from QRPC_SERVER_OK to
  // QRPC_SERVER_E_ENDED. A code added after the last one needs this bound and the check above
  // moved with it.
  for (int code = QRPC_SERVER_OK; code <= QRPC_SERVER_E_ENDED; ++code) {
    const std::string text = qrpc_server_error_text(code);
    EXPECT_NE(text, unknown) << code;
    EXPECT_TRUE(texts.insert(text).second) << "code " << code << " shares its text: " << text;
  }
}

}  // namespace

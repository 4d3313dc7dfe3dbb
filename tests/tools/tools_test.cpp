// qrpc-call and qrpc-demo-server as a person runs them: one demo server for
// the whole program, qrpc-call started once per case, its exit status and
// both output streams compared whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "process.h"
#include "protocol/naming.h"
#include "qrpc_client.h"
#include "utf.h"
#include "window_number.h"

namespace {

using qrpc_tools::to_utf16;
using qrpc_tools::to_utf8;
using qrpc_tools_test::outcome;
using qrpc_tools_test::run;
using qrpc_tools_test::running_child;
using qrpc_tools_test::windows_path;

// The paths of both programs come in as the QRPC_CALL_EXE and QRPC_DEMO_SERVER_EXE macros, which
// are defined outside this source, so the build has to supply them.
const std::wstring qrpc_call_exe = windows_path(QRPC_CALL_EXE);
const std::wstring demo_server_exe = windows_path(QRPC_DEMO_SERVER_EXE);

// Compared with standard error in the cases below. The codes go there and the result goes to
// standard output, so a result can be piped on without the report mixed in.
const std::string ok_report = "invoke error code: 0\nserver error code: 0\n";

// The line after a usage problem, in place of the whole usage.
const std::string help_hint = "Run qrpc-call --help for usage.\n";

// Returns the report of an invoke that the server answered with code.
std::string server_error_report(const std::string& code) {
  // code is text and not a number because the report can add a note to a code, as in "4294967043
  // (0xFFFFFF03: unknown method)".
  return "invoke error code: 0\nserver error code: " + code + "\n";
}

// Returns a path for a scratch file of this test program, named after name.
std::string scratch_path(const std::string& name) {
  // GetTempPathW ends the path with a backslash, so the file name can follow directly. The process
  // id keeps two test programs running at once from using the same file.
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return to_utf8(dir) + "qrpc_tools_test_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// Returns the bytes of the file at path (empty when it cannot be read).
std::string file_bytes(const std::string& path) {
  // Binary mode keeps \r\n and 0x1A as they are in the file. A missing file and an empty one look
  // alike here, so a caller has to expect some bytes to tell them apart.
  std::ifstream in(to_utf16(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes to the file at path.
void write_file(const std::string& path, const std::string& bytes) {
  // Any older file at path is cut to nothing first. The stream closes on return, so the bytes have
  // left its buffer before a caller starts qrpc-call on the file.
  std::ofstream out(to_utf16(path).c_str(), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a demo server's first line announces.
struct announcement {
  // 0 means that no window has been announced; TearDown relies on this to decide whether there is
  // a window to send quit to.
  unsigned long long hwnd = 0;
  // The same handle as hwnd, read from the line's second, hexadecimal field. It is kept apart so
  // that FirstLineGivesWindowAndProcess can compare the two.
  unsigned long long hwnd_hex = 0;
  unsigned long pid = 0;
};

// Reads the first line of server into a; false when it is not an announcement.
bool read_announcement(running_child& server, announcement& a) {
  std::string line;
  if (!server.read_line(line)) return false;
  // Catches anything after the process id. "window 26 0x1a process 8" fills three fields and gives
  // 3, while "window 26 0x1a process 8x" also fills rest and gives 4, so the line is refused. A
  // line end left in line would count as such a character too.
  char rest = 0;
  return std::sscanf(line.c_str(), "window %llu 0x%llx process %lu%c", &a.hwnd, &a.hwnd_hex, &a.pid,
                     &rest) == 3;
}

// The demo server that the cases call, started once with a class and title of
// this test program's own.
class demo_server_environment : public testing::Environment {
 public:
  // Starts the server and reads its announcement.
  void SetUp() override {
    // The process id in the class name keeps lookups by class or title from finding the demo
    // server of another test run on the same desktop.
    class_name = "qrpc-tools-test-" + std::to_string(GetCurrentProcessId());
    // The title must differ from the class name: the case class_and_title_not_found asks for a
    // window titled with the class name and expects none.
    title = class_name + "-title";
    // Stored before the first check, because a failed ASSERT leaves SetUp at once and TearDown
    // still has to find the server to stop it.
    server = new running_child(demo_server_exe, {"--class", class_name, "--title", title});
    // A fatal failure here makes GoogleTest skip the tests, but it still calls TearDown.
    ASSERT_TRUE(server->started());
    ASSERT_TRUE(read_announcement(*server, window));
  }

  // Stops the server and checks that it ended cleanly.
  void TearDown() override {
    if (server == nullptr) return;
    // Ended by its own quit method when it still runs; ended by force otherwise.
    if (window.hwnd != 0) {
      // The outcome is not looked at: whether quit worked shows in the server's own end, checked
      // below. The handle is written out directly, so no placeholder has to be expanded.
      run(qrpc_call_exe,
          {"--hwnd", std::to_string(window.hwnd), "--method", "quit", "--params", ""});
    }
    // code already starts at the value expected of a good end, so the check of wait's result is
    // what catches a server that did not stop.
    DWORD code = 0;
    EXPECT_TRUE(server->wait(10000, code));
    EXPECT_EQ(code, 0u);
    delete server;
  }

  // Static because the tests and expand_text have no pointer to the environment object, which
  // GoogleTest holds. The values are good from the end of SetUp to TearDown.
  static running_child* server;
  static announcement window;
  static std::string class_name;
  static std::string title;
};

running_child* demo_server_environment::server = nullptr;
announcement demo_server_environment::window;
std::string demo_server_environment::class_name;
std::string demo_server_environment::title;

// The initializer is what matters: it registers the environment before main runs, and so before
// RUN_ALL_TESTS, which calls SetUp. GoogleTest takes ownership of the object, so nothing here
// deletes it.
testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new demo_server_environment);

// Returns text with {hwnd}, {hwnd_hex}, {class}, {title} and {pid} replaced
// by the shared demo server's.
std::string expand_text(std::string text) {
  // Must not be called before SetUp has run. This is why the case tables hold placeholders:
  // GoogleTest builds the parameters before it starts the environment, when the window is not
  // known yet.
  const announcement& w = demo_server_environment::window;
  // Room for the longest text, "0x" with 16 digits and the closing null, 19 characters. The digits
  // are upper case, so the hwnd_hex case also covers upper-case hex input.
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llX", w.hwnd);
  // The closing brace is part of each name, so "{hwnd}" does not match inside "{hwnd_hex}" and the
  // order of the rows makes no difference.
  const std::pair<std::string, std::string> fields[] = {
      {"{hwnd}", std::to_string(w.hwnd)},
      {"{hwnd_hex}", hex},
      {"{class}", demo_server_environment::class_name},
      {"{title}", demo_server_environment::title},
      {"{pid}", std::to_string(w.pid)},
  };
  // Each search starts again at the front of text, so a placeholder that occurs twice is replaced
  // twice. This ends only because no value contains its own placeholder; a value that did would
  // loop forever.
  for (const auto& field : fields) {
    std::size_t at;
    while ((at = text.find(field.first)) != std::string::npos) {
      text.replace(at, field.first.size(), field.second);
    }
  }
  return text;
}

// Returns args, each expanded by expand_text.
std::vector<std::string> expand(std::vector<std::string> args) {
  // args is a copy, so the placeholders in a case's own list stay in place.
  for (std::string& arg : args) arg = expand_text(arg);
  return args;
}

// Runs qrpc-call with args (placeholders expanded) and input on standard input.
outcome call(const std::vector<std::string>& args, const std::string& input = std::string()) {
  // Only the arguments are expanded; input reaches qrpc-call byte for byte. Tests that start
  // another program, or that need the process id of qrpc-call, use run directly.
  return run(qrpc_call_exe, expand(args), input);
}

// One run of qrpc-call and all that it must produce. Placeholders work in args but not in out or
// err, which are compared as written.
struct call_case {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters, digits and underscores, or GoogleTest refuses it.
  const char* name;
  std::vector<std::string> args;
  // A std::string and not a C string, so that a row can hold a null byte by giving the length, as
  // standard_input_size does.
  std::string input;
  DWORD exit_code;
  std::string out;
  std::string err;
};

// Shows a case by its name.
void PrintTo(const call_case& c, std::ostream* os) { *os << c.name; }

class QrpcCallInvoke : public testing::TestWithParam<call_case> {};

// Checks the exit status and both streams even after one of them differs, so a failing row shows
// everything that qrpc-call said.
TEST_P(QrpcCallInvoke, PrintsCodesAndResult) {
  const call_case& c = GetParam();
  const outcome o = call(c.args, c.input);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, c.exit_code);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
}

// The bytes that the hex_dump row sends as "000141ff"; the two must be changed together. The
// expected text comes from qrpc_call::hex_dump itself, so that row checks that --hex uses this
// format, not the format's details.
const std::vector<unsigned char> dump_bytes = {0x00, 0x01, 0x41, 0xFF};

// A text result gets a line end only when it is not empty and has none: "hello" prints "hello\n",
// "line\n" stays as it is and "" prints nothing. Exit status 2 marks an error code from the
// server. fail passes on codes up to 4294967039 (0xFFFFFEFF); from 4294967040 (0xFFFFFF00) on it
// answers 1 instead. In standard_input_size the literal is split because "\x1ab" would be read as
// one escape, and the length 6 keeps the null byte inside the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, QrpcCallInvoke,
    testing::Values(
        call_case{"hwnd_decimal",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params", "hello"},
                  "",
                  0,
                  "hello\n",
                  ok_report},
        call_case{"hwnd_hex",
                  {"--hwnd", "{hwnd_hex}", "--method", "echo", "--params", "hello"},
                  "",
                  0,
                  "hello\n",
                  ok_report},
        call_case{"class",
                  {"--class", "{class}", "--method", "echo", "--params", "c"},
                  "",
                  0,
                  "c\n",
                  ok_report},
        call_case{"title",
                  {"--title", "{title}", "--method", "echo", "--params", "t"},
                  "",
                  0,
                  "t\n",
                  ok_report},
        call_case{
            "class_and_title",
            {"--title", "{title}", "--class", "{class}", "--method", "echo", "--params", "ct"},
            "",
            0,
            "ct\n",
            ok_report},
        call_case{"upper",
                  {"--hwnd", "{hwnd}", "--method", "upper", "--params", "Hello, world 42"},
                  "",
                  0,
                  "HELLO, WORLD 42\n",
                  ok_report},
        call_case{"text_keeps_its_line_end",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params", "line\n"},
                  "",
                  0,
                  "line\n",
                  ok_report},
        call_case{"utf8_params",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params", "h\xc3\xa9llo \xe2\x82\xac"},
                  "",
                  0,
                  "h\xc3\xa9llo \xe2\x82\xac\n",
                  ok_report},
        call_case{"empty_params",
                  {"--hwnd", "{hwnd}", "--method", "size", "--params", ""},
                  "",
                  0,
                  "0\n",
                  ok_report},
        call_case{"empty_result",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params", ""},
                  "",
                  0,
                  "",
                  ok_report},
        call_case{"params_hex",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params-hex", "68 69 21"},
                  "",
                  0,
                  "hi!\n",
                  ok_report},
        call_case{"hex_dump",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params-hex", "000141ff", "--hex"},
                  "",
                  0,
                  qrpc_call::hex_dump(dump_bytes.data(), dump_bytes.size()),
                  ok_report},
        call_case{"standard_input",
                  {"--hwnd", "{hwnd}", "--method", "upper"},
                  "from stdin",
                  0,
                  "FROM STDIN\n",
                  ok_report},
        call_case{"params_file_dash_is_standard_input",
                  {"--hwnd", "{hwnd}", "--method", "upper", "--params-file", "-"},
                  "asked for",
                  0,
                  "ASKED FOR\n",
                  ok_report},
        call_case{"standard_input_size",
                  {"--hwnd", "{hwnd}", "--method", "size"},
                  std::string("a\r\n\0\x1a"
                              "b",
                              6),
                  0,
                  "6\n",
                  ok_report},
        call_case{"sleep_within_timeout",
                  {"--hwnd", "{hwnd}", "--method", "sleep", "--params", "20", "--timeout", "20000"},
                  "",
                  0,
                  "20\n",
                  ok_report},
        call_case{"timeout_hex",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params", "x", "--timeout", "0x4E20"},
                  "",
                  0,
                  "x\n",
                  ok_report},
        call_case{"timeout_zero_waits",
                  {"--hwnd", "{hwnd}", "--method", "sleep", "--params", "50", "--timeout", "0"},
                  "",
                  0,
                  "50\n",
                  ok_report},
        call_case{"min_size_least",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params", "small section",
                   "--min-size", "128"},
                  "",
                  0,
                  "small section\n",
                  ok_report},
        call_case{
            "min_size_large",
            {"--hwnd", "{hwnd}", "--method", "size", "--params", "abc", "--min-size", "0x100000"},
            "",
            0,
            "3\n",
            ok_report},
        call_case{"invoke_number",
                  {"--hwnd", "{hwnd}", "--method", "echo", "--params", "n", "--invoke-number",
                   "4294967295"},
                  "",
                  0,
                  "n\n",
                  ok_report},
        call_case{"server_error",
                  {"--hwnd", "{hwnd}", "--method", "fail", "--params", "7"},
                  "",
                  2,
                  "",
                  server_error_report("7")},
        call_case{"server_error_largest",
                  {"--hwnd", "{hwnd}", "--method", "fail", "--params", "4294967039"},
                  "",
                  2,
                  "",
                  server_error_report("4294967039")},
        call_case{"fail_refuses_the_first_reserved_code",
                  {"--hwnd", "{hwnd}", "--method", "fail", "--params", "4294967040"},
                  "",
                  2,
                  "",
                  server_error_report("1")},
        call_case{"fail_refuses_the_last_reserved_code",
                  {"--hwnd", "{hwnd}", "--method", "fail", "--params", "4294967295"},
                  "",
                  2,
                  "",
                  server_error_report("1")},
        call_case{"sleep_refuses_past_a_minute",
                  {"--hwnd", "{hwnd}", "--method", "sleep", "--params", "60001"},
                  "",
                  2,
                  "",
                  server_error_report("1")},
        call_case{"sleep_refuses_the_largest_number",
                  {"--hwnd", "{hwnd}", "--method", "sleep", "--params", "4294967295", "--timeout",
                   "20000"},
                  "",
                  2,
                  "",
                  server_error_report("1")},
        call_case{"fail_zero_is_success",
                  {"--hwnd", "{hwnd}", "--method", "fail", "--params", "0"},
                  "",
                  0,
                  "",
                  ok_report},
        call_case{"fail_bad_number",
                  {"--hwnd", "{hwnd}", "--method", "fail", "--params", "seven"},
                  "",
                  2,
                  "",
                  server_error_report("1")},
        call_case{"sleep_bad_number",
                  {"--hwnd", "{hwnd}", "--method", "sleep", "--params", "-5"},
                  "",
                  2,
                  "",
                  server_error_report("1")},
        call_case{"unknown_method",
                  {"--hwnd", "{hwnd}", "--method", "nosuch", "--params", ""},
                  "",
                  2,
                  "",
                  server_error_report("4294967043 (0xFFFFFF03: unknown method)")},
        call_case{"method_bytes_exact",
                  {"--hwnd", "{hwnd}", "--method", "ECHO", "--params", "x"},
                  "",
                  2,
                  "",
                  server_error_report("4294967043 (0xFFFFFF03: unknown method)")}),
    [](const testing::TestParamInfo<call_case>& info) { return std::string(info.param.name); });

// A command line that qrpc-call must refuse. Unlike the texts of a call_case, problem may hold
// placeholders, because messages such as the one for a class that is not found repeat the
// argument.
struct usage_case {
  const char* name;
  std::vector<std::string> args;
  // The message without the "qrpc-call: " before it and the line end after it; the test adds both,
  // and then help_hint.
  std::string problem;
};

// Shows a case by its name.
void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

class QrpcCallUsage : public testing::TestWithParam<usage_case> {};

// Standard output must stay empty, so a script that reads the result never takes a usage message
// for one.
TEST_P(QrpcCallUsage, ReportsTheProblemAndWhereTheHelpIs) {
  const usage_case& c = GetParam();
  const outcome o = call(c.args);
  EXPECT_EQ(o.exit_code, static_cast<DWORD>(qrpc_call::exit_usage));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qrpc-call: " + expand_text(c.problem) + "\n" + help_hint);
}

// Where two options clash, the message names them in the order given: --title before --hwnd gives
// "--title and --hwnd". Numbers are tried just past their limits: 4294967296 is 2 to the power 32,
// one more than 32 bits hold, and 127 is one below the size that min_size_least accepts. "0x" is a
// prefix without digits. A window or params file that cannot be found counts as a usage problem
// too, with the same exit status.
INSTANTIATE_TEST_SUITE_P(
    Cases, QrpcCallUsage,
    testing::Values(
        usage_case{"no_arguments", {}, "no window: give --hwnd, or --class and/or --title"},
        usage_case{"unknown_option",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--frob"},
                   "unknown option --frob"},
        usage_case{"unknown_short_option", {"-x"}, "unknown option -x"},
        usage_case{"unexpected_argument", {"--hwnd", "{hwnd}", "echo"}, "unexpected argument echo"},
        usage_case{"missing_value_hwnd", {"--method", "echo", "--hwnd"}, "--hwnd needs a value"},
        usage_case{"missing_value_class", {"--class"}, "--class needs a value"},
        usage_case{"missing_value_title", {"--title"}, "--title needs a value"},
        usage_case{
            "missing_value_method", {"--hwnd", "{hwnd}", "--method"}, "--method needs a value"},
        usage_case{"missing_value_params", {"--params"}, "--params needs a value"},
        usage_case{"missing_value_params_hex", {"--params-hex"}, "--params-hex needs a value"},
        usage_case{"missing_value_params_file", {"--params-file"}, "--params-file needs a value"},
        usage_case{"missing_value_timeout", {"--timeout"}, "--timeout needs a value"},
        usage_case{"missing_value_min_size", {"--min-size"}, "--min-size needs a value"},
        usage_case{
            "missing_value_invoke_number", {"--invoke-number"}, "--invoke-number needs a value"},
        usage_case{"missing_value_out", {"--out"}, "--out needs a value"},
        usage_case{
            "bad_hwnd", {"--hwnd", "zz", "--method", "echo"}, "--hwnd: not a number in range: zz"},
        usage_case{"bad_hwnd_hex",
                   {"--hwnd", "0x", "--method", "echo"},
                   "--hwnd: not a number in range: 0x"},
        usage_case{"hwnd_too_large",
                   {"--hwnd", "0x100000000", "--method", "echo"},
                   "--hwnd: not a number in range: 0x100000000"},
        usage_case{"hwnd_zero", {"--hwnd", "0", "--method", "echo"}, "--hwnd: 0 is no window"},
        usage_case{"bad_timeout",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--timeout", "abc"},
                   "--timeout: not a number in range: abc"},
        usage_case{"negative_timeout",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--timeout", "-1"},
                   "--timeout: not a number in range: -1"},
        usage_case{"timeout_too_large",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--timeout", "4294967296"},
                   "--timeout: not a number in range: 4294967296"},
        usage_case{"bad_min_size",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--min-size", "1k"},
                   "--min-size: not a number in range: 1k"},
        usage_case{"min_size_too_small",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--min-size", "127"},
                   "--min-size: below the least size 128: 127"},
        usage_case{"bad_invoke_number",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--invoke-number", "1.5"},
                   "--invoke-number: not a number in range: 1.5"},
        usage_case{"odd_params_hex",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--params-hex", "abc"},
                   "--params-hex: not hex bytes: abc"},
        usage_case{"bad_params_hex",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--params-hex", "zz"},
                   "--params-hex: not hex bytes: zz"},
        usage_case{"params_and_params_hex",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--params", "a", "--params-hex", "61"},
                   "--params and --params-hex both give the params"},
        usage_case{"params_and_params_file",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--params", "a", "--params-file", "f"},
                   "--params and --params-file both give the params"},
        usage_case{
            "params_hex_and_params_file",
            {"--hwnd", "{hwnd}", "--method", "echo", "--params-file", "f", "--params-hex", "61"},
            "--params-file and --params-hex both give the params"},
        usage_case{"hwnd_and_class",
                   {"--hwnd", "{hwnd}", "--class", "{class}", "--method", "echo"},
                   "--hwnd and --class both name the window"},
        usage_case{"title_and_hwnd",
                   {"--title", "{title}", "--hwnd", "{hwnd}", "--method", "echo"},
                   "--title and --hwnd both name the window"},
        usage_case{"hex_and_out",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--hex", "--out", "o"},
                   "--hex and --out both choose the output"},
        usage_case{"option_twice",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--method", "upper"},
                   "--method given twice"},
        usage_case{"class_twice",
                   {"--class", "a", "--class", "b", "--method", "echo"},
                   "--class given twice"},
        usage_case{"flag_twice",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--hex", "--hex"},
                   "--hex given twice"},
        usage_case{"no_window",
                   {"--method", "echo", "--params", ""},
                   "no window: give --hwnd, or --class and/or --title"},
        usage_case{"no_method", {"--hwnd", "{hwnd}", "--params", ""}, "no method: give --method"},
        usage_case{"empty_method",
                   {"--hwnd", "{hwnd}", "--method", ""},
                   "--method: the method must not be empty"},
        usage_case{"empty_out",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--out", ""},
                   "--out: the path must not be empty"},
        usage_case{"missing_params_file",
                   {"--hwnd", "{hwnd}", "--method", "echo", "--params-file", "Z:\\no\\such\\file"},
                   "--params-file: cannot read Z:\\no\\such\\file"},
        usage_case{"class_not_found",
                   {"--class", "{class}-none", "--method", "echo", "--params", ""},
                   "no window of class \"{class}-none\""},
        usage_case{"title_not_found",
                   {"--title", "{title}-none", "--method", "echo", "--params", ""},
                   "no window with title \"{title}-none\""},
        usage_case{"class_and_title_not_found",
                   {"--class", "{class}", "--title", "{class}", "--method", "echo", "--params", ""},
                   "no window of class \"{class}\" and with title \"{class}\""}),
    [](const testing::TestParamInfo<usage_case>& info) { return std::string(info.param.name); });

// The help flag stands alone here, so it has to work without a window or a method, whose absence
// is a usage problem otherwise.
TEST(QrpcCall, HelpPrintsTheUsage) {
  for (const char* flag : {"--help", "-h"}) {
    const outcome o = call({flag});
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.out, qrpc_call::usage());
    EXPECT_EQ(o.err, "");
  }
}

// Both programs print their name and the header's version, then the same
// fingerprint line of 16 lower-case hex digits, and nothing else.
TEST(Tools, VersionPrintsTheNameTheVersionAndTheSettingsFingerprint) {
  const std::string fingerprint_line = "settings fingerprint ";
  // Holds the digits and line end from the first program in the loop, as the reference for the
  // second.
  std::string fingerprint;
  for (const auto& program : {std::make_pair(std::string("qrpc-call"), qrpc_call_exe),
                              std::make_pair(std::string("qrpc-demo-server"), demo_server_exe)}) {
    const outcome o = run(program.second, {"--version"});
    EXPECT_EQ(o.exit_code, 0u) << program.first;
    EXPECT_EQ(o.err, "") << program.first;
    const std::string first = program.first + " " + QRPC_CLIENT_VERSION_STRING + "\n";
    // rfind with position 0 can match only at the front, so 0 means that the output starts with
    // this text. It is an ASSERT because substr below throws when the output is shorter than the
    // offset.
    ASSERT_EQ(o.out.rfind(first + fingerprint_line, 0), 0u) << o.out;
    const std::string rest = o.out.substr(first.size() + fingerprint_line.size());
    // 16 digits and the line end; anything printed after them makes rest longer.
    ASSERT_EQ(rest.size(), 17u) << o.out;
    EXPECT_EQ(rest.back(), '\n');
    // The first character that is not a lower-case hex digit must be the one at index 16, the line
    // end, which proves that the 16 before it are all digits.
    EXPECT_EQ(rest.find_first_not_of("0123456789abcdef"), 16u) << o.out;
    // The first program is compared with itself and passes; the comparison has meaning from the
    // second on.
    if (fingerprint.empty()) fingerprint = rest;
    EXPECT_EQ(rest, fingerprint) << program.first;
  }
}

TEST(QrpcCall, ParamsFileAndOutKeepEveryByte) {
  // All 256 byte values, so a text-mode read or write anywhere on the way would show: it would
  // turn 0x0A into 0x0D 0x0A, or stop at 0x1A.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string in_path = scratch_path("all_bytes.in");
  const std::string out_path = scratch_path("all_bytes.out");
  write_file(in_path, all);
  const outcome o =
      call({"--hwnd", "{hwnd}", "--method", "echo", "--params-file", in_path, "--out", out_path});
  EXPECT_EQ(o.exit_code, 0u);
  // With --out the result goes to the file alone. The line that tells its size goes to standard
  // error, after the codes.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, ok_report + "result: 256 bytes written to " + out_path + "\n");
  EXPECT_EQ(file_bytes(out_path), all);
  DeleteFileW(to_utf16(in_path).c_str());
  DeleteFileW(to_utf16(out_path).c_str());
}

TEST(QrpcCall, StandardInputIsReadAsBytes) {
  // The 9 bytes include a null, so the length is given; without it the string would end after "b".
  // The literal is split because "\x1ad" would be read as a single escape.
  const std::string input(
      "a\r\nb\0c\x1a"
      "d\xff",
      9);
  const std::string out_path = scratch_path("stdin.out");
  // Without any of the params options qrpc-call takes the params from standard input. --out keeps
  // the added line end of text output away from the comparison.
  const outcome o = call({"--hwnd", "{hwnd}", "--method", "echo", "--out", out_path}, input);
  EXPECT_EQ(o.exit_code, 0u);
  EXPECT_EQ(file_bytes(out_path), input);
  DeleteFileW(to_utf16(out_path).c_str());
}

TEST(QrpcCall, LargeParamsGoInALargerSection) {
  const std::string in_path = scratch_path("large.in");
  // 300000 bytes are far more than the --min-size of 128 given below, so the call can work only if
  // the section grows with the params. The size method sends back the count that reached the
  // server.
  write_file(in_path, std::string(300000, 'q'));
  const outcome o =
      call({"--hwnd", "{hwnd}", "--method", "size", "--params-file", in_path, "--min-size", "128"});
  EXPECT_EQ(o.exit_code, 0u);
  EXPECT_EQ(o.out, "300000\n");
  EXPECT_EQ(o.err, ok_report);
  DeleteFileW(to_utf16(in_path).c_str());
}

// Makes the file at path size bytes long without writing a byte: under Wine
// it is sparse on the host's file system, and its bytes read as zeros.
void make_sparse_file(const std::string& path, std::uint64_t size) {
  // Opened without sharing, so the handle must be closed before qrpc-call can open the file.
  const HANDLE file = CreateFileW(to_utf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  // Moving the pointer past the end changes nothing by itself; SetEndOfFile then makes the file
  // end there. SetFilePointerEx takes a 64-bit offset, which sizes of 4 GiB and more need.
  const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  // Read before CloseHandle, which may replace the last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  // Checked only after the handle is closed, so a failure does not leave it open. An ASSERT leaves
  // just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(sized) << error;
}

// An invoke carries at most 4294967295 params bytes: the file one byte longer
// is refused by its size, before a byte of it is read.
TEST(QrpcCall, ParamsFileLongerThanAnInvokeCarriesIsRefused) {
  const std::string path = scratch_path("too_long.in");
  ASSERT_NO_FATAL_FAILURE(make_sparse_file(path, qrpc_call::max_invoke_bytes + 1));
  const outcome o = call({"--hwnd", "{hwnd}", "--method", "size", "--params-file", path});
  // Deleted straight after the run, before the checks, so that a file of this size does not stay
  // behind.
  DeleteFileW(to_utf16(path).c_str());
  EXPECT_EQ(o.exit_code, static_cast<DWORD>(qrpc_call::exit_usage));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qrpc-call: --params-file: " + path +
                       " has more than 4294967295 bytes, the most that an invoke carries (its "
                       "sizes are 32-bit numbers)\n" +
                       help_hint);
}

#if !defined(_WIN64)
// Three GiB of params fit an invoke but not a 32-bit process, which runs out
// of memory reading them.
TEST(QrpcCall, ParamsBeyondTheMemoryOfA32BitProcessAreAFailureOfTheTool) {
  const std::string path = scratch_path("beyond_memory.in");
  // 3221225472 bytes, below the limit of 4294967295, so the size check lets the file through and
  // reading it is what fails. The 64-bit type is needed because 3 << 30 does not fit an int.
  ASSERT_NO_FATAL_FAILURE(make_sparse_file(path, std::uint64_t{3} << 30));
  const outcome o = call({"--hwnd", "{hwnd}", "--method", "size", "--params-file", path});
  DeleteFileW(to_utf16(path).c_str());
  // Not a usage problem: the command line is right, so the exit status differs and no help hint
  // follows.
  EXPECT_EQ(o.exit_code, static_cast<DWORD>(qrpc_call::exit_internal));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qrpc-call: out of memory for the params\n");
}
#endif

TEST(QrpcCall, UnwritableOutIsAFailureOfTheTool) {
  const outcome o = call({"--hwnd", "{hwnd}", "--method", "echo", "--params", "x", "--out",
                          "Z:\\no\\such\\dir\\out.bin"});
  EXPECT_EQ(o.exit_code, static_cast<DWORD>(qrpc_call::exit_internal));
  // The codes come first because the invoke has already succeeded when the file is opened for
  // writing. The exit status still reports a failure, since the result is lost.
  EXPECT_EQ(o.err, ok_report + "qrpc-call: cannot write Z:\\no\\such\\dir\\out.bin\n");
}

TEST(QrpcCall, TimeoutEndsTheWaitWithInvokeError2) {
  // The tick count is unsigned, so the difference below stays right even if the counter wraps to 0
  // in between.
  const DWORD start = GetTickCount();
  const outcome o =
      call({"--hwnd", "{hwnd}", "--method", "sleep", "--params", "3000", "--timeout", "300"});
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(o.exit_code, static_cast<DWORD>(qrpc_call::exit_invoke_failed));
  EXPECT_EQ(o.out, "");
  // 1460 is the Windows error ERROR_TIMEOUT. Where an invoke fails, the server gave no code of its
  // own, and the report shows 1 in that place, here and in the tests for invoke errors 3 and 4.
  EXPECT_EQ(o.err,
            "invoke error code: 2\nserver error code: 1\nmessage: SendMessageTimeout fail. "
            "error(1460)\n");
  // The server sleeps for 3000 ms, so ending in less than 2500 ms shows that qrpc-call gave up by
  // its timeout and did not wait for the answer.
  EXPECT_LT(elapsed, 2500u);
  // The server is still sleeping: the next call waits for it, then succeeds.
  const outcome after = call({"--hwnd", "{hwnd}", "--method", "echo", "--params", "after"});
  EXPECT_EQ(after.exit_code, 0u);
  EXPECT_EQ(after.out, "after\n");
}

TEST(QrpcCall, GoneWindowIsAnInvokeFailure) {
  // A window is made and destroyed to get a handle that was real and is now gone. A made-up number
  // could happen to belong to some other window.
  const HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  DestroyWindow(window);
  const outcome o = call({"--hwnd", std::to_string(qrpc_tools::window_number(window)), "--method",
                          "echo", "--params", "x"});
  EXPECT_EQ(o.exit_code, static_cast<DWORD>(qrpc_call::exit_invoke_failed));
  EXPECT_EQ(o.out, "");
  // 1400 is the Windows error ERROR_INVALID_WINDOW_HANDLE. The failure comes from looking up the
  // window's process, before any message is sent.
  EXPECT_EQ(o.err,
            "invoke error code: 3\nserver error code: 1\nmessage: Failed to get server process "
            "ID. error(1400)\n");
}

TEST(QrpcCall, MissingDllIsAFailureOfTheTool) {
  const std::string alone = scratch_path("alone.exe");
  // The copy stands in the temporary directory without qrpc_client.dll next to it, and qrpc-call
  // looks for the library in its own directory. FALSE lets the copy replace an older file of that
  // name.
  ASSERT_TRUE(CopyFileW(qrpc_call_exe.c_str(), to_utf16(alone).c_str(), FALSE));
  // call would start the program at its usual place, so this uses run and expands the placeholders
  // itself.
  const outcome o =
      run(to_utf16(alone), expand({"--hwnd", "{hwnd}", "--method", "echo", "--params", ""}));
  EXPECT_EQ(o.exit_code, static_cast<DWORD>(qrpc_call::exit_internal));
  // Only the start is compared, which leaves the Windows error number after "error(" open.
  EXPECT_EQ(o.err.rfind(
                "qrpc-call: cannot load qrpc_client.dll from this program's directory: error(", 0),
            0u)
      << o.err;
  DeleteFileW(to_utf16(alone).c_str());
}

// Each row: the invoke number of a section made before qrpc-call starts, and
// the --invoke-number that qrpc-call is given (empty: none).
struct number_case {
  // The number in the name of the section that the test holds while qrpc-call runs.
  std::uint32_t taken;
  // Null leaves the option out; an empty string would be passed on as a value.
  const char* given;
  // True when qrpc-call ends up with the number in taken. Its default is 1, so a missing option
  // collides with 1 and not with 2.
  bool collides;
};

TEST(QrpcCall, InvokeNumberNamesTheSection) {
  // 0x4D is 4 * 16 + 13 = 77, so the third row must collide just as the second does: the number
  // counts, not how it is written.
  const number_case cases[] = {
      {1, nullptr, true}, {77, "77", true},    {77, "0x4D", true},
      {77, "78", false},  {2, nullptr, false},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.taken) + " " + (c.given ? c.given : "(default)"));
    std::vector<std::string> args = {"--hwnd", "{hwnd}", "--method", "echo", "--params", "n"};
    if (c.given != nullptr) args.insert(args.end(), {"--invoke-number", c.given});
    HANDLE section = nullptr;
    // The section's name contains the process id of qrpc-call, which exists only once the process
    // has been created. So the section is made in this callback, which is given that id.
    const outcome o = run(qrpc_call_exe, expand(args), "", 60000, [&](DWORD pid) {
      // Built from the client's process id, the server's process id and the number. If one of them
      // differed, qrpc-call would use another name and never meet this section.
      const std::u16string name =
          qrpc::section_name(pid, demo_server_environment::window.pid, c.taken);
      // The handle stays open until run returns, because a section disappears with its last
      // handle; closed inside the callback, it would be gone before qrpc-call asked for the name.
      // The cast works because wchar_t has 16 bits on Windows.
      section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                   reinterpret_cast<const wchar_t*>(name.c_str()));
    });
    // Tells a callback that failed to make the section from a qrpc-call that failed to notice it.
    ASSERT_NE(section, nullptr);
    CloseHandle(section);
    if (c.collides) {
      EXPECT_EQ(o.exit_code, static_cast<DWORD>(qrpc_call::exit_invoke_failed));
      // 183 is ERROR_ALREADY_EXISTS. CreateFileMapping still returns a handle in that case, so
      // qrpc-call has to look at the error to refuse a section that someone else made.
      EXPECT_EQ(o.err,
                "invoke error code: 4\nserver error code: 1\nmessage: CreateFileMapping fail. "
                "error(183)\n");
    } else {
      EXPECT_EQ(o.exit_code, 0u);
      EXPECT_EQ(o.out, "n\n");
    }
  }
}

// Returns the message-only window of class and title that process pid owns, or null.
HWND owned_window(const wchar_t* class_name, const wchar_t* title, DWORD pid) {
  HWND window = nullptr;
  // Each search goes on after the window found last, and the null at the start means from the
  // beginning. HWND_MESSAGE is needed because message-only windows are not found among the
  // top-level ones.
  while ((window = FindWindowExW(HWND_MESSAGE, window, class_name, title)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Class and title alone do not settle it: another demo server with the default names has the
    // same ones.
    if (owner == pid) return window;
  }
  return nullptr;
}

TEST(DemoServer, FirstLineGivesWindowAndProcess) {
  const announcement& w = demo_server_environment::window;
  EXPECT_EQ(w.hwnd, w.hwnd_hex);
  // Compares the id that the server printed with the one known from starting it.
  // InvokeNumberNamesTheSection builds section names from the printed id.
  EXPECT_EQ(w.pid, demo_server_environment::server->pid());
  const HWND window = owned_window(to_utf16(demo_server_environment::class_name).c_str(),
                                   to_utf16(demo_server_environment::title).c_str(), w.pid);
  EXPECT_EQ(qrpc_tools::window_number(window), w.hwnd);
}

TEST(DemoServer, QuitAnswersThenStopsAndDefaultsNameTheWindow) {
  // A server of its own, since quit ends it; the shared one has to live on for the other tests.
  // Without options its class and title are both "qrpc-demo-server".
  running_child server(demo_server_exe, {});
  ASSERT_TRUE(server.started());
  announcement a;
  ASSERT_TRUE(read_announcement(server, a));
  // Looked up while the server still runs, for the check at the end that the window is gone. The
  // process id keeps out a server that somebody else has started with the default names.
  const HWND window = owned_window(L"qrpc-demo-server", L"qrpc-demo-server", server.pid());
  EXPECT_EQ(qrpc_tools::window_number(window), a.hwnd);
  const outcome o =
      run(qrpc_call_exe, {"--hwnd", std::to_string(a.hwnd), "--method", "quit", "--params", ""});
  EXPECT_EQ(o.exit_code, 0u);
  // The answer must arrive before the server stops, so quit cannot simply end the process inside
  // the call.
  EXPECT_EQ(o.out, "bye\n");
  // Starts at a value other than the expected one, so the check passes only when wait has stored
  // the real exit status.
  DWORD code = 1;
  ASSERT_TRUE(server.wait(10000, code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(IsWindow(window));
}

TEST(DemoServer, HelpListsOptionsAndMethods) {
  const outcome o = run(demo_server_exe, {"--help"});
  EXPECT_EQ(o.exit_code, 0u);
  EXPECT_EQ(o.out.rfind("Usage: qrpc-demo-server [--class NAME] [--title TEXT]\n", 0), 0u);
  // Besides the options and methods, the help has to give 4294967043, the code for an unknown
  // method, and 64, the exit status for a usage problem.
  for (const char* word : {"--class", "--title", "echo", "upper", "sleep", "fail", "size", "quit",
                           "4294967043", "64"}) {
    EXPECT_NE(o.out.find(word), std::string::npos) << word;
  }
}

// A command line that the demo server must refuse. No placeholders here: args and problem are used
// as written.
struct server_usage_case {
  const char* name;
  std::vector<std::string> args;
  std::string problem;
};

// Shows a case by its name.
void PrintTo(const server_usage_case& c, std::ostream* os) { *os << c.name; }

class DemoServerUsage : public testing::TestWithParam<server_usage_case> {};

TEST_P(DemoServerUsage, ReportsTheProblemAndUsage) {
  const server_usage_case& c = GetParam();
  // The expected usage text is taken from the program's own --help, so it need not be repeated
  // here. HelpListsOptionsAndMethods checks what it contains.
  const outcome help = run(demo_server_exe, {"--help"});
  const outcome o = run(demo_server_exe, c.args);
  EXPECT_EQ(o.exit_code, 64u);
  EXPECT_EQ(o.out, "");
  // The demo server prints its whole help after the problem, on standard error, where qrpc-call
  // prints just a one-line hint.
  EXPECT_EQ(o.err, "qrpc-demo-server: " + c.problem + "\n" + help.out);
}

// In missing_title the --class before it is complete, so the message must name the option that
// lacks its value and not the first one given.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoServerUsage,
    testing::Values(
        server_usage_case{"unknown_option", {"--port", "1"}, "unknown option --port"},
        server_usage_case{"unexpected_argument", {"echo"}, "unexpected argument echo"},
        server_usage_case{"missing_class", {"--class"}, "--class needs a value"},
        server_usage_case{"missing_title", {"--class", "c", "--title"}, "--title needs a value"},
        server_usage_case{"empty_class", {"--class", ""}, "--class: the value must not be empty"},
        server_usage_case{"class_twice", {"--class", "a", "--class", "b"}, "--class given twice"}),
    [](const testing::TestParamInfo<server_usage_case>& info) {
      return std::string(info.param.name);
    });

}  // namespace

// The pure part of qrpc-call: numbers, hex params, the hex dump, the mapping
// of options onto what a run does, and the names of the reserved server codes.
#include "arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "server_codes.h"

namespace {

using qrpc_call::options;
using qrpc_call::params_source;
using qrpc_call::parse_outcome;

// A row of the number table: max is the inclusive upper limit handed to the parser, and value
// counts only when ok is true. The 0 in the failing rows is filler that is never compared.
struct number_case {
  const char* text;
  std::uint64_t max;
  bool ok;
  std::uint64_t value;
};

// The limit itself is accepted and one more is refused: with max 255, "255" parses and "256"
// fails. The 23-digit row runs with the largest 64-bit limit, so it can fail only if the parser
// notices that the number itself overflows instead of letting it wrap. Signs, blanks, fractions
// and a bare "0x" are refused, while leading zeros are accepted.
TEST(QrpcCallArguments, ParseNumberReadsDecimalAndHexWithinRange) {
  const number_case cases[] = {
      {"0", 0xFFFFFFFF, true, 0},
      {"42", 0xFFFFFFFF, true, 42},
      {"007", 0xFFFFFFFF, true, 7},
      {"0x1F", 0xFFFFFFFF, true, 31},
      {"0X1f", 0xFFFFFFFF, true, 31},
      {"0x0", 0xFFFFFFFF, true, 0},
      {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"0xFFFFFFFF", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"4294967296", 0xFFFFFFFF, false, 0},
      {"0x100000000", 0xFFFFFFFF, false, 0},
      {"99999999999999999999999", 0xFFFFFFFFFFFFFFFF, false, 0},
      {"256", 255, false, 0},
      {"255", 255, true, 255},
      {"", 0xFFFFFFFF, false, 0},
      {"0x", 0xFFFFFFFF, false, 0},
      {"-1", 0xFFFFFFFF, false, 0},
      {"+1", 0xFFFFFFFF, false, 0},
      {" 1", 0xFFFFFFFF, false, 0},
      {"1 ", 0xFFFFFFFF, false, 0},
      {"1.5", 0xFFFFFFFF, false, 0},
      {"1a", 0xFFFFFFFF, false, 0},
      {"0x1g", 0xFFFFFFFF, false, 0},
      {"x10", 0xFFFFFFFF, false, 0},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.text);
    // 12345 is the value of no row, so it shows whether the parser wrote anything: a failed parse
    // must leave the caller's variable as it was.
    std::uint64_t value = 12345;
    EXPECT_EQ(qrpc_call::parse_number(c.text, c.max, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345u);
  }
}

// A row of the hex table; bytes is compared only when ok is true.
struct hex_case {
  const char* text;
  bool ok;
  std::vector<unsigned char> bytes;
};

// White space may stand even inside a pair: "6 869" drops the blank and pairs 68 and 69. An odd
// count of digits fails, and so do a 0x prefix and a comma. Empty text is a success that gives no
// bytes.
TEST(QrpcCallArguments, ParseHexReadsDigitPairsAndSkipsWhiteSpace) {
  const hex_case cases[] = {
      {"", true, {}},
      {"00", true, {0x00}},
      {"0aFF", true, {0x0A, 0xFF}},
      {"0a ff\t10\r\n", true, {0x0A, 0xFF, 0x10}},
      {"6 869", true, {0x68, 0x69}},
      {"0", false, {}},
      {"abc", false, {}},
      {"zz", false, {}},
      {"0x00", false, {}},
      {"00,01", false, {}},
  };
  for (const hex_case& c : cases) {
    SCOPED_TRACE(c.text);
    // The byte already in the vector checks both outcomes: success must replace it rather than
    // append to it, and failure must leave it there.
    std::vector<unsigned char> bytes = {0xEE};
    EXPECT_EQ(qrpc_call::parse_hex(c.text, bytes), c.ok);
    EXPECT_EQ(bytes, c.ok ? c.bytes : std::vector<unsigned char>{0xEE});
  }
}

// A line holds 16 bytes, with a wider gap after the eighth, and a short line is padded so that its
// text column stays aligned. Bytes outside printable ASCII show as dots. No input gives an empty
// string, without even a line end.
TEST(QrpcCallArguments, HexDumpShowsOffsetsBytesAndPrintables) {
  struct dump_case {
    // A std::string carries its length, so a row can hold a zero byte: the "hi" row passes 5
    // explicitly, as the literal would otherwise end at its third byte.
    std::string bytes;
    std::string dump;
  };
  const dump_case cases[] = {
      {"", ""},
      {"A", "00000000  41                                                |A|\n"},
      {std::string("hi\0\x7f\xff", 5),
       "00000000  68 69 00 7f ff                                    |hi...|\n"},
      {"0123456789abcdef",
       "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"},
      {"0123456789abcdefg",
       "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
       "00000010  67                                                |g|\n"},
  };
  for (const dump_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(
        qrpc_call::hex_dump(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
        c.dump);
  }
}

TEST(QrpcCallArguments, HexDumpCountsOffsetsPastOneLine) {
  // 0x1234 is 4660 bytes: 291 full lines, then 4 bytes at offset 0x1230.
  const std::vector<unsigned char> bytes(0x1234, 'x');
  const std::string dump = qrpc_call::hex_dump(bytes.data(), bytes.size());
  // The leading line end ties the offset to the start of a line. The two blanks after the fourth
  // 78 show that the data stops there, since a fifth byte would follow after one blank.
  EXPECT_NE(dump.find("\n00001230  78 78 78 78  "), std::string::npos);
  EXPECT_EQ(dump.find("00001240"), std::string::npos);
}

// Parses args, expecting a run.
options parsed(const std::vector<std::string>& args) {
  options out;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. After a failure the caller goes on with whatever the parser left in out.
  EXPECT_EQ(qrpc_call::parse_arguments(args, out, error), parse_outcome::run) << error;
  return out;
}

// The has_ flags, not the values, tell an option that was left out from one that was given. The
// invoke number is 1 when it is not named.
TEST(QrpcCallArguments, DefaultsLeaveTheClientDefaults) {
  const options o = parsed({"--hwnd", "0x10", "--method", "m"});
  EXPECT_EQ(o.hwnd, 0x10u);
  EXPECT_FALSE(o.has_class);
  EXPECT_FALSE(o.has_title);
  EXPECT_EQ(o.method, "m");
  EXPECT_EQ(o.source, params_source::default_input);
  EXPECT_FALSE(o.has_timeout);
  EXPECT_FALSE(o.has_min_size);
  EXPECT_EQ(o.invoke_number, 1u);
  EXPECT_FALSE(o.hex);
  EXPECT_TRUE(o.out_path.empty());
}

TEST(QrpcCallArguments, EachOptionLandsInItsField) {
  const options o = parsed({"--class", "C", "--title", "T", "--method", "m\xc3\xa9", "--params-hex",
                            "00ff", "--timeout", "0x10", "--min-size", "128", "--invoke-number",
                            "4294967295", "--out", "o.bin"});
  // A window named by class and title leaves the handle at zero.
  EXPECT_EQ(o.hwnd, 0u);
  EXPECT_TRUE(o.has_class);
  EXPECT_EQ(o.class_name, "C");
  EXPECT_TRUE(o.has_title);
  EXPECT_EQ(o.title, "T");
  // The two bytes of the UTF-8 letter come through unchanged.
  EXPECT_EQ(o.method, "m\xc3\xa9");
  EXPECT_EQ(o.source, params_source::hex);
  EXPECT_EQ(o.params, (std::vector<unsigned char>{0x00, 0xFF}));
  EXPECT_TRUE(o.has_timeout);
  EXPECT_EQ(o.timeout, 16u);
  EXPECT_TRUE(o.has_min_size);
  EXPECT_EQ(o.min_size, 128u);
  EXPECT_EQ(o.invoke_number, 0xFFFFFFFFu);
  EXPECT_EQ(o.out_path, "o.bin");
}

TEST(QrpcCallArguments, ParamsSourcesAndOutputForms) {
  // An empty value still counts as given: has_title is set, and empty --params selects the text
  // source instead of falling back to standard input.
  const options text = parsed({"--title", "", "--method", "m", "--params", "", "--hex"});
  EXPECT_TRUE(text.has_title);
  EXPECT_EQ(text.source, params_source::text);
  EXPECT_TRUE(text.params.empty());
  EXPECT_TRUE(text.hex);

  const options file = parsed({"--method", "m", "--class", "C", "--params-file", "p.bin"});
  EXPECT_EQ(file.source, params_source::file);
  EXPECT_EQ(file.params_file, "p.bin");

  const options words = parsed({"--hwnd", "7", "--method", "m", "--params", "a b"});
  EXPECT_EQ(words.params, (std::vector<unsigned char>{'a', ' ', 'b'}));

  // A dash asks for standard input explicitly. That is a different source from default_input, and
  // the two part ways on a console.
  const options dash = parsed({"--hwnd", "7", "--method", "m", "--params-file", "-"});
  EXPECT_EQ(dash.source, params_source::standard_input);
  // A file named "-" is still reachable by a path that names it otherwise.
  const options named_dash = parsed({"--hwnd", "7", "--method", "m", "--params-file", ".\\-"});
  EXPECT_EQ(named_dash.source, params_source::file);
  EXPECT_EQ(named_dash.params_file, ".\\-");
}

// A console is read only when asked: by default a read there would wait,
// without a word, for Ctrl+Z.
TEST(QrpcCallArguments, StandardInputIsReadWhenAskedOrWhenNotAConsole) {
  using qrpc_call::input_kind;
  struct input_case {
    params_source source;
    input_kind input;
    bool reads;
  };
  // Only default_input depends on the kind of input. An explicit request reads from a console too,
  // and a params file keeps standard input unread in both cases.
  const input_case cases[] = {
      {params_source::default_input, input_kind::other, true},
      {params_source::default_input, input_kind::console, false},
      {params_source::standard_input, input_kind::other, true},
      {params_source::standard_input, input_kind::console, true},
      {params_source::text, input_kind::other, false},
      {params_source::hex, input_kind::other, false},
      {params_source::file, input_kind::other, false},
      {params_source::file, input_kind::console, false},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.source) << " from "
                                    << (c.input == input_kind::console ? "console" : "other"));
    EXPECT_EQ(qrpc_call::reads_standard_input(c.source, c.input), c.reads);
  }
}

// The reserved codes are named beside the number; a reserved code without a
// name is still said to be reserved, and the application's codes stay bare.
TEST(QrpcCallArguments, ServerCodeTextNamesTheReservedCodes) {
  struct code_case {
    std::uint32_t code;
    const char* text;
  };
  // The rows straddle the edge of the reserved range: 0xFFFFFEFF prints as a bare decimal, while
  // 0xFFFFFF00, one higher, gains its hex form and a meaning.
  const code_case cases[] = {
      {0, "0"},
      {7, "7"},
      {0xFFFFFEFF, "4294967039"},
      {0xFFFFFF00, "4294967040 (0xFFFFFF00: reserved by the server helper)"},
      {0xFFFFFF01, "4294967041 (0xFFFFFF01: result too large for the client's section)"},
      {0xFFFFFF02, "4294967042 (0xFFFFFF02: bad request)"},
      {0xFFFFFF03, "4294967043 (0xFFFFFF03: unknown method)"},
      {0xFFFFFF04, "4294967044 (0xFFFFFF04: the handler failed or the server ran out of memory)"},
      {0xFFFFFF05, "4294967045 (0xFFFFFF05: reserved by the server helper)"},
      {0xFFFFFFFF, "4294967295 (0xFFFFFFFF: reserved by the server helper)"},
  };
  for (const code_case& c : cases) {
    EXPECT_EQ(qrpc_tools::server_code_text(c.code), c.text);
  }
}

// Arguments are taken from left to right and the first one that decides ends the parse: --frob
// after --help is never reached, but before it gives bad_usage. Help and version also win over a
// missing --method. Right after an option that takes a value, the same words are plain values.
TEST(QrpcCallArguments, HelpAndVersionAreOptionsNotValues) {
  struct help_case {
    std::vector<std::string> args;
    parse_outcome outcome;
  };
  const help_case cases[] = {
      {{"--help"}, parse_outcome::help},
      {{"-h"}, parse_outcome::help},
      {{"--hwnd", "7", "--help", "--frob"}, parse_outcome::help},
      {{"--frob", "--help"}, parse_outcome::bad_usage},
      {{"--hwnd", "7", "--method", "-h", "--params", "--help"}, parse_outcome::run},
      {{"--version"}, parse_outcome::version},
      {{"--hwnd", "7", "--version", "--help"}, parse_outcome::version},
      {{"--help", "--version"}, parse_outcome::help},
      {{"--frob", "--version"}, parse_outcome::bad_usage},
      {{"--hwnd", "7", "--method", "--version", "--params", "x"}, parse_outcome::run},
  };
  for (const help_case& c : cases) {
    options out;
    std::string error;
    EXPECT_EQ(qrpc_call::parse_arguments(c.args, out, error), c.outcome) << c.args.back();
  }
  // The table checks only the outcome, so this repeats one row to see that the words landed in the
  // fields.
  const options o = parsed({"--hwnd", "7", "--method", "-h", "--params", "--help"});
  EXPECT_EQ(o.method, "-h");
  EXPECT_EQ(o.params, (std::vector<unsigned char>{'-', '-', 'h', 'e', 'l', 'p'}));
}

TEST(QrpcCallArguments, UsageNamesEveryOptionAndExitStatus) {
  const std::string text = qrpc_call::usage();
  for (const char* word :
       {"--hwnd", "--class", "--title", "--method", "--params ", "--params-hex", "--params-file",
        "--timeout", "--min-size", "--invoke-number", "--hex", "--out", "--help", "--version",
        "  0 ", "  1 ", "  2 ", "  64 ", "  70 "}) {
    // The blanks in the searched words matter: "--params " cannot be satisfied by --params-hex,
    // nor a status such as "  0 " by a digit inside a longer number.
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
  // The limit comes from the constant, so the help has to follow when it changes.
  EXPECT_NE(text.find(std::to_string(qrpc_call::max_invoke_bytes) + " bytes"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

// The options' lines of the help come from the parser's own table, but its
// prose names options too (the usage line, "with --title, of both"): every
// name in the help must be an option that the parser takes.
TEST(QrpcCallArguments, EveryOptionThatTheUsageNamesIsParsed) {
  const std::string text = qrpc_call::usage();
  std::set<std::string> names;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool starts_word =
        at == 0 || text[at - 1] == ' ' || text[at - 1] == '(' || text[at - 1] == '\n';
    // A hyphen inside a word, as in qrpc-call, follows a letter and so starts no name.
    if (!starts_word || text[at] != '-') continue;
    // The name runs on over hyphens and lower-case letters, so "--title," yields --title without
    // the comma.
    std::size_t end = at + 1;
    while (end < text.size() && (text[end] == '-' || (text[end] >= 'a' && text[end] <= 'z'))) ++end;
    names.insert(text.substr(at, end - at));
  }
  // Guards the scan itself: had it found no names, the loop below would pass without checking
  // anything.
  for (const char* expected : {"--hwnd", "--class", "--title", "--method", "-h"}) {
    EXPECT_EQ(names.count(expected), 1u) << expected;
  }
  for (const std::string& name : names) {
    options out;
    std::string error;
    // The outcome is ignored, since an option given alone may fail for want of its value or of
    // other options. Only the two messages for a name that the parser does not know count, so
    // these phrases must stay in step with its wording.
    qrpc_call::parse_arguments({name}, out, error);
    EXPECT_EQ(error.find("unknown option"), std::string::npos) << error;
    EXPECT_EQ(error.find("unexpected argument"), std::string::npos) << error;
  }
}

// Each row: the bytes that a stream holds and the limit they are read with.
struct read_case {
  std::size_t size;
  std::uint64_t limit;
  qrpc_call::read_outcome outcome;
};

// The reader takes 64 KiB at a time: the rows end inside the first, on the
// edge of one and inside a later one.
TEST(QrpcCallArguments, ReadParamsStopsOnceTheLimitIsPassed) {
  using qrpc_call::read_outcome;
  // The limit is inclusive: 5 bytes pass with limit 5 and fail with 4. The 200001-byte rows take
  // three full blocks of 65536 and then 3393 bytes.
  const read_case cases[] = {
      {0, 0, read_outcome::read},
      {1, 0, read_outcome::too_long},
      {5, 5, read_outcome::read},
      {5, 4, read_outcome::too_long},
      {65536, 65536, read_outcome::read},
      {65536, 65535, read_outcome::too_long},
      {65537, 65536, read_outcome::too_long},
      {200001, 200001, read_outcome::read},
      {200001, 200000, read_outcome::too_long},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
    std::vector<unsigned char> bytes(c.size);
    // Neighbouring bytes differ (0, 7, 14, and after 252 the sum wraps to 3), so a lost or shifted
    // byte shows in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    // The temporary file is opened in binary mode, so line-end bytes in the pattern are not
    // translated, and it is removed when closed.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    // Goes back to the start, and is also the positioning call that C requires between writing and
    // reading the same stream.
    std::rewind(file);
    std::vector<unsigned char> out;
    EXPECT_EQ(qrpc_call::read_params(file, out, c.limit), c.outcome);
    if (c.outcome == read_outcome::read) {
      EXPECT_EQ(out, bytes);
    }
    // Holds for the refused rows too: an overlong stream must not leave more than limit bytes in
    // out, which means none at all for limit 0.
    EXPECT_LE(out.size(), c.limit);
    std::fclose(file);
  }
}

}  // namespace

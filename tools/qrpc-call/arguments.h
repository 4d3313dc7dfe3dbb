// The command line of qrpc-call: its options, their parsing, the reading of
// its params and the forms of its output. Pure code: every text is UTF-8, and
// nothing here touches Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qrpc_call {

// The exit statuses of qrpc-call.
constexpr int exit_success = 0;
constexpr int exit_invoke_failed = 1;
constexpr int exit_server_error = 2;
constexpr int exit_usage = 64;
constexpr int exit_internal = 70;

// The most bytes that the method or the params of an invoke can have: the
// client takes their sizes as 32-bit numbers.
constexpr std::uint64_t max_invoke_bytes = 0xFFFFFFFF;

// Where the params bytes come from: by default standard input unless it is a
// console, or standard input whatever it is (--params-file -), or the value
// of an option.
enum class params_source { default_input, standard_input, text, hex, file };

// What standard input is: a console, where a person types, or anything else
// (a pipe, a file, NUL).
enum class input_kind { console, other };

// True when the params of source are read from standard input of kind input:
// when asked for, or by default when it is not a console, where a read would
// wait without a word for the end of the input (Ctrl+Z).
bool reads_standard_input(params_source source, input_kind input);

// What one run of qrpc-call does.
struct options {
  std::uint32_t hwnd = 0;  // as window_number.h writes it; 0 when not given
  bool has_class = false;
  std::string class_name;
  bool has_title = false;
  std::string title;
  std::string method;
  params_source source = params_source::default_input;
  std::vector<unsigned char> params;
  std::string params_file;
  bool has_timeout = false;
  std::uint32_t timeout = 0;
  bool has_min_size = false;
  std::uint32_t min_size = 0;
  std::uint32_t invoke_number = 1;
  bool hex = false;
  std::string out_path;
};

// What the command line asks for.
enum class parse_outcome { run, help, version, bad_usage };

// Parses the arguments after the program name into out; --help or -h where
// an option may stand asks for help, --version there for the version. On
// bad_usage, error holds a one-line description of the first problem.
parse_outcome parse_arguments(const std::vector<std::string>& args, options& out,
                              std::string& error);

// Reads a number in decimal or, after "0x" or "0X", in hex; false when text is
// anything else or above max.
bool parse_number(const std::string& text, std::uint64_t max, std::uint64_t& out);

// Reads hex digit pairs, white space between them ignored; false when text has
// anything else or an odd number of digits.
bool parse_hex(const std::string& text, std::vector<unsigned char>& out);

// Returns the one-line problem of subject (such as "standard input"), which
// has more bytes than an invoke carries, with the reason.
std::string too_long(const std::string& subject);

// What reading the params from a stream came to.
enum class read_outcome { read, failed, too_long, out_of_memory };

// Appends what remains in file to out; too_long as soon as out would hold
// more than limit bytes, failed on a read error, out_of_memory when out
// cannot grow.
read_outcome read_params(std::FILE* file, std::vector<unsigned char>& out, std::uint64_t limit);

// Returns size bytes at data as lines of 16: offset, bytes in hex, printable
// characters; no lines for no bytes.
std::string hex_dump(const unsigned char* data, std::size_t size);

// Returns the help text, which ends with a line end.
std::string usage();

}  // namespace qrpc_call

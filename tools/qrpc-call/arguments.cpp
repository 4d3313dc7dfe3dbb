#include "arguments.h"

#include <limits>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include "protocol/section_size.h"

namespace qrpc_call {
namespace {

// Returns the value of hex digit c, or -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks the argument list, handing out option values.
class cursor {
 public:
  explicit cursor(const std::vector<std::string>& args) : args_(args) {}

  // True when every argument has been taken.
  bool done() const { return next_ == args_.size(); }

  // Takes the next argument; not to be called when done.
  const std::string& take() { return args_[next_++]; }

  // Takes the value after option into value; false (with error) when none is left.
  bool value(const std::string& option, std::string& value, std::string& error) {
    if (done()) {
      error = option + " needs a value";
      return false;
    }
    value = take();
    return true;
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
};

// Reads the value of option as a number up to max; false (with error) otherwise.
bool number_value(cursor& args, const std::string& option, std::uint64_t max, std::uint64_t& out,
                  std::string& error) {
  std::string text;
  if (!args.value(option, text, error)) return false;
  if (!parse_number(text, max, out)) {
    error = option + ": not a number in range: " + text;
    return false;
  }
  return true;
}

// The options seen so far, and those that chose the params source, the window
// and the output form.
struct choices {
  std::set<std::string> seen;
  std::string params;
  std::string window;
  std::string output;
};

// Records option as the one that chose what slot holds; false (with error)
// when another option already did.
bool choose(std::string& slot, const std::string& option, const char* what, std::string& error) {
  if (!slot.empty()) {
    error = slot + " and " + option + " both " + what;
    return false;
  }
  slot = option;
  return true;
}

// Parses one option (already taken from args) into out; false with error.
bool parse_option(const std::string& option, cursor& args, options& out, choices& chosen,
                  std::string& error) {
  std::uint64_t number = 0;
  std::string text;
  if (option == "--hwnd") {
    if (!choose(chosen.window, option, "name the window", error)) return false;
    if (!number_value(args, option, std::numeric_limits<std::uint32_t>::max(), number, error)) {
      return false;
    }
    if (number == 0) {
      error = "--hwnd: 0 is no window";
      return false;
    }
    out.hwnd = static_cast<std::uint32_t>(number);
    return true;
  }
  if (option == "--class" || option == "--title") {
    // --class and --title together name one window.
    if (chosen.window == "--hwnd" && !choose(chosen.window, option, "name the window", error)) {
      return false;
    }
    if (chosen.window.empty()) chosen.window = option;
    const bool is_class = option == "--class";
    (is_class ? out.has_class : out.has_title) = true;
    return args.value(option, is_class ? out.class_name : out.title, error);
  }
  if (option == "--method") {
    if (!args.value(option, out.method, error)) return false;
    if (out.method.empty()) {
      error = "--method: the method must not be empty";
      return false;
    }
    return true;
  }
  if (option == "--params" || option == "--params-hex" || option == "--params-file") {
    if (!choose(chosen.params, option, "give the params", error)) return false;
    if (!args.value(option, text, error)) return false;
    if (option == "--params") {
      out.source = params_source::text;
      out.params.assign(text.begin(), text.end());
    } else if (option == "--params-hex") {
      out.source = params_source::hex;
      if (!parse_hex(text, out.params)) {
        error = "--params-hex: not hex bytes: " + text;
        return false;
      }
    } else {
      out.source = params_source::file;
      out.params_file = text;
    }
    return true;
  }
  if (option == "--timeout" || option == "--min-size" || option == "--invoke-number") {
    if (!number_value(args, option, std::numeric_limits<std::uint32_t>::max(), number, error)) {
      return false;
    }
    const auto value = static_cast<std::uint32_t>(number);
    if (option == "--timeout") {
      out.has_timeout = true;
      out.timeout = value;
    } else if (option == "--min-size") {
      if (value < qrpc::least_min_section_size) {
        error = "--min-size: below the least size " + std::to_string(qrpc::least_min_section_size) +
                ": " + std::to_string(value);
        return false;
      }
      out.has_min_size = true;
      out.min_size = value;
    } else {
      out.invoke_number = value;
    }
    return true;
  }
  if (option == "--hex") {
    if (!choose(chosen.output, option, "choose the output", error)) return false;
    out.hex = true;
    return true;
  }
  if (option == "--out") {
    if (!choose(chosen.output, option, "choose the output", error)) return false;
    if (!args.value(option, out.out_path, error)) return false;
    if (out.out_path.empty()) {
      error = "--out: the path must not be empty";
      return false;
    }
    return true;
  }
  if (option.size() > 1 && option[0] == '-') {
    error = "unknown option " + option;
  } else {
    error = "unexpected argument " + option;
  }
  return false;
}

}  // namespace

parse_outcome parse_arguments(const std::vector<std::string>& args, options& out,
                              std::string& error) {
  cursor rest(args);
  choices chosen;
  while (!rest.done()) {
    const std::string& option = rest.take();
    if (option == "--help" || option == "-h") return parse_outcome::help;
    if (!chosen.seen.insert(option).second) {
      error = option + " given twice";
      return parse_outcome::bad_usage;
    }
    if (!parse_option(option, rest, out, chosen, error)) return parse_outcome::bad_usage;
  }
  if (chosen.window.empty()) {
    error = "no window: give --hwnd, or --class and/or --title";
    return parse_outcome::bad_usage;
  }
  if (out.method.empty()) {
    error = "no method: give --method";
    return parse_outcome::bad_usage;
  }
  if (out.method.size() > max_invoke_bytes) {
    error = too_long("--method: the method");
    return parse_outcome::bad_usage;
  }
  if (out.params.size() > max_invoke_bytes) {
    error = too_long(chosen.params + ": the params");
    return parse_outcome::bad_usage;
  }
  return parse_outcome::run;
}

bool parse_number(const std::string& text, std::uint64_t max, std::uint64_t& out) {
  std::size_t i = 0;
  std::uint64_t base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == text.size()) return false;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) return false;
    if (value > (max - static_cast<std::uint64_t>(digit)) / base) return false;
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  out = value;
  return true;
}

bool parse_hex(const std::string& text, std::vector<unsigned char>& out) {
  std::vector<unsigned char> bytes;
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const int digit = hex_digit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) return false;
  out = std::move(bytes);
  return true;
}

std::string too_long(const std::string& subject) {
  return subject + " has more than " + std::to_string(max_invoke_bytes) +
         " bytes, the most that an invoke carries (its sizes are 32-bit numbers)";
}

read_outcome read_params(std::FILE* file, std::vector<unsigned char>& out, std::uint64_t limit) {
  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (n > limit - out.size()) return read_outcome::too_long;
    try {
      out.insert(out.end(), buffer, buffer + n);
    } catch (const std::bad_alloc&) {
      return read_outcome::out_of_memory;
    } catch (const std::length_error&) {
      // Past the most that a vector can hold in this process.
      return read_outcome::out_of_memory;
    }
  }
  return std::ferror(file) == 0 ? read_outcome::read : read_outcome::failed;
}

std::string hex_dump(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t line = 0; line < size; line += 16) {
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(line >> shift) & 15];
    out += "  ";
    std::string printable;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i == line + 8) out += ' ';
      if (i < size) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        out += ' ';
        printable += data[i] >= 0x20 && data[i] < 0x7f ? static_cast<char>(data[i]) : '.';
      } else {
        out += "   ";
      }
    }
    out += " |" + printable + "|\n";
  }
  return out;
}

const char* usage() {
  return R"(Usage: qrpc-call (--hwnd N | --class NAME | --title TEXT) --method M [options]

Makes one invoke into the server that owns a window, through qrpc_client.dll
(loaded from this program's directory), and shows the outcome.

The window (one of):
  --hwnd N            the window handle, decimal or 0x hex (32 bits, as
                      32-bit and 64-bit programs print it)
  --class NAME        a window of this class; with --title, of both
  --title TEXT        a window with this title; with --class, of both
                      (message-only windows are searched first, then top-level)
The call:
  --method M          the method name (its UTF-8 bytes); required
  --params TEXT       the params: the UTF-8 bytes of TEXT
  --params-hex HEX    the params: hex digit pairs, spaces allowed
  --params-file PATH  the params: the bytes of a file
                      (none of these: the params are standard input, to its end)
  --timeout MS        how long to wait for the server; 0 (the default) waits
                      without limit
  --min-size BYTES    the least section size (at least 128; default 65536);
                      raise it for results that do not fit
  --invoke-number N   the number of this invoke (default 1)
The result:
  (default)           printed as text, a line end added when missing
  --hex               printed as a hex dump
  --out PATH          written to PATH, byte for byte
  --help, -h          this text

The invoke error code, the server error code and the message of a failed
invoke go to standard error; the result to standard output.

Exit status:
  0   both error codes are 0
  1   the invoke failed (invoke error code 1 to 6)
  2   the server answered with a nonzero server error code
  64  bad usage: unknown option, missing or bad value, conflicting options,
      unreadable params file, no such window, a method or params of more
      than 4294967295 bytes (an invoke's sizes are 32-bit numbers)
  70  qrpc_client.dll could not be loaded, the params did not fit in memory,
      or the result could not be written
)";
}

}  // namespace qrpc_call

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

// Reads the value text of option as a 32-bit number; false (with error) otherwise.
bool number_value(const std::string& option, const std::string& text, std::uint32_t& out,
                  std::string& error) {
  std::uint64_t number = 0;
  if (!parse_number(text, std::numeric_limits<std::uint32_t>::max(), number)) {
    error = option + ": not a number in range: " + text;
    return false;
  }
  out = static_cast<std::uint32_t>(number);
  return true;
}

// Takes the value text of option, the name of a what, into out; false (with
// error) when it is empty.
bool non_empty_value(const std::string& option, const std::string& text, const char* what,
                     std::string& out, std::string& error) {
  if (text.empty()) {
    error = option + ": the " + what + " must not be empty";
    return false;
  }
  out = text;
  return true;
}

// The --params-file path that stands for standard input.
const char* const standard_input_path = "-";

// What an option chooses that no other option may choose too.
enum class choice { none, window, params, output };
constexpr std::size_t choice_count = 4;

// The words of a conflict over each choice: "A and B both ...".
const char* const choice_words[choice_count] = {"", "name the window", "give the params",
                                                "choose the output"};

// Applies the value of option (empty for an option without one) to out; false
// with error when the value is bad.
using setter = bool (*)(const std::string& option, const std::string& value, options& out,
                        std::string& error);

// One option: its names, its value, what it sets and its lines in the help.
struct option_entry {
  const char* name;
  const char* alias;  // a second name, or null
  const char* value;  // the name of its value in the help; null for none
  choice chooses;
  // May choose what it chooses together with another option that combines.
  bool combines;
  setter set;  // null for the options that end the parsing
  // What the help says before the option's line, or null.
  const char* heading;
  // Its help, one line or more; the later ones continue under the first.
  std::string help;
  // What the command line asks for when the option stands in it, for the
  // options without a setter.
  parse_outcome asks = parse_outcome::run;
};

// The options, in the order of the help.
const std::vector<option_entry>& option_table() {
  static const std::vector<option_entry> table = {
      {"--hwnd", nullptr, "N", choice::window, false,
       [](const std::string& option, const std::string& value, options& out, std::string& error) {
         std::uint32_t number = 0;
         if (!number_value(option, value, number, error)) return false;
         if (number == 0) {
           error = option + ": 0 is no window";
           return false;
         }
         out.hwnd = number;
         return true;
       },
       "The window (one of):",
       "the window handle, decimal or 0x hex (32 bits, as\n"
       "32-bit and 64-bit programs print it)"},
      // --class and --title together name one window.
      {"--class", nullptr, "NAME", choice::window, true,
       [](const std::string&, const std::string& value, options& out, std::string&) {
         out.has_class = true;
         out.class_name = value;
         return true;
       },
       nullptr, "a window of this class; with --title, of both"},
      {"--title", nullptr, "TEXT", choice::window, true,
       [](const std::string&, const std::string& value, options& out, std::string&) {
         out.has_title = true;
         out.title = value;
         return true;
       },
       nullptr,
       "a window with this title; with --class, of both\n"
       "(message-only windows are searched first, then top-level)"},
      {"--method", nullptr, "M", choice::none, false,
       [](const std::string& option, const std::string& value, options& out, std::string& error) {
         return non_empty_value(option, value, "method", out.method, error);
       },
       "The call:", "the method name (its UTF-8 bytes); required"},
      {"--params", nullptr, "TEXT", choice::params, false,
       [](const std::string&, const std::string& value, options& out, std::string&) {
         out.source = params_source::text;
         out.params.assign(value.begin(), value.end());
         return true;
       },
       nullptr, "the params: the UTF-8 bytes of TEXT"},
      {"--params-hex", nullptr, "HEX", choice::params, false,
       [](const std::string& option, const std::string& value, options& out, std::string& error) {
         out.source = params_source::hex;
         if (!parse_hex(value, out.params)) {
           error = option + ": not hex bytes: " + value;
           return false;
         }
         return true;
       },
       nullptr, "the params: hex digit pairs, spaces allowed"},
      {"--params-file", nullptr, "PATH", choice::params, false,
       [](const std::string&, const std::string& value, options& out, std::string&) {
         out.source =
             value == standard_input_path ? params_source::standard_input : params_source::file;
         out.params_file = value;
         return true;
       },
       nullptr,
       "the params: the bytes of a file, or with PATH \"-\"\n"
       "those of standard input, to its end\n"
       "(none of these: standard input, to its end, when it is\n"
       "not a console, such as a pipe or a file; no bytes when\n"
       "it is one)"},
      {"--timeout", nullptr, "MS", choice::none, false,
       [](const std::string& option, const std::string& value, options& out, std::string& error) {
         if (!number_value(option, value, out.timeout, error)) return false;
         out.has_timeout = true;
         return true;
       },
       nullptr,
       "how long to wait for the server; 0 (the default) waits\n"
       "without limit"},
      {"--min-size", nullptr, "BYTES", choice::none, false,
       [](const std::string& option, const std::string& value, options& out, std::string& error) {
         std::uint32_t size = 0;
         if (!number_value(option, value, size, error)) return false;
         if (size < qrpc::least_min_section_size) {
           error = option + ": below the least size " +
                   std::to_string(qrpc::least_min_section_size) + ": " + std::to_string(size);
           return false;
         }
         out.has_min_size = true;
         out.min_size = size;
         return true;
       },
       nullptr,
       "the least section size (at least " + std::to_string(qrpc::least_min_section_size) +
           "; default " + std::to_string(qrpc::default_min_section_size) +
           ");\n"
           "raise it for results that do not fit"},
      {"--invoke-number", nullptr, "N", choice::none, false,
       [](const std::string& option, const std::string& value, options& out, std::string& error) {
         return number_value(option, value, out.invoke_number, error);
       },
       nullptr, "the number of this invoke (default 1)"},
      {"--hex", nullptr, nullptr, choice::output, false,
       [](const std::string&, const std::string&, options& out, std::string&) {
         out.hex = true;
         return true;
       },
       "The result:\n"
       "  (default)           printed as text, a line end added when missing",
       "printed as a hex dump"},
      {"--out", nullptr, "PATH", choice::output, false,
       [](const std::string& option, const std::string& value, options& out, std::string& error) {
         return non_empty_value(option, value, "path", out.out_path, error);
       },
       nullptr, "written to PATH, byte for byte"},
      {"--help", "-h", nullptr, choice::none, false, nullptr, nullptr, "this text",
       parse_outcome::help},
      {"--version", nullptr, nullptr, choice::none, false, nullptr, nullptr,
       "the version and the settings fingerprint", parse_outcome::version},
  };
  return table;
}

// Returns the option named name, or null.
const option_entry* find_option(const std::string& name) {
  for (const option_entry& entry : option_table()) {
    if (name == entry.name || (entry.alias != nullptr && name == entry.alias)) return &entry;
  }
  return nullptr;
}

// The options seen so far, and those that made each choice.
struct choices {
  std::set<std::string> seen;
  std::string made_by[choice_count];

  std::string& of(choice c) { return made_by[static_cast<std::size_t>(c)]; }
};

// Records entry as an option that made its choice; false (with error) when
// another option already made it and the two do not combine.
bool choose(const option_entry& entry, choices& chosen, std::string& error) {
  if (entry.chooses == choice::none) return true;
  std::string& made_by = chosen.of(entry.chooses);
  if (made_by.empty()) {
    made_by = entry.name;
    return true;
  }
  if (entry.combines && find_option(made_by)->combines) return true;
  error = made_by + " and " + entry.name + " both " +
          choice_words[static_cast<std::size_t>(entry.chooses)];
  return false;
}

// The column where the help of each option starts.
constexpr std::size_t help_column = 22;

// Returns the help lines of entry: its names and value, then its help.
std::string help_lines(const option_entry& entry) {
  std::string names = entry.name;
  if (entry.alias != nullptr) names = names + ", " + entry.alias;
  if (entry.value != nullptr) names = names + " " + entry.value;
  std::string lines = "  " + names;
  lines.append(help_column > lines.size() + 1 ? help_column - lines.size() : 1, ' ');
  for (const char c : entry.help) {
    lines += c;
    if (c == '\n') lines.append(help_column, ' ');
  }
  return lines + "\n";
}

}  // namespace

parse_outcome parse_arguments(const std::vector<std::string>& args, options& out,
                              std::string& error) {
  cursor rest(args);
  choices chosen;
  while (!rest.done()) {
    const std::string& option = rest.take();
    const option_entry* entry = find_option(option);
    if (entry != nullptr && entry->set == nullptr) return entry->asks;
    if (!chosen.seen.insert(option).second) {
      error = option + " given twice";
      return parse_outcome::bad_usage;
    }
    if (entry == nullptr) {
      error = (option.size() > 1 && option[0] == '-' ? "unknown option " : "unexpected argument ") +
              option;
      return parse_outcome::bad_usage;
    }
    std::string value;
    if (!choose(*entry, chosen, error) ||
        (entry->value != nullptr && !rest.value(option, value, error)) ||
        !entry->set(option, value, out, error)) {
      return parse_outcome::bad_usage;
    }
  }
  if (chosen.of(choice::window).empty()) {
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
    error = too_long(chosen.of(choice::params) + ": the params");
    return parse_outcome::bad_usage;
  }
  return parse_outcome::run;
}

bool reads_standard_input(params_source source, input_kind input) {
  return source == params_source::standard_input ||
         (source == params_source::default_input && input != input_kind::console);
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

std::string usage() {
  std::string text =
      R"(Usage: qrpc-call (--hwnd N | --class NAME | --title TEXT) --method M [options]

Makes one invoke into the server that owns a window, through qrpc_client.dll
(loaded from this program's directory), and shows the outcome.

)";
  for (const option_entry& entry : option_table()) {
    if (entry.heading != nullptr) text = text + entry.heading + "\n";
    text += help_lines(entry);
  }
  return text + R"(
The invoke error code, the server error code (with the meaning of a code
that the server helper reserves) and the message of a failed invoke go to
standard error; the result to standard output.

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

// The client's whole exchange, rpc_exchange, over the stand-in, with the
// fuzzer as the server and as anyone else who writes to the section. From the
// input it takes the invoke's settings, a failure of one system call, the
// send's outcome, and what it writes into the section when the server answers
// and just before each of the client's three views. It then reads the bytes
// that each view saw in its own way, in the order of the client's checks, and
// requires the invoke's code, message, server error code and data to be what
// that reading gives, the views to have the lengths it gives, the invoke
// message to be sent once, naming the window, the client's process and the
// invoke, by every invoke that wrote its request and by no other, the server
// to answer exactly when that message reaches it, and nothing to be left open
// or mapped. The stand-in's views sit between inaccessible pages
// and its read-only views cannot be written, so any access outside a view
// crashes; ASan and LeakSanitizer watch the heap.
//
// Input, read front to back (zeros once it ends):
//   setup      1 byte: bits 0-1 the window (2: none, 3: destroyed, else the
//              server's), bit 2 no params, bit 3 a section of the invoke's
//              name exists already, bit 4 a minimum size beyond any section,
//              bit 5 an empty method
//   client pid, server pid (0: a window of no process), invoke number,
//   timeout, minimum size: 4 bytes each, big-endian
//   method     1 byte, the length less 1, the bytes (none when empty)
//   params     2 bytes of length, the bytes
//   fault      1 byte: the call that fails (see fault), 4 bytes: its error
//   send       1 byte: 0 delivered, 1 failed before delivery, 2 failed after
//              it (with a timeout only), bit 7 the error is ERROR_TIMEOUT;
//              4 bytes: the error otherwise
//   4 writes   at the answer, then before the request, header and frame views
//              (see read_write)
// Each 2-byte length, and the minimum size unless beyond any section, is
// taken modulo largest_fuzzed_length + 1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/exchange.h"
#include "fuzz_support.h"
#include "protocol/invoke_message.h"
#include "protocol/naming.h"
#include "protocol/request.h"
#include "standin.h"
#include "support/frames.h"

namespace {

using qrpc::byte_vector;
using qrpc::frame_header_size;
using qrpc::invoke_key_bytes;
using qrpc_fuzz::require;

// The stand-in refuses sections bigger than this (standin.h).
constexpr std::uint64_t largest_standin_section = std::uint64_t{256} << 20;
// The longest params and write, and the largest minimum size when not one
// beyond any section, that the fuzzer asks for: sections of up to three host
// pages, so that views end on every side of a page boundary, and few enough
// bytes to scramble, hash and copy that each run stays fast.
constexpr std::uint32_t largest_fuzzed_length = 1 << 13;
// Set in a minimum size that the input wants beyond any section.
constexpr std::uint32_t beyond_any_section = 0x80000000u;
// What the last error holds when the invoke starts.
constexpr DWORD preset_error = 0xC0FFEE;
// The views that the client maps, in order, numbered as the stand-in counts
// MapViewOfFile calls (the fuzzer's server writes without a view).
constexpr int request_view = 1;
constexpr int header_view = 2;
constexpr int frame_view = 3;
constexpr int view_count = 3;

// Reads the fuzz input front to back; past its end every byte reads as 0.
class input_reader {
 public:
  input_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Returns the next byte.
  std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

  // Returns the next n bytes (at most 4) as a big-endian number.
  std::uint32_t number(int n) {
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | byte();
    return value;
  }

  // Returns the next 2 bytes as a big-endian number, at most
  // largest_fuzzed_length.
  std::uint32_t length() { return number(2) % (largest_fuzzed_length + 1); }

  // Returns the next n bytes.
  byte_vector bytes(std::size_t n) {
    byte_vector out(n);
    take(out.data(), n);
    return out;
  }

  // Returns the next n bytes as text.
  std::string text(std::size_t n) {
    std::string out(n, '\0');
    take(&out[0], n);
    return out;
  }

 private:
  // Copies the next n bytes to out, which holds n zeros.
  void take(void* out, std::size_t n) {
    const std::size_t present = std::min(n, size_ - position_);
    if (present != 0) std::memcpy(out, data_ + position_, present);
    position_ += present;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// What one write puts into the section.
enum class content { none, items, stream, raw };
// Which bytes of the frame it writes.
enum class part { whole, header, body };

// One write into the section: a frame of items or of a stream of the input's,
// scrambled with the invoke's key, with the magic, size and digest a correct
// server writes unless the input changes them, or raw bytes at an offset;
// then one byte XORed.
struct section_write {
  content what = content::none;
  bool request_magic = false;
  bool size_given = false;
  std::uint32_t size = 0;
  bool digest_broken = false;
  std::uint8_t digest_byte = 0;
  part which = part::whole;
  // The frame's TLV stream, or the raw bytes.
  byte_vector bytes;
  std::uint32_t raw_offset = 0;
  bool patched = false;
  std::uint32_t patch_offset = 0;
  std::uint8_t patch_xor = 0;
};

// Reads one write: a mode byte (bits 0-1 the content: none, items, a stream,
// raw bytes; bit 2 the request's magic; bit 3 a size given; bit 4 a digest
// broken; bits 5-6 the part: whole frame, header alone, body alone; bit 7 one
// byte patched), then the content (items: a count byte, each a tag, a length
// byte and the bytes; a stream: 2 bytes of length and the bytes; raw: a
// 2-byte offset, 2 bytes of length and the bytes), then the size (4 bytes),
// the digest byte to flip (1), the patch's offset (2) and XOR (1), each only
// when the mode asks for it.
section_write read_write(input_reader& in) {
  section_write w;
  const std::uint8_t mode = in.byte();
  w.what = static_cast<content>(mode & 3);
  w.request_magic = (mode & 4) != 0;
  w.size_given = (mode & 8) != 0;
  w.digest_broken = (mode & 16) != 0;
  w.which = static_cast<part>(((mode >> 5) & 3) % 3);
  w.patched = (mode & 128) != 0;
  if (w.what == content::items) {
    const int count = in.byte() % 8;
    for (int i = 0; i < count; ++i) {
      const std::uint8_t tag = in.byte();
      const byte_vector value = in.bytes(in.byte());
      unsigned char header[qrpc::tlv_header_size] = {tag};
      qrpc::put_u32_be(header + 1, static_cast<std::uint32_t>(value.size()));
      w.bytes.insert(w.bytes.end(), header, header + qrpc::tlv_header_size);
      w.bytes.insert(w.bytes.end(), value.begin(), value.end());
    }
  } else if (w.what == content::stream) {
    w.bytes = in.bytes(in.length());
  } else if (w.what == content::raw) {
    w.raw_offset = in.number(2);
    w.bytes = in.bytes(in.length());
  }
  if (w.size_given) w.size = in.number(4);
  if (w.digest_broken) w.digest_byte = in.byte();
  if (w.patched) {
    w.patch_offset = in.number(2);
    w.patch_xor = in.byte();
  }
  return w;
}

// Returns the scrambled frame that w describes, for the invoke's key.
byte_vector frame_of(const section_write& w, const invoke_key_bytes& key) {
  byte_vector body(qrpc::u32_size);
  qrpc::put_u32_be(body.data(), w.size_given ? w.size : static_cast<std::uint32_t>(w.bytes.size()));
  body.insert(body.end(), w.bytes.begin(), w.bytes.end());
  qrpc::md5_digest digest = qrpc::md5(body.data(), body.size());
  if (w.digest_broken) digest[w.digest_byte % digest.size()] ^= 1;
  return qrpc_test::frame_with_digest(
      key, w.request_magic ? qrpc::request_magic : qrpc::response_magic, digest, body);
}

// Copies bytes to offset in section, as far as they fit.
void copy_into(standin::byte_span section, std::size_t offset, const unsigned char* bytes,
               std::size_t size) {
  if (offset >= section.size) return;
  std::copy_n(bytes, std::min(size, section.size - offset), section.data + offset);
}

// Applies w to section.
void apply(const section_write& w, const invoke_key_bytes& key, standin::byte_span section) {
  if (w.what == content::raw) {
    copy_into(section, w.raw_offset, w.bytes.data(), w.bytes.size());
  } else if (w.what != content::none) {
    const byte_vector frame = frame_of(w, key);
    const std::size_t from = w.which == part::body ? frame_header_size : 0;
    const std::size_t to = w.which == part::header ? frame_header_size : frame.size();
    copy_into(section, from, frame.data() + from, to - from);
  }
  if (w.patched && w.patch_offset < section.size) section.data[w.patch_offset] ^= w.patch_xor;
}

// The call that the stand-in makes fail.
enum class fault { none, pid_lookup, create_section, request_view, header_view, frame_view };
constexpr int fault_count = 6;

// How the send ends.
enum class send_outcome { delivered, failed_before, failed_after };

// One invoke as the input describes it.
struct plan {
  int window = 0;
  bool params_set = true;
  bool section_exists = false;
  DWORD client_pid = 0;
  DWORD server_pid = 0;
  std::uint32_t invoke_number = 0;
  std::uint32_t timeout = 0;
  std::uint32_t min_size = 0;
  std::string method;
  std::string params;
  // The invoke's key.
  invoke_key_bytes key{};
  fault failing = fault::none;
  DWORD fault_error = 0;
  send_outcome send = send_outcome::delivered;
  DWORD send_error = 0;
  section_write writes[1 + view_count];
};

constexpr int null_window = 2;
constexpr int destroyed_window = 3;

// Reads the plan of one invoke from the input.
plan read_plan(input_reader& in) {
  plan p;
  const std::uint8_t setup = in.byte();
  p.window = setup & 3;
  p.params_set = (setup & 4) == 0;
  p.section_exists = (setup & 8) != 0;
  p.client_pid = in.number(4);
  p.server_pid = in.number(4);
  p.invoke_number = in.number(4);
  p.timeout = in.number(4);
  const std::uint32_t min_size = in.number(4);
  p.min_size =
      (setup & 16) != 0 ? min_size | beyond_any_section : min_size % (largest_fuzzed_length + 1);
  // Most invokes name a method: an empty one fails before anything else.
  if ((setup & 32) == 0) p.method = in.text(in.byte() + 1u);
  p.params = in.text(in.length());
  p.key = qrpc::invoke_key(p.client_pid, p.invoke_number);
  p.failing = static_cast<fault>(in.byte() % fault_count);
  p.fault_error = in.number(4);
  const std::uint8_t send = in.byte();
  p.send = static_cast<send_outcome>((send & 0x7F) % 3);
  p.send_error = in.number(4);
  if ((send & 0x80) != 0) p.send_error = ERROR_TIMEOUT;
  for (section_write& w : p.writes) w = read_write(in);
  return p;
}

// What the invoke must end with.
struct outcome {
  std::uint32_t code = 0;
  std::string message;
  std::uint32_t server_error_code = 1;
  byte_vector data;
  // The lengths that the client's MapViewOfFile calls ask for, in order.
  std::vector<std::uint64_t> map_lengths;
  // Whether the client sends the invoke message, once, and whether it reaches
  // the server's procedure.
  bool sent = false;
  bool delivered = false;
};

// Returns text followed by " error(N)".
std::string with_error(const char* text, DWORD error) {
  return std::string(text) + " error(" + std::to_string(error) + ")";
}

// Returns outcome o, moved, after a failure of code and message.
outcome failed(outcome& o, std::uint32_t code, std::string message) {
  o.code = code;
  o.message = std::move(message);
  return std::move(o);
}

// The items of a response stream that the client looks at.
struct response_items {
  bool whole = false;
  bool has_code = false;
  byte_vector code;
  byte_vector result;
};

// Walks stream as items of a tag byte, a 4-byte big-endian length and that
// many bytes, to its end, and takes the first tag-3 and tag-4 items.
response_items walk(const byte_vector& stream) {
  response_items out;
  bool has_result = false;
  std::size_t at = 0;
  while (stream.size() - at >= qrpc::tlv_header_size) {
    const unsigned char tag = stream[at];
    const std::uint64_t length = qrpc::get_u32_be(&stream[at + 1]);
    at += qrpc::tlv_header_size;
    if (length > stream.size() - at) return out;
    const byte_vector value(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    if (tag == qrpc::tlv_tag_error_code && !out.has_code) {
      out.has_code = true;
      out.code = value;
    } else if (tag == qrpc::tlv_tag_result && !has_result) {
      has_result = true;
      out.result = value;
    }
    at += length;
  }
  out.whole = at == stream.size();
  return out;
}

// Returns what the invoke of p must end with, given the section's bytes as
// each view of the client saw them (empty: that view was never mapped).
outcome expected(const plan& p, const byte_vector (&seen)[1 + view_count]) {
  outcome o;
  if (p.window == null_window) return failed(o, 1, "Invalid window handle.");
  if (p.method.empty()) return failed(o, 1, "method is empty.");
  if (!p.params_set) return failed(o, 1, "params is not set.");
  const char* no_pid = "Failed to get server process ID.";
  // An injected failure comes before the stand-in looks for the window.
  if (p.failing == fault::pid_lookup) return failed(o, 3, with_error(no_pid, p.fault_error));
  if (p.window == destroyed_window) return failed(o, 3, with_error(no_pid, 1400));
  if (p.server_pid == 0) return failed(o, 3, with_error(no_pid, preset_error));

  const std::uint64_t frame_size =
      frame_header_size + 2 * qrpc::tlv_header_size + p.method.size() + p.params.size();
  const std::uint64_t section_size = std::max<std::uint64_t>(frame_size, p.min_size);
  const char* no_section = "CreateFileMapping fail.";
  if (p.failing == fault::create_section)
    return failed(o, 4, with_error(no_section, p.fault_error));
  if (p.section_exists) return failed(o, 4, with_error(no_section, 183));
  if (section_size > largest_standin_section) return failed(o, 4, with_error(no_section, 8));

  o.map_lengths.reserve(view_count);
  o.map_lengths.push_back(frame_size);
  if (p.failing == fault::request_view) {
    return failed(o, 5, with_error("MapViewOfFile step 1 fail.", p.fault_error));
  }
  o.sent = true;
  o.delivered = p.send != send_outcome::failed_before;
  if (p.timeout != 0 && p.send != send_outcome::delivered) {
    return failed(o, p.send_error == ERROR_TIMEOUT ? 2 : 6,
                  with_error("SendMessageTimeout fail.", p.send_error));
  }

  o.map_lengths.push_back(frame_header_size);
  if (p.failing == fault::header_view) {
    return failed(o, 5, with_error("MapViewOfFile step 2 fail.", p.fault_error));
  }
  require(!seen[header_view].empty(), "the header view was not mapped");
  const invoke_key_bytes& key = p.key;
  unsigned char header[frame_header_size];
  qrpc::apply_key_stream(key, 0, seen[header_view].data(), header, frame_header_size);
  if (!std::equal(qrpc::response_magic.begin(), qrpc::response_magic.end(), header)) {
    return failed(o, 1, "rsp_magic_data check fail.");
  }
  const std::uint32_t body_size = qrpc::get_u32_be(header + qrpc::frame_size_offset);
  if (body_size > section_size - frame_header_size) {
    return failed(o, 1,
                  "Invalid rsp_body_data_size. rsp_body_data_size(" + std::to_string(body_size) +
                      ") shared_memory_size(" + std::to_string(section_size) + ")");
  }

  o.map_lengths.push_back(frame_header_size + std::uint64_t{body_size});
  if (p.failing == fault::frame_view) {
    return failed(o, 5, with_error("MapViewOfFile step 3 fail.", p.fault_error));
  }
  require(!seen[frame_view].empty(), "the frame view was not mapped");
  byte_vector body(header + qrpc::frame_size_offset, header + frame_header_size);
  byte_vector stream(body_size);
  qrpc::apply_key_stream(key, frame_header_size, seen[frame_view].data() + frame_header_size,
                         stream.data(), body_size);
  body.insert(body.end(), stream.begin(), stream.end());
  const qrpc::md5_digest digest = qrpc::md5(body.data(), body.size());
  if (!std::equal(digest.begin(), digest.end(), header + qrpc::frame_digest_offset)) {
    return failed(o, 1, "MD5 check fail.");
  }
  const response_items items = walk(stream);
  if (!items.whole) return failed(o, 1, "Decode response TLV fail.");
  if (!items.has_code || items.code.size() != qrpc::u32_size) {
    return failed(o, 1, "Response TLV error_code tag not found.");
  }
  o.server_error_code = qrpc::get_u32_be(items.code.data());
  o.data = items.result;
  return o;
}

// True when bytes hold exactly text.
bool same_bytes(qrpc::byte_span bytes, const std::string& text) {
  return bytes.size == text.size() &&
         (text.empty() || std::memcmp(bytes.data, text.data(), text.size()) == 0);
}

// Answers the invoke message as the server: checks that it names the plan's
// invoke, that it comes between the request's view and the header's and that
// the section holds the client's request, then makes the plan's first write.
// Counts its runs in answers.
LRESULT answer(const plan& p, const byte_vector (&seen)[1 + view_count], int& answers, UINT message,
               WPARAM wparam, LPARAM lparam) {
  if (message != qrpc::rpc_invoke_message) return 0;
  ++answers;
  require(wparam == p.client_pid && static_cast<std::uint32_t>(lparam) == p.invoke_number,
          "the message does not name the invoke");
  require(!seen[request_view].empty() && seen[header_view].empty(),
          "the message comes other than between the request's view and the header's");
  const standin::byte_span section = standin::section_bytes(
      qrpc::section_name(p.client_pid, GetCurrentProcessId(), p.invoke_number));
  require(section.data != nullptr, "the invoke's section is gone at delivery");
  qrpc::frame_body request_body;
  qrpc::received_request request;
  require(qrpc::read_request(section.data, static_cast<std::uint32_t>(section.size), p.key,
                             request_body, request) == qrpc::request_check::ok,
          "the server refuses the request");
  require(same_bytes(request.method, p.method) && same_bytes(request.params, p.params),
          "the request does not carry the method and params");
  apply(p.writes[0], p.key, section);
  return 1;
}

// Sets up the stand-in for p: the server's window, whose answers it counts in
// answers, the planted section, the failures and the writes before each view,
// whose results it keeps in seen. Returns the window that the invoke names.
HWND arrange(const plan& p, byte_vector (&seen)[1 + view_count], int& answers) {
  standin::set_current_process_id(p.client_pid);
  HWND window = standin::add_window(
      p.server_pid, [&p, &seen, &answers](HWND, UINT message, WPARAM wparam, LPARAM lparam) {
        return answer(p, seen, answers, message, wparam, lparam);
      });
  if (p.window == destroyed_window) standin::remove_window(window);
  if (p.section_exists) {
    standin::create_section(qrpc::section_name(p.client_pid, p.server_pid, p.invoke_number), 4096);
  }
  switch (p.failing) {
    case fault::none:
      break;
    case fault::pid_lookup:
      standin::fail("GetWindowThreadProcessId", p.fault_error);
      break;
    case fault::create_section:
      standin::fail("CreateFileMappingW", p.fault_error);
      break;
    case fault::request_view:
      standin::fail("MapViewOfFile", p.fault_error, request_view);
      break;
    case fault::header_view:
      standin::fail("MapViewOfFile", p.fault_error, header_view);
      break;
    case fault::frame_view:
      standin::fail("MapViewOfFile", p.fault_error, frame_view);
      break;
  }
  const char* send = p.timeout != 0 ? "SendMessageTimeoutW" : "SendMessageW";
  if (p.send == send_outcome::failed_before) standin::fail(send, p.send_error);
  if (p.send == send_outcome::failed_after && p.timeout != 0) {
    standin::fail_after_delivery(p.send_error);
  }
  standin::before_map([&p, &seen](const standin::map_event& e) {
    require(e.nth <= std::size_t{view_count}, "more views than the exchange has");
    apply(p.writes[e.nth], p.key, e.section);
    seen[e.nth].assign(e.section.data + e.offset, e.section.data + e.offset + e.length);
  });
  SetLastError(preset_error);
  return p.window == null_window ? nullptr : window;
}

}  // namespace

// Runs one invoke as the input plans it; aborts when its result, its views or
// what it leaves behind differ from what the section's bytes call for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_reader in(data, size);
  const plan p = read_plan(in);
  standin::reset();
  byte_vector seen[1 + view_count];
  int answers = 0;
  qrpc::invoke_settings settings;
  settings.target_window = arrange(p, seen, answers);
  settings.params = p.params_set ? p.params.data() : nullptr;
  settings.params_size = static_cast<std::uint32_t>(p.params.size());
  settings.timeout = p.timeout;
  settings.min_size = p.min_size;
  qrpc::response_part out;
  const std::uint32_t code = qrpc::rpc_exchange(settings, p.method, p.invoke_number, out);

  const outcome want = expected(p, seen);
  require(code == want.code, "the invoke error code differs");
  require(out.invoke_error_msg.c_str() == want.message, "the message differs");
  require(out.server_error_code == want.server_error_code, "the server error code differs");
  require(byte_vector(out.result_data.begin(), out.result_data.end()) == want.data,
          "the result data differs");
  require(out.result_data.empty() || (out.result_data.begin() >= out.body.data() &&
                                      out.result_data.end() <= out.body.data() + out.body.size()),
          "the result data lies outside the response's copy");
  const std::vector<standin::call> maps = standin::calls_of("MapViewOfFile");
  require(
      std::equal(maps.begin(), maps.end(), want.map_lengths.begin(), want.map_lengths.end(),
                 [](const standin::call& c, std::uint64_t length) { return c.args[4] == length; }),
      "the views differ from what the header allows");
  const bool waits = p.timeout != 0;
  require(standin::calls_of(waits ? "SendMessageW" : "SendMessageTimeoutW").empty(),
          "the invoke sends with the wrong function for its timeout");
  const std::vector<standin::call> sends =
      standin::calls_of(waits ? "SendMessageTimeoutW" : "SendMessageW");
  require(sends.size() == (want.sent ? 1u : 0u), "the invoke message is not sent exactly once");
  if (want.sent) {
    const std::vector<std::uint64_t>& a = sends[0].args;
    require(a[0] == reinterpret_cast<std::uintptr_t>(settings.target_window) && a[1] == 0x4C9 &&
                a[2] == p.client_pid && a[3] == p.invoke_number,
            "the send names the wrong window, message, process or invoke");
    require(!waits || a[5] == p.timeout, "the send waits other than the timeout");
  }
  require(answers == (want.delivered ? 1 : 0), "the server answered other than at the send");
  require(standin::open_handle_count() == 0, "a handle is left open");
  require(standin::mapped_view_count() == 0, "a view is left mapped");
  require(standin::section_count() == (p.section_exists ? 1u : 0u), "a section is left alive");
  standin::reset();
  return 0;
}

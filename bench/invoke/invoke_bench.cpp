// The invoke benchmark under Wine: median round-trip times of echo invokes of
// 16 B to 16 MiB params against e2e_server.exe, beside the full bare round in
// the same run, and the MD5 of the params timed in the same rounds. The bare
// round is the memory traffic that any implementation of the wire format must
// have, with no frame, hash or scramble: the client writes the params into its
// section through a view of the frame's length; the server maps the whole
// section, copies the request out once into a fresh private buffer and writes
// an answer of the same size back over the section; the client maps the
// header, then the frame, and copies the answer into a fresh buffer of its own,
// which it frees as a caller frees a result. Prints the medians, MB/s (params
// bytes over the median; the echo carries them both ways), the ratio to the
// bare round and the ratio to the wire format's floor: the bare round plus the
// four MD5 passes that an echo needs (request and response, each hashed by
// both sides), each with the quartiles of the same ratio per round and beside
// its target; then the key stream's speed and the page-fault cost of a fresh
// buffer of 1 MiB and 16 MiB. With --table, also writes the medians to PATH as
// tab-separated columns with a header line: params_bytes, rounds, then one
// column of seconds per series (invoke, bare_round, floor), which
// bench/invoke/invoke_plot.gp plots whatever they are. Exit status 1 when a
// round trip gave wrong bytes or the table could not be written.
//   invoke_bench [--table PATH] [SERVER_EXE]
// SERVER_EXE, by default the e2e_server.exe beside the benchmark, may be of
// the other bitness.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "baseline_frame.h"
#include "codec/md5.h"
#include "e2e_process.h"
#include "protocol/invoke_message.h"
#include "protocol/key_stream.h"
#include "protocol/naming.h"
#include "qrpc_client.h"
#include "win32/owners.h"

namespace {

constexpr std::uint32_t default_min_size = 65536;

// Every round trip of the run, invoke or bare round, takes a new number.
std::uint32_t next_number = 1;

// Returns the elapsed seconds of a QueryPerformanceCounter interval.
double seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return static_cast<double>(end.QuadPart - start.QuadPart) / frequency;
}

// Runs one bare round of params to window (see the top of this file) with the
// system calls of an invoke, in its order; true when every call succeeded, the
// server answered, and, when check is set, the answer is the params.
bool bare_round_trip(HWND window, const std::string& params, std::uint32_t min_size, bool check) {
  DWORD server_pid = 0;
  GetWindowThreadProcessId(window, &server_pid);
  if (server_pid == 0) return false;
  const DWORD client_pid = GetCurrentProcessId();
  const std::uint32_t number = next_number++;
  const auto frame_size = static_cast<std::uint32_t>(e2e::baseline_header_size + params.size());
  const std::uint32_t section_size = std::max(frame_size, min_size);
  const std::u16string name = qrpc::section_name(client_pid, server_pid, number);
  const qrpc::unique_handle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                       PAGE_READWRITE, 0, section_size,
                                                       reinterpret_cast<LPCWSTR>(name.c_str())));
  if (!section || GetLastError() == ERROR_ALREADY_EXISTS) return false;
  {
    const qrpc::unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, frame_size));
    if (!view) return false;
    std::memset(view.get(), 0, e2e::baseline_header_size);
    e2e::put_baseline_size(view.get(), static_cast<std::uint32_t>(params.size()));
    std::memcpy(view.get() + e2e::baseline_header_size, params.data(), params.size());
  }
  SendMessageW(window, qrpc::rpc_invoke_message, client_pid, number);
  std::uint32_t size = 0;
  {
    const qrpc::unique_view view(
        MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, e2e::baseline_header_size));
    if (!view) return false;
    size = e2e::get_baseline_size(view.get());
  }
  if (size > section_size - e2e::baseline_header_size) return false;
  const qrpc::unique_view view(
      MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, e2e::baseline_header_size + size));
  if (!view) return false;
  // A fresh buffer, as an invoke's result is, freed when the round ends, as
  // the caller frees the result.
  const std::unique_ptr<char[]> answer(new char[size == 0 ? 1 : size]);
  std::memcpy(answer.get(), view.get() + e2e::baseline_header_size, size);
  return !check || (size == params.size() && std::memcmp(answer.get(), params.data(), size) == 0);
}

// Runs one echo invoke of the context's params; true when its result is
// expected exactly, or, when expected is null, has its size.
bool invoke_round_trip(void* context, const std::string& params, const std::string* expected) {
  void* result = qiv_rpc_invoke(context, next_number++);
  unsigned invoke_code = 1;
  unsigned size = 0;
  qiv_rpc_get_invoke_error_code(result, &invoke_code);
  const char* data = qiv_rpc_get_result_data(result, &size);
  bool ok = invoke_code == 0 && size == params.size() && (data != nullptr || size == 0);
  if (ok && expected != nullptr) ok = std::memcmp(data, expected->data(), size) == 0;
  if (invoke_code != 0) {
    std::fprintf(stderr, "invoke failed: %s\n", qiv_rpc_get_invoke_error_msg(result));
  }
  qiv_rpc_free_invoke_result(result);
  return ok;
}

// Returns the value below which the given fraction of values lies (the
// nearest rank); values is not empty.
double percentile(std::vector<double> values, double fraction) {
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + rank, values.end());
  return values[rank];
}

// Returns the median of values, which is not empty.
double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// Returns the spread of the per-round ratios, their first to third quartile,
// as text: the same round's invoke and baseline are timed back to back, so
// their ratio cancels out most of what a loaded machine adds to both.
std::string spread(const std::vector<double>& ratios) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f-%.2f", percentile(ratios, 0.25), percentile(ratios, 0.75));
  return text;
}

// One params size of the run, how many round trips of each kind it times and
// the targets of its ratios (0: none).
struct bench_case {
  const char* label;
  std::size_t size;
  int rounds;
  double target_to_bare_round;
  double target_to_floor;
};

// The MD5 passes over the payload of one echo: each side hashes the request
// and the response once.
constexpr int md5_passes = 4;

// Returns the target of a ratio and whether it is met; "" without target.
std::string against(double ratio, double target) {
  if (target == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, " (<= %.2f %s)", target, ratio <= target ? "met" : "NOT met");
  return text;
}

// Returns s seconds as text, in microseconds or milliseconds as suits it.
std::string format_time(double s) {
  char text[32];
  if (s < 1e-3) {
    std::snprintf(text, sizeof text, "%.1f us", s * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", s * 1e3);
  }
  return text;
}

// The header line of the table; each series column holds seconds.
constexpr const char* table_header = "params_bytes\trounds\tinvoke\tbare_round\tfloor\n";

// Returns the table line of c with the medians invoke, bare round and floor_time.
std::string table_line(const bench_case& c, double invoke, double bare, double floor_time) {
  char text[128];
  std::snprintf(text, sizeof text, "%u\t%d\t%.6e\t%.6e\t%.6e\n", static_cast<unsigned>(c.size),
                c.rounds, invoke, bare, floor_time);
  return text;
}

// Times c's invokes and bare rounds, alternating one of each, prints its line
// and appends it to table; false when a round trip gave wrong bytes.
bool run_case(const e2e::server_process& server, const bench_case& c, std::string& table) {
  std::string params(c.size, '\0');
  for (std::size_t i = 0; i < params.size(); ++i) params[i] = static_cast<char>(i * 131 + 7);
  const std::uint32_t min_size =
      std::max<std::uint32_t>(default_min_size, static_cast<std::uint32_t>(c.size + 128));

  void* context = qiv_rpc_alloc_context();
  qiv_rpc_set_target_window(context, server.window());
  qiv_rpc_set_method(context, "echo", 4);
  qiv_rpc_set_params(context, params.data(), static_cast<unsigned>(params.size()));
  qiv_rpc_set_shared_memory_min_size(context, min_size);

  bool ok = invoke_round_trip(context, params, &params) &&
            bare_round_trip(server.baseline_window(), params, min_size, true);
  const int warm_up = std::max(2, c.rounds / 20);
  std::vector<double> invoke_times;
  std::vector<double> bare_times;
  std::vector<double> md5_times;
  std::vector<double> bare_ratios;
  std::vector<double> floor_ratios;
  unsigned char digest_sum = 0;
  for (int round = -warm_up; ok && round < c.rounds; ++round) {
    LARGE_INTEGER t0, t1, t2, t3;
    QueryPerformanceCounter(&t0);
    ok = invoke_round_trip(context, params, nullptr);
    QueryPerformanceCounter(&t1);
    ok = bare_round_trip(server.baseline_window(), params, min_size, false) && ok;
    QueryPerformanceCounter(&t2);
    digest_sum ^= qrpc::md5(params.data(), params.size())[0];
    QueryPerformanceCounter(&t3);
    if (round >= 0) {
      invoke_times.push_back(seconds(t0, t1));
      bare_times.push_back(seconds(t1, t2));
      md5_times.push_back(seconds(t2, t3));
      bare_ratios.push_back(invoke_times.back() / bare_times.back());
      floor_ratios.push_back(invoke_times.back() /
                             (bare_times.back() + md5_passes * md5_times.back()));
    }
  }
  qiv_rpc_free_context(context);
  if (!ok) {
    std::printf("%-8s round trip FAILED\n", c.label);
    return false;
  }
  const double invoke = median(invoke_times);
  const double bare = median(bare_times);
  const double md5 = median(md5_times);
  const double ratio = invoke / bare;
  const double floor_time = bare + md5_passes * md5;
  const double floor_ratio = invoke / floor_time;
  std::printf("%-8s %6d  %10s %9.2f  %10s %9.2f  %10s  %6.2f %-9s%-17s  %6.2f %-9s%s\n", c.label,
              c.rounds, format_time(invoke).c_str(), c.size / invoke / 1e6,
              format_time(bare).c_str(), c.size / bare / 1e6, format_time(md5).c_str(), ratio,
              spread(bare_ratios).c_str(), against(ratio, c.target_to_bare_round).c_str(),
              floor_ratio, spread(floor_ratios).c_str(),
              against(floor_ratio, c.target_to_floor).c_str());
  // Keeps the digests from being optimised away.
  if (digest_sum == 0xFF && c.size == 0) std::printf(" ");
  table += table_line(c, invoke, bare, floor_time);
  return true;
}

// Writes text to the file at path, replacing it; false when that failed.
bool write_file(const wchar_t* path, const std::string& text) {
  std::FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Prints the throughput of the key stream over 1 MiB beside memcpy's, both
// into a buffer allocated once, medians of alternated rounds.
void print_key_stream_speed() {
  constexpr std::size_t size = 1u << 20;
  constexpr int rounds = 200;
  const qrpc::invoke_key_bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<unsigned char> in(size, 0x5a);
  std::vector<unsigned char> out(size);
  std::vector<double> xor_times;
  std::vector<double> copy_times;
  for (int round = 0; round < rounds; ++round) {
    LARGE_INTEGER t0, t1, t2;
    QueryPerformanceCounter(&t0);
    qrpc::apply_key_stream(key, 27, in.data(), out.data(), size);
    QueryPerformanceCounter(&t1);
    std::memcpy(in.data(), out.data(), size);
    QueryPerformanceCounter(&t2);
    xor_times.push_back(seconds(t0, t1));
    copy_times.push_back(seconds(t1, t2));
  }
  const double x = median(xor_times);
  const double c = median(copy_times);
  std::printf("key stream over 1 MiB: %.0f MB/s, memcpy %.0f MB/s, ratio %.2f\n", size / x / 1e6,
              size / c / 1e6, c / x);
}

// Prints, for 1 MiB and 16 MiB, how much longer filling a freshly allocated
// buffer takes than filling one allocated once, medians of alternated rounds:
// the page faults that the response's buffer of that size costs each invoke.
void print_fresh_buffer_cost() {
  struct fresh_case {
    const char* label;
    std::size_t size;
    int rounds;
  };
  const fresh_case cases[] = {{"1 MiB", 1u << 20, 300}, {"16 MiB", 16u << 20, 30}};
  volatile unsigned char sink = 0;
  for (const fresh_case& c : cases) {
    const std::unique_ptr<unsigned char[]> kept(new unsigned char[c.size]);
    std::memset(kept.get(), 1, c.size);
    std::vector<double> fresh_times;
    std::vector<double> kept_times;
    for (int round = 0; round < c.rounds; ++round) {
      LARGE_INTEGER t0, t1, t2;
      QueryPerformanceCounter(&t0);
      {
        const std::unique_ptr<unsigned char[]> fresh(new unsigned char[c.size]);
        std::memset(fresh.get(), round, c.size);
        sink = sink ^ fresh[c.size - 1];
      }
      QueryPerformanceCounter(&t1);
      std::memset(kept.get(), round, c.size);
      sink = sink ^ kept[c.size - 1];
      QueryPerformanceCounter(&t2);
      fresh_times.push_back(seconds(t0, t1));
      kept_times.push_back(seconds(t1, t2));
    }
    const double fresh = median(fresh_times);
    const double reused = median(kept_times);
    std::printf("fresh %s buffer filled: %s, reused %s: %s of page faults\n", c.label,
                format_time(fresh).c_str(), format_time(reused).c_str(),
                format_time(fresh - reused).c_str());
  }
}

}  // namespace

// Runs every size once against a fresh server and prints the table.
int wmain(int argc, wchar_t** argv) {
  const wchar_t* table_path = nullptr;
  int server_arg = 1;
  if (argc >= 3 && std::wcscmp(argv[1], L"--table") == 0) {
    table_path = argv[2];
    server_arg = 3;
  }
  if (argc > server_arg + 1) {
    std::fputs("usage: invoke_bench [--table PATH] [SERVER_EXE]\n", stderr);
    return 2;
  }
  const e2e::server_process server(e2e::unique_class(L"bench"), argc == server_arg + 1
                                                                    ? argv[server_arg]
                                                                    : e2e::own_server_exe());
  if (!server.error().empty()) {
    std::fprintf(stderr, "invoke_bench: %s\n", server.error().c_str());
    return 1;
  }
  constexpr int bits_per_byte = 8;
  std::printf("%d-bit client into a %d-bit server\n",
              static_cast<int>(sizeof(void*)) * bits_per_byte, e2e::process_bits(server.process()));
  // The sizes with targets, and between them enough for the curve of time
  // against size, with fewer rounds.
  const bench_case cases[] = {
      {"16 B", 16, 5000, 1.02, 0},          {"256 B", 256, 500, 0, 0},
      {"4 KiB", 4u << 10, 500, 0, 0},       {"16 KiB", 16u << 10, 500, 0, 0},
      {"64 KiB", 64u << 10, 2000, 0, 1.20}, {"256 KiB", 256u << 10, 300, 0, 0},
      {"1 MiB", 1u << 20, 300, 0, 1.05},    {"4 MiB", 4u << 20, 60, 0, 0},
      {"16 MiB", 16u << 20, 30, 0, 1.05},
  };
  std::printf(
      "echo round trips; medians; MB/s = params bytes / median; floor = bare round + %d MD5;\n"
      "each ratio of medians is followed by the quartiles of the same ratio per round\n",
      md5_passes);
  std::printf("%-8s %6s  %10s %9s  %10s %9s  %10s  %-33s  %s\n", "params", "rounds", "invoke",
              "MB/s", "bare round", "MB/s", "MD5", "invoke/bare", "invoke/floor");
  bool ok = true;
  std::string table = table_header;
  for (const bench_case& c : cases) ok = run_case(server, c, table) && ok;
  print_key_stream_speed();
  print_fresh_buffer_cost();
  if (table_path != nullptr && !write_file(table_path, table)) {
    std::fprintf(stderr, "invoke_bench: cannot write the table %ls\n", table_path);
    ok = false;
  }
  return ok ? 0 : 1;
}

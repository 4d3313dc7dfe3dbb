// The honest client of the soak: one echo at a time through the functions of
// qrpc_client.h, with sizes from nothing to a few MiB and content that no
// other invoke of the soak sends, each result compared byte for byte.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/response.h"
#include "protocol/section_size.h"
#include "qrpc_client.h"
#include "soak.h"

namespace qrpc_soak {
namespace {

constexpr char method[] = "echo";
// Long enough for a loaded machine; a server that hangs still fails the soak.
constexpr unsigned timeout_ms = 30000;
constexpr std::uint64_t failures_shown = 20;

// The sizes of the echoes, one range per invoke in turn; most are small, so
// that the few big ones do not take all the time.
struct size_range {
  std::uint32_t least;
  std::uint32_t most;
};
constexpr size_range sizes[] = {
    {0, 0},
    {1, 8},
    {9, 100},
    {101, 4096},
    {4097, 65536},
    {0, 100},
    // Requests just under, at and just over the default minimum section size.
    {qrpc::default_min_section_size - 64, qrpc::default_min_section_size + 64},
    {65537, 1 << 20},
    {1 << 20, 4 << 20},
};
constexpr std::uint32_t size_count = sizeof sizes / sizeof sizes[0];

// How an invoke sets the minimum section size, in turn after each round of
// sizes, so that every size range meets every choice: not at all (65536),
// the least the client takes, or exactly the size of the echo's response.
constexpr std::uint32_t min_size_choices = 3;

// Returns the minimum section size of invoke n with params of size bytes; 0
// leaves the default.
unsigned min_size_for(std::uint32_t n, std::uint32_t size) {
  switch (n / size_count % min_size_choices) {
    case 0:
      return 0;
    case 1:
      return qrpc::least_min_section_size;
    default: {
      const auto exact = static_cast<unsigned>(qrpc::response_frame_size(true, size));
      return exact < qrpc::least_min_section_size ? qrpc::least_min_section_size : exact;
    }
  }
}

// Returns the params of invoke n: a size from its range, bytes from a stream
// seeded by seed and n, so that every invoke of every client differs.
std::string params_for(std::uint64_t seed, std::uint32_t n) {
  random_bits bits((seed << 32) | n);
  const size_range& range = sizes[n % size_count];
  std::string params(bits.between(range.least, range.most), '\0');
  for (std::size_t at = 0; at < params.size(); at += sizeof(std::uint64_t)) {
    const std::uint64_t word = bits.next();
    std::memcpy(&params[at], &word, std::min(sizeof word, params.size() - at));
  }
  return params;
}

// Echoes params into window as invoke n with min_size (0: the default);
// returns what went wrong, or the empty text when the result is params.
std::string echo(HWND window, std::uint32_t n, const std::string& params, unsigned min_size) {
  void* context = qiv_rpc_alloc_context();
  if (context == nullptr) return "qiv_rpc_alloc_context gave null";
  bool set =
      qiv_rpc_set_target_window(context, window) == 0 &&
      qiv_rpc_set_method(context, method, sizeof method - 1) == 0 &&
      qiv_rpc_set_params(context, params.data(), static_cast<unsigned>(params.size())) == 0 &&
      qiv_rpc_set_timeout(context, timeout_ms) == 0;
  if (min_size != 0) set = set && qiv_rpc_set_shared_memory_min_size(context, min_size) == 0;
  void* result = set ? qiv_rpc_invoke(context, n) : nullptr;
  qiv_rpc_free_context(context);
  if (!set) return "a setter refused its argument";
  if (result == nullptr) return "qiv_rpc_invoke gave null";

  unsigned invoke_code = 0;
  unsigned server_code = 0;
  unsigned size = 0;
  std::string problem;
  if (qiv_rpc_get_invoke_error_code(result, &invoke_code) != 0 ||
      qiv_rpc_get_server_error_code(result, &server_code) != 0) {
    problem = "an error code accessor failed";
  } else if (invoke_code != 0 || server_code != 0) {
    const char* message = qiv_rpc_get_invoke_error_msg(result);
    problem = "invoke error code " + std::to_string(invoke_code) + " (" +
              (message != nullptr ? message : "no message") + "), server error code " +
              std::to_string(server_code);
  } else {
    const char* data = qiv_rpc_get_result_data(result, &size);
    if (size != params.size()) {
      problem = "a result of " + std::to_string(size) + " bytes";
    } else if (size != 0 && (data == nullptr || std::memcmp(data, params.data(), size) != 0)) {
      std::size_t at = 0;
      while (data != nullptr && data[at] == params[at]) ++at;
      problem = "a result that differs from byte " + std::to_string(at);
    }
  }
  qiv_rpc_free_invoke_result(result);
  return problem;
}

}  // namespace

int run_honest(HWND window, std::uint32_t seconds, std::uint64_t seed) {
  std::uint64_t done = 0;
  std::uint64_t failed = 0;
  run_clock clock(seconds);
  // One invoke at a time, each with a number of its own.
  for (std::uint32_t n = 1; clock.running(); ++n) {
    const std::string params = params_for(seed, n);
    const unsigned min_size = min_size_for(n, static_cast<std::uint32_t>(params.size()));
    const std::string problem = echo(window, n, params, min_size);
    if (problem.empty()) {
      ++done;
    } else if (++failed <= failures_shown) {
      std::fprintf(stderr, "honest: invoke %u of %u bytes, minimum size %u: %s\n", n,
                   static_cast<unsigned>(params.size()), min_size, problem.c_str());
      std::fflush(stderr);
    }
    if (clock.report_due()) print_counts(count_line::report, "done", done, "failed", failed);
  }
  print_counts(count_line::total, "done", done, "failed", failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace qrpc_soak

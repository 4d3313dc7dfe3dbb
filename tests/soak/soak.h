// qrpc-soak: the Windows side of scripts/soak.sh, one role per run:
//   honest WINDOW SECONDS SEED   echoes of mixed sizes through qrpc_client.dll,
//                                each result checked byte for byte
//   hostile WINDOW SECONDS SEED  broken requests, odd sections and foreign
//                                window messages, each reaction checked
//   watch PID...                 whether each process runs, its private bytes
//                                and its handle count
// The roles that run for SECONDS print their counts every report_interval_ms
// and once more at the end, one line each; the last line, which only a role
// that ran to its end prints, starts with "total".
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace qrpc_soak {

// How often the roles that run for a while print their counts.
constexpr ULONGLONG report_interval_ms = 10000;

// Pseudo-random 64-bit numbers (SplitMix64): the same seed gives the same
// numbers.
class random_bits {
 public:
  explicit random_bits(std::uint64_t seed) : state_(seed) {}

  // Returns the next number.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  // Returns a number from least to most, both included.
  std::uint32_t between(std::uint32_t least, std::uint32_t most) {
    return least + static_cast<std::uint32_t>(next() % (std::uint64_t{most} - least + 1));
  }

 private:
  std::uint64_t state_;
};

// The time of a role that runs for a number of seconds, and when it reports.
class run_clock {
 public:
  explicit run_clock(std::uint32_t seconds)
      : end_(GetTickCount64() + ULONGLONG{seconds} * 1000),
        next_report_(GetTickCount64() + report_interval_ms) {}

  // True until the seconds are over.
  bool running() const { return GetTickCount64() < end_; }

  // True once every report_interval_ms.
  bool report_due() {
    if (GetTickCount64() < next_report_) return false;
    next_report_ += report_interval_ms;
    return true;
  }

 private:
  ULONGLONG end_;
  ULONGLONG next_report_;
};

// Which line of counts a role prints: one of its reports, or its last.
enum class count_line { report, total };

// Prints a line of two counts, each after its name, as the roles report.
inline void print_counts(count_line line, const char* first_name, std::uint64_t first,
                         const char* second_name, std::uint64_t second) {
  std::printf("%s%s %llu %s %llu\n", line == count_line::total ? "total " : "", first_name,
              static_cast<unsigned long long>(first), second_name,
              static_cast<unsigned long long>(second));
  std::fflush(stdout);
}

// Echoes into window for seconds, with content drawn from seed; prints
// "done N failed M" lines, "total done N failed M" last, and each failure
// (the first few) on standard error. Returns 0 when none failed, 1 otherwise.
int run_honest(HWND window, std::uint32_t seconds, std::uint64_t seed);

// Attacks window's server for seconds, with random values drawn from seed;
// prints "sent N unexpected M" lines, "total sent N unexpected M" last, and
// each unexpected reaction (the first few) on standard error. Returns 0 when the server reacted to
// every attack as it must, 1 otherwise.
int run_hostile(HWND window, std::uint32_t seconds, std::uint64_t seed);

// Prints "pid P running yes private B handles H" for each process that runs,
// "pid P running no" for each that does not. Returns 0, or 1 when a running
// process could not be measured.
int run_watch(const std::vector<DWORD>& pids);

}  // namespace qrpc_soak

// Throughput of our MD5 beside OpenSSL's, of the TLV codec and the key stream
// beside memcpy of the same bytes, and of MD5 fused with the key stream beside
// MD5 alone. After the usual table comes one line per pair with the ratio of
// the two throughputs (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/md5.h"
#include "codec/tlv.h"
#include "protocol/key_stream.h"

namespace {

constexpr std::size_t tlv_value_size = std::size_t{1} << 20;
const std::size_t md5_sizes[] = {std::size_t{64} << 10, std::size_t{16} << 20};

// Returns size bytes from a fixed-seed generator.
const std::vector<unsigned char>& input(std::size_t size) {
  static std::map<std::size_t, std::vector<unsigned char>> inputs;
  std::vector<unsigned char>& bytes = inputs[size];
  if (bytes.size() != size) {
    std::mt19937 gen(1);
    bytes.resize(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(gen());
  }
  return bytes;
}

// Hashes state.range(0) bytes with our MD5 per iteration.
void md5_ours(benchmark::State& state) {
  const std::vector<unsigned char>& data = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    qrpc::md5_digest digest = qrpc::md5(data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Hashes state.range(0) bytes with OpenSSL's MD5 per iteration.
void md5_openssl(benchmark::State& state) {
  const std::vector<unsigned char>& data = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Encodes one item of a 1 MiB value per iteration.
void tlv_encode(benchmark::State& state) {
  const std::vector<unsigned char>& value = input(tlv_value_size);
  qrpc::tlv_list list;
  list.emplace_back(qrpc::tlv_tag_result, value.data(), static_cast<std::uint32_t>(value.size()));
  for (auto _ : state) {
    qrpc::byte_vector stream = qrpc::tlv_encode(list);
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}

// Decodes the stream of one item of a 1 MiB value per iteration.
void tlv_decode(benchmark::State& state) {
  const std::vector<unsigned char>& value = input(tlv_value_size);
  qrpc::tlv_list items;
  items.emplace_back(qrpc::tlv_tag_result, value.data(), static_cast<std::uint32_t>(value.size()));
  const qrpc::byte_vector stream = qrpc::tlv_encode(items);
  qrpc::tlv_list list;
  for (auto _ : state) {
    if (!qrpc::tlv_decode(stream.data(), static_cast<std::uint32_t>(stream.size()), list)) {
      state.SkipWithError("tlv_decode refused its own stream");
      break;
    }
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}

// The key of the key stream benchmarks.
const qrpc::invoke_key_bytes bench_key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Scrambles the 1 MiB value into a buffer allocated once, from an odd
// position, as a frame's body is.
void key_stream(benchmark::State& state) {
  const std::vector<unsigned char>& value = input(tlv_value_size);
  std::vector<unsigned char> out(value.size());
  for (auto _ : state) {
    qrpc::apply_key_stream(bench_key, 27, value.data(), out.data(), value.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}

// Hashes and scrambles the 1 MiB value in one pass, as the frame writer does.
void md5_and_key_stream(benchmark::State& state) {
  const std::vector<unsigned char>& value = input(tlv_value_size);
  std::vector<unsigned char> out(value.size());
  for (auto _ : state) {
    qrpc::md5_state md5;
    qrpc::hash_and_scramble(md5, bench_key, 27, value.data(), out.data(), value.size());
    qrpc::md5_digest digest = md5.finish();
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}

// Copies the 1 MiB value into a buffer allocated once.
void memcpy_baseline(benchmark::State& state) {
  const std::vector<unsigned char>& value = input(tlv_value_size);
  std::vector<unsigned char> copy(value.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), value.data(), value.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}

// The console table, plus each run's throughput kept by name; with
// repetitions, the median stands for the name.
class recording_reporter : public benchmark::ConsoleReporter {
 public:
  // Prints without colour codes, so that the output reads the same in a log.
  recording_reporter() : ConsoleReporter(OO_Tabular) {}

  // Prints the runs and keeps their throughputs.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto counter = run.counters.find("bytes_per_second");
      if (run.error_occurred || counter == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        medians_[name] = true;
      } else if (medians_[name]) {
        continue;
      }
      rates_[name] = counter->second.value;
    }
  }

  // Prints ours beside baseline and the ratio of their throughputs.
  void print_ratio(const std::string& label, const std::string& ours,
                   const std::string& baseline) const {
    const auto a = rates_.find(ours);
    const auto b = rates_.find(baseline);
    if (a == rates_.end() || b == rates_.end()) return;
    constexpr double mebibyte = 1024.0 * 1024.0;
    std::printf("%-18s %9.1f MiB/s   %-12s %9.1f MiB/s   ratio %.3f\n", label.c_str(),
                a->second / mebibyte, baseline.substr(0, baseline.find('/')).c_str(),
                b->second / mebibyte, a->second / b->second);
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, bool> medians_;
};

}  // namespace

// Runs the benchmarks (Google Benchmark flags apply), then prints the ratios.
int main(int argc, char** argv) {
  for (std::size_t size : md5_sizes) {
    benchmark::RegisterBenchmark("md5_ours", md5_ours)->Arg(static_cast<std::int64_t>(size));
    benchmark::RegisterBenchmark("md5_openssl", md5_openssl)->Arg(static_cast<std::int64_t>(size));
  }
  benchmark::RegisterBenchmark("tlv_encode", tlv_encode);
  benchmark::RegisterBenchmark("tlv_decode", tlv_decode);
  benchmark::RegisterBenchmark("memcpy", memcpy_baseline);
  benchmark::RegisterBenchmark("key_stream", key_stream);
  benchmark::RegisterBenchmark("md5_and_key_stream", md5_and_key_stream);
  benchmark::RegisterBenchmark("md5_ours", md5_ours)->Arg(std::int64_t{tlv_value_size});

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  recording_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nThroughput beside its baseline (ratio above 1: ours is faster)\n");
  for (std::size_t size : md5_sizes) {
    const std::string arg = "/" + std::to_string(size);
    const std::string label =
        "md5 " + (size < (std::size_t{1} << 20) ? std::to_string(size >> 10) + " KiB"
                                                : std::to_string(size >> 20) + " MiB");
    reporter.print_ratio(label, "md5_ours" + arg, "md5_openssl" + arg);
  }
  reporter.print_ratio("tlv_encode 1 MiB", "tlv_encode", "memcpy");
  reporter.print_ratio("tlv_decode 1 MiB", "tlv_decode", "memcpy");
  reporter.print_ratio("key_stream 1 MiB", "key_stream", "memcpy");
  const std::string md5_1mib = "md5_ours/" + std::to_string(tlv_value_size);
  reporter.print_ratio("md5+key_stream 1 MiB", "md5_and_key_stream", md5_1mib);
  return EXIT_SUCCESS;
}

// Peak heap of one echo invoke on each side, with a counting allocator, on the
// host's stand-in: the client's invoke (from qiv_rpc_invoke to its result)
// and the server helper's handle_invoke with a request buffer that it keeps
// and an echo that views the params (the handler counted), for params of
// 16 B, 64 KiB, 1 MiB and 16 MiB. The server's figure leaves out what the
// buffer keeps, which is printed beside it: for the first invoke, in which
// the buffer grows, and for a repeat, which finds it grown. Each peak is
// printed beside its target; exit status 1 when one is missed or an invoke
// fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "qrpc_client.h"
#include "qrpc_server.h"
#include "standin.h"

// The C heap of the program, which links with --wrap for malloc, calloc and
// free: the library's calls of them reach the __wrap_ functions below, and
// these the real ones.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void __real_free(void* p);

namespace {

// Whose allocation an allocation is.
enum class side { none, client, server };

// The side that allocations are counted for now, and per side the live and
// the most live bytes.
side counted = side::none;
std::size_t live[3] = {};
std::size_t peak[3] = {};

// The header before each block: its size and side, padded so that the block
// keeps the alignment of malloc.
struct alignas(std::max_align_t) block_header {
  std::size_t size;
  side owner;
};

// Returns a counted block of size bytes, or null when the heap has no room.
void* try_allocate(std::size_t size) noexcept {
  void* raw = __real_malloc(sizeof(block_header) + size);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<block_header*>(raw);
  header->size = size;
  header->owner = counted;
  const auto i = static_cast<int>(counted);
  live[i] += size;
  if (live[i] > peak[i]) peak[i] = live[i];
  return header + 1;
}

void* allocate(std::size_t size) {
  if (void* p = try_allocate(size)) return p;
  throw std::bad_alloc();
}

void release(void* p) {
  if (p == nullptr) return;
  block_header* header = static_cast<block_header*>(p) - 1;
  live[static_cast<int>(header->owner)] -= header->size;
  __real_free(header);
}

// Returns a zeroed block of count blocks of size bytes that no side counts:
// the stand-in's storage, which it takes from calloc, is the system's.
void* uncounted_zeroed(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > (SIZE_MAX - sizeof(block_header)) / size) return nullptr;
  void* raw = __real_calloc(1, sizeof(block_header) + count * size);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<block_header*>(raw);
  header->size = 0;
  header->owner = side::none;
  return header + 1;
}

// Counts the allocations of its scope for s.
class counting_as {
 public:
  explicit counting_as(side s) : saved_(counted) { counted = s; }
  ~counting_as() { counted = saved_; }
  counting_as(const counting_as&) = delete;
  counting_as& operator=(const counting_as&) = delete;

 private:
  side saved_;
};

// Starts the peak of s over from what is live now.
void restart_peak(side s) { peak[static_cast<int>(s)] = live[static_cast<int>(s)]; }

constexpr DWORD client_pid = 1234;
constexpr DWORD server_pid = 5678;
constexpr double slack = 1.05;
constexpr std::size_t allowance = 64 << 10;

// The server side's figures of one invoke: its peak beyond what the request
// buffer keeps, and what it keeps afterwards.
struct server_figures {
  std::size_t peak = 0;
  std::size_t kept = 0;
};

// Two echo invokes of size bytes, the first and a repeat; prints the
// client's peak of the first and the server's peaks of both beside their
// targets, and returns whether all are met and both echoes came back whole.
bool measure(const char* label, std::size_t size) {
  standin::reset();
  standin::set_current_process_id(client_pid);
  qrpc::server::request_buffer requests;
  server_figures server[2];
  int served = 0;
  const HWND window = standin::add_window(server_pid, [&](HWND, UINT message, WPARAM w, LPARAM l) {
    if (message != qrpc::server::invoke_message) return LRESULT{0};
    const counting_as counting(side::server);
    const std::size_t before = live[static_cast<int>(side::server)];
    const std::size_t kept_before = requests.kept();
    restart_peak(side::server);
    qrpc::server::handle_invoke(
        w, l, [](const qrpc::server::request& r) { return qrpc::server::reply::viewing(r.params); },
        requests);
    server_figures& figures = server[served++];
    figures.kept = requests.kept();
    // What the buffer grew by is kept, not the invoke's own.
    const std::size_t grown = figures.kept > kept_before ? figures.kept - kept_before : 0;
    figures.peak = peak[static_cast<int>(side::server)] - before - grown;
    return LRESULT{1};
  });

  const std::string params(size, 'p');
  void* context = qiv_rpc_alloc_context();
  qiv_rpc_set_target_window(context, window);
  qiv_rpc_set_method(context, "echo", 4);
  qiv_rpc_set_params(context, params.data(), static_cast<unsigned>(params.size()));
  qiv_rpc_set_shared_memory_min_size(context, static_cast<unsigned>(size + 128));

  bool echoed = true;
  std::size_t client_peak = 0;
  for (unsigned number = 1; number <= 2; ++number) {
    void* result = nullptr;
    {
      const counting_as client(side::client);
      const std::size_t before = live[static_cast<int>(side::client)];
      restart_peak(side::client);
      result = qiv_rpc_invoke(context, number);
      if (number == 1) client_peak = peak[static_cast<int>(side::client)] - before;
    }
    unsigned code = 1;
    unsigned result_size = 0;
    qiv_rpc_get_invoke_error_code(result, &code);
    qiv_rpc_get_result_data(result, &result_size);
    echoed = echoed && code == 0 && result_size == size;
    qiv_rpc_free_invoke_result(result);
  }
  qiv_rpc_free_context(context);
  echoed = echoed && served == 2;

  const double client_target = slack * static_cast<double>(size) + allowance;
  const double server_target = slack * static_cast<double>(size) + allowance;
  const bool client_met = static_cast<double>(client_peak) <= client_target;
  const bool server_met = static_cast<double>(server[0].peak) <= server_target &&
                          static_cast<double>(server[1].peak) <= server_target;
  std::printf("%-8s %10zu %10.0f %-7s  %10zu %10zu %10.0f %-7s %10zu%s\n", label, client_peak,
              client_target, client_met ? "met" : "NOT met", server[0].peak, server[1].peak,
              server_target, server_met ? "met" : "NOT met", server[1].kept,
              echoed ? "" : "  ECHO FAILED");
  return echoed && client_met && server_met;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The library's allocations are nothrow ones, which must land in the same
// count and carry the same header as the others.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return try_allocate(size);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
// The server helper takes its request copy from malloc: counted as new's.
extern "C" void* __wrap_malloc(std::size_t size) { return try_allocate(size); }
extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  return uncounted_zeroed(count, size);
}
extern "C" void __wrap_free(void* p) { release(p); }

// Measures every size and prints the table.
int main() {
  std::printf(
      "peak heap of an echo invoke, bytes; targets: client 1.05 x result + 64 KiB,\n"
      "server helper 1.05 x params + 64 KiB beyond the request buffer it keeps, of the\n"
      "first invoke and of a repeat, the handler's viewed echo counted; kept: the buffer\n");
  std::printf("%-8s %10s %10s %-7s  %10s %10s %10s %-7s %10s\n", "params", "client", "target", "",
              "server", "repeat", "target", "", "kept");
  bool ok = true;
  ok = measure("16 B", 16) && ok;
  ok = measure("64 KiB", 64 << 10) && ok;
  ok = measure("1 MiB", 1 << 20) && ok;
  ok = measure("16 MiB", 16 << 20) && ok;
  return ok ? 0 : 1;
}

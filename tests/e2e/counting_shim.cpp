#include "counting_shim.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "client_api.h"
#include "qrpc_client.h"

namespace counting_shim {
namespace {

// What the shim has seen, under its lock.
struct tally {
  SRWLOCK lock = SRWLOCK_INIT;
  std::set<void*> contexts;
  std::set<void*> results;
  std::vector<std::string> misuses;
  bool fail_alloc_context = false;
  bool fail_invoke = false;
};

// The tally, locked while this lives: invokes may run on several threads.
class seen {
 public:
  seen() : tally_(the_tally()) { AcquireSRWLockExclusive(&tally_.lock); }
  ~seen() { ReleaseSRWLockExclusive(&tally_.lock); }
  seen(const seen&) = delete;
  seen& operator=(const seen&) = delete;

  tally& operator*() const { return tally_; }
  tally* operator->() const { return &tally_; }

 private:
  static tally& the_tally() {
    static tally t;
    return t;
  }

  tally& tally_;
};

// The DLL's functions, bound on first use; a DLL that cannot be bound ends
// the program, since no call could be forwarded.
const qrpc_tools::client_api& dll() {
  static const qrpc_tools::client_api api = [] {
    qrpc_tools::client_api bound{};
    std::string error;
    if (!qrpc_tools::load_client_api(bound, error)) {
      std::fprintf(stderr, "counting_shim: %s\n", error.c_str());
      std::abort();
    }
    return bound;
  }();
  return api;
}

// The live handles of one kind.
using live_set = std::set<void*> tally::*;

// Notes in t that function was given handle, which is not live.
void misuse(const seen& t, const char* function, void* handle) {
  char line[128];
  std::snprintf(line, sizeof line, "%s given %p, which is not live", function, handle);
  t->misuses.push_back(line);
}

// True when handle is one of live; otherwise notes the misuse.
bool is_live(live_set live, void* handle, const char* function) {
  const seen t;
  if (((*t).*live).count(handle) != 0) return true;
  misuse(t, function, handle);
  return false;
}

// Removes handle from live before it is freed: true when it was there or is
// null (which the DLL ignores); otherwise notes the misuse.
bool take(live_set live, void* handle, const char* function) {
  const seen t;
  if (handle == nullptr || ((*t).*live).erase(handle) != 0) return true;
  misuse(t, function, handle);
  return false;
}

// Adds handle, when not null, to live.
void add(live_set live, void* handle) {
  if (handle != nullptr) ((*seen()).*live).insert(handle);
}

// Returns whether flag was set, and clears it.
bool take_flag(bool tally::*flag) { return std::exchange((*seen()).*flag, false); }

}  // namespace

std::size_t live_contexts() { return seen()->contexts.size(); }
std::size_t live_results() { return seen()->results.size(); }
std::vector<std::string> take_misuses() { return std::exchange(seen()->misuses, {}); }
void fail_next_alloc_context() { seen()->fail_alloc_context = true; }
void fail_next_invoke() { seen()->fail_invoke = true; }

}  // namespace counting_shim

using counting_shim::add;
using counting_shim::dll;
using counting_shim::is_live;
using counting_shim::take;
using counting_shim::take_flag;
using counting_shim::tally;

void* qiv_rpc_alloc_context() {
  if (take_flag(&tally::fail_alloc_context)) return nullptr;
  void* const context = dll().alloc_context();
  add(&tally::contexts, context);
  return context;
}

void qiv_rpc_free_context(void* context) {
  if (take(&tally::contexts, context, __func__)) dll().free_context(context);
}

int qiv_rpc_set_target_window(void* context, HWND window) {
  if (!is_live(&tally::contexts, context, __func__)) return -1;
  return dll().set_target_window(context, window);
}

int qiv_rpc_set_timeout(void* context, unsigned int milliseconds) {
  if (!is_live(&tally::contexts, context, __func__)) return -1;
  return dll().set_timeout(context, milliseconds);
}

int qiv_rpc_set_shared_memory_min_size(void* context, unsigned int bytes) {
  if (!is_live(&tally::contexts, context, __func__)) return -1;
  return dll().set_shared_memory_min_size(context, bytes);
}

int qiv_rpc_set_method(void* context, const char* bytes, unsigned int size) {
  if (!is_live(&tally::contexts, context, __func__)) return -1;
  return dll().set_method(context, bytes, size);
}

int qiv_rpc_set_params(void* context, const char* bytes, unsigned int size) {
  if (!is_live(&tally::contexts, context, __func__)) return -1;
  return dll().set_params(context, bytes, size);
}

void* qiv_rpc_invoke(void* context, unsigned int invoke_number) {
  if (!is_live(&tally::contexts, context, __func__)) return nullptr;
  if (take_flag(&tally::fail_invoke)) return nullptr;
  void* const result = dll().invoke(context, invoke_number);
  add(&tally::results, result);
  return result;
}

const char* qiv_rpc_get_result_data(void* result, unsigned int* size) {
  if (!is_live(&tally::results, result, __func__)) return nullptr;
  return dll().get_result_data(result, size);
}

int qiv_rpc_get_invoke_error_code(void* result, unsigned int* out) {
  if (!is_live(&tally::results, result, __func__)) return -1;
  return dll().get_invoke_error_code(result, out);
}

int qiv_rpc_get_server_error_code(void* result, unsigned int* out) {
  if (!is_live(&tally::results, result, __func__)) return -1;
  return dll().get_server_error_code(result, out);
}

const char* qiv_rpc_get_invoke_error_msg(void* result) {
  if (!is_live(&tally::results, result, __func__)) return nullptr;
  return dll().get_invoke_error_msg(result);
}

void qiv_rpc_free_invoke_result(void* result) {
  if (take(&tally::results, result, __func__)) dll().free_invoke_result(result);
}

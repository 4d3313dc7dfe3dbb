#include "standin.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRPC_STANDIN_ASAN 1
#endif
#endif
#if !defined(QRPC_STANDIN_ASAN) && defined(__SANITIZE_ADDRESS__)
#define QRPC_STANDIN_ASAN 1
#endif
#if QRPC_STANDIN_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace {

// Hands out memory from calloc, so the stand-in's storage is out of reach of
// a replaced operator new and of the malloc that the memory tests wrap.
template <typename T>
struct raw_allocator {
  using value_type = T;
  raw_allocator() = default;
  template <typename U>
  raw_allocator(const raw_allocator<U>&) {}
  // Returns room for n values; a real lack of memory raises std::bad_alloc.
  T* allocate(std::size_t n) {
    if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  // Frees what allocate returned.
  void deallocate(T* p, std::size_t) { std::free(p); }
};

// Every raw_allocator frees what any other allocated.
template <typename T, typename U>
bool operator==(const raw_allocator<T>&, const raw_allocator<U>&) {
  return true;
}

// Never: see operator==.
template <typename T, typename U>
bool operator!=(const raw_allocator<T>&, const raw_allocator<U>&) {
  return false;
}

template <typename T>
using raw_vector = std::vector<T, raw_allocator<T>>;
template <typename C>
using raw_string = std::basic_string<C, std::char_traits<C>, raw_allocator<C>>;
template <typename K, typename V>
using raw_map = std::map<K, V, std::less<K>, raw_allocator<std::pair<const K, V>>>;

constexpr DWORD default_client_pid = 4242;
constexpr std::size_t windows_page = 4096;
constexpr std::size_t largest_section = std::size_t{256} << 20;
const HANDLE current_process = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Zeroed bytes from calloc, which zeroes and frees a large block faster than
// a vector of a custom allocator, which constructs and destroys each byte.
class byte_buffer {
 public:
  byte_buffer() = default;
  byte_buffer(const byte_buffer&) = delete;
  byte_buffer& operator=(const byte_buffer&) = delete;
  ~byte_buffer() { std::free(data_); }

  // Replaces the bytes with size zeros; a real lack of memory raises
  // std::bad_alloc.
  void reset(std::size_t size) {
    void* const fresh = std::calloc(size == 0 ? 1 : size, 1);
    if (fresh == nullptr) throw std::bad_alloc();
    std::free(data_);
    data_ = static_cast<unsigned char*>(fresh);
    size_ = size;
  }

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

struct section {
  raw_string<char16_t> name;
  byte_buffer bytes;
  // Bytes from the start that are committed (a multiple of windows_page; the
  // rest is reserved only), and their protection.
  std::size_t committed = 0;
  DWORD protection = PAGE_READWRITE;
  // The file that the section maps; empty for the paging file.
  raw_string<char16_t> file;
  // Handles, views and a plant by create_section.
  int references = 0;
};

// Returns the host's page size.
std::size_t host_page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// A view's host memory: data pages mapped from a memory file between two
// inaccessible pages with the view's protection, and a writable alias of the
// same pages, through which the stand-in fills a view that it cannot write.
struct region {
  // The first inaccessible page; the data pages follow it.
  unsigned char* base = nullptr;
  unsigned char* alias = nullptr;
  std::size_t data_size = 0;
  int protection = 0;
  // Some data pages were made inaccessible, standing for reserved ones.
  bool partly_reserved = false;

  unsigned char* data() const { return base + host_page(); }
};

struct view {
  std::uint64_t section_id;
  std::size_t offset;
  std::size_t length;
  bool writable;
  // The bytes at the view's start that are committed, present and readable.
  std::size_t readable;
  region host;
};

struct window {
  DWORD owner;
  DWORD thread;
  std::shared_ptr<const standin::window_proc> proc;
};

// The most arguments that a logged call has (SendMessageTimeoutW's).
constexpr std::size_t most_args = 7;

struct logged_call {
  const char* function;
  // Held in place: logging allocates nothing for them.
  std::uint64_t args[most_args];
  std::size_t arg_count;
  raw_string<char16_t> name;
  std::uint64_t result;
  DWORD process;
};

struct pending_failure {
  raw_string<char> function;
  DWORD error;
  int countdown;
  bool after_delivery;
};

struct state {
  raw_map<std::uint64_t, section> sections;
  raw_map<std::uintptr_t, std::uint64_t> handles;
  // Keyed by the address of the view's first byte.
  raw_map<std::uintptr_t, view> views;
  raw_map<std::uintptr_t, window> windows;
  raw_vector<logged_call> log;
  raw_vector<pending_failure> failures;
  DWORD current_pid = default_client_pid;
  std::uint64_t next_section = 1;
  std::size_t map_calls = 0;
  std::shared_ptr<const standin::map_hook> map_hook;
};

// Returns the stand-in's whole state.
state& the() {
  static state s;
  return s;
}

thread_local DWORD last_error = ERROR_SUCCESS;
// What InSendMessageEx reports inside the procedure that runs.
thread_local DWORD delivery = ISMEX_NOSEND;

// Never reset, so that no handle or window value is ever handed out twice.
std::uintptr_t next_handle = 0x1000;
std::uintptr_t next_window = 0x10000;
DWORD next_thread = 0x700;

// Returns the address p as an integer.
std::uint64_t as_int(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Returns n rounded up to a multiple of unit.
std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Appends a call to the log and returns its index.
std::size_t log_call(const char* function, std::initializer_list<std::uint64_t> args,
                     LPCWSTR name = nullptr) {
  state& s = the();
  if (args.size() > most_args) std::abort();
  s.log.push_back({function, {}, args.size(), {}, 0, s.current_pid});
  std::copy(args.begin(), args.end(), s.log.back().args);
  if (name != nullptr) s.log.back().name = name;
  return s.log.size() - 1;
}

// Stores value as the result of log entry entry and returns it.
template <typename T>
T logged(std::size_t entry, T value) {
  if constexpr (std::is_pointer_v<T>) {
    the().log[entry].result = as_int(value);
  } else {
    the().log[entry].result = static_cast<std::uint64_t>(value);
  }
  return value;
}

// A failure that fell due on this call.
struct injection {
  bool due = false;
  DWORD error = 0;
  bool after_delivery = false;
};

// Counts one call of function against the pending failures and takes the one
// that falls due, if any.
injection take_failure(const char* function) {
  injection out;
  raw_vector<pending_failure>& failures = the().failures;
  for (auto it = failures.begin(); it != failures.end();) {
    if (it->function == function && --it->countdown == 0) {
      if (!out.due) out = {true, it->error, it->after_delivery};
      it = failures.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// Logs a call of function, then returns failure_value for an injected failure
// (other than one after delivery) or what body(injection) returns.
template <typename T, typename F>
T run(const char* function, std::initializer_list<std::uint64_t> args, LPCWSTR name,
      T failure_value, F body) {
  const std::size_t entry = log_call(function, args, name);
  const injection injected = take_failure(function);
  if (injected.due && !injected.after_delivery) {
    last_error = injected.error;
    return logged(entry, failure_value);
  }
  return logged(entry, body(injected));
}

// Sets the last error to error and returns value.
template <typename T>
T fail_with(DWORD error, T value) {
  last_error = error;
  return value;
}

// Returns the live section id, or null.
section* find_section(std::uint64_t id) {
  auto it = the().sections.find(id);
  return it == the().sections.end() ? nullptr : &it->second;
}

// Returns the id of the live section called name, or 0.
std::uint64_t find_named(const char16_t* name) {
  if (name == nullptr || *name == u'\0') return 0;
  for (const auto& [id, s] : the().sections) {
    if (s.name == name) return id;
  }
  return 0;
}

// Returns the id of a new section of size zeroed bytes called name (may be null).
std::uint64_t new_section(const char16_t* name, std::size_t size) {
  state& s = the();
  const std::uint64_t id = s.next_section++;
  section& created = s.sections[id];
  if (name != nullptr) created.name = name;
  created.bytes.reset(size);
  created.committed = round_up(size, windows_page);
  return id;
}

// Drops one reference to a section, destroying it with the last.
void release(std::uint64_t id) {
  if (--the().sections.at(id).references == 0) the().sections.erase(id);
}

// Returns a new handle to the live section id.
HANDLE new_handle(std::uint64_t id) {
  ++the().sections.at(id).references;
  next_handle += 4;
  the().handles[next_handle] = id;
  return reinterpret_cast<HANDLE>(next_handle);
}

// Returns the section that handle refers to, or 0.
std::uint64_t section_of(HANDLE handle) {
  auto it = the().handles.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == the().handles.end() ? 0 : it->second;
}

// Returns a host mapping of size bytes, or null.
unsigned char* map_host(void* at, std::size_t size, int protection, int flags, int fd) {
  void* const p = mmap(at, size, protection, flags, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

// Unmaps what the region maps and forgets it.
void free_region(region& r) {
  if (r.base != nullptr) munmap(r.base, r.data_size + 2 * host_page());
  if (r.alias != nullptr) munmap(r.alias, r.data_size);
  r = region{};
}

// Makes a region of data_size bytes of zeros (a multiple of the host page)
// whose data pages have protection; false when the host has no memory for it.
bool make_region(std::size_t data_size, int protection, region& out) {
  const int file = memfd_create("standin_view", MFD_CLOEXEC);
  if (file < 0) return false;
  out.data_size = data_size;
  out.protection = protection;
  const std::size_t page = host_page();
  bool made = ftruncate(file, static_cast<off_t>(data_size)) == 0;
  if (made) {
    out.base = map_host(nullptr, data_size + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
  }
  made = made && out.base != nullptr &&
         map_host(out.data(), data_size, protection, MAP_SHARED | MAP_FIXED, file) != nullptr;
  if (made) {
    out.alias = map_host(nullptr, data_size, PROT_READ | PROT_WRITE, MAP_SHARED, file);
  }
  made = made && out.alias != nullptr;
  close(file);
  if (!made) free_region(out);
  return made;
}

// Makes the data pages of a region that no view holds unreadable until
// show_pages, so that a stale pointer into them is caught: poisoned under
// AddressSanitizer, which costs no system call, else inaccessible.
void hide_pages(const region& r) {
#if QRPC_STANDIN_ASAN
  ASAN_POISON_MEMORY_REGION(r.data(), r.data_size);
#else
  mprotect(r.data(), r.data_size, PROT_NONE);
#endif
}

// Undoes hide_pages; false when the pages cannot be made accessible.
bool show_pages(const region& r) {
#if QRPC_STANDIN_ASAN
  ASAN_UNPOISON_MEMORY_REGION(r.data(), r.data_size);
  return true;
#else
  return mprotect(r.data(), r.data_size, r.protection) == 0;
#endif
}

// The regions that no view holds, kept so that a later view of the same size
// and protection takes one without a system call or the faults of fresh
// pages: enough for every view of an invoke, with room.
constexpr std::size_t kept_region_count = 16;

struct region_store {
  region kept[kept_region_count];
  std::size_t count = 0;
};

// Returns the kept regions; never reset, since no view holds them.
region_store& kept_regions() {
  static region_store store;
  return store;
}

// Takes a region of data_size bytes whose data pages have protection: a kept
// one when there is one (setting kept; it holds an earlier view's bytes), else
// a fresh one of zeros. False when the host has no memory for it.
bool take_region(std::size_t data_size, int protection, region& out, bool& kept) {
  region_store& store = kept_regions();
  // The last kept first: a view mapped right after an unmap of its size and
  // protection takes the unmapped view's pages.
  for (std::size_t i = store.count; i-- > 0;) {
    const region& r = store.kept[i];
    if (r.data_size != data_size || r.protection != protection) continue;
    out = r;
    store.kept[i] = store.kept[--store.count];
    kept = true;
    if (show_pages(out)) return true;
    free_region(out);
    return false;
  }
  kept = false;
  return make_region(data_size, protection, out);
}

// Keeps a region that no view holds any more, its data pages hidden; unmaps
// it when enough are kept, or when some of its pages stand for reserved ones.
void give_back_region(region r) {
  region_store& store = kept_regions();
  if (r.partly_reserved || store.count == kept_region_count) {
    free_region(r);
    return;
  }
  hide_pages(r);
  store.kept[store.count++] = r;
}

// Maps length bytes of s from offset into a region of its own (see
// standin.h); null when the host has no memory for it.
void* map_region(const section& s, std::size_t offset, std::size_t length, bool writable,
                 view& out) {
  const std::size_t page = host_page();
  const std::size_t data_size = round_up(length, page);
  const bool read_write = writable && s.protection == PAGE_READWRITE;
  region r;
  bool kept = false;
  if (!take_region(data_size, read_write ? PROT_READ | PROT_WRITE : PROT_READ, r, kept)) {
    return nullptr;
  }
  // The view ends where its data pages end; the stand-in fills it through the
  // alias, which a read-only view needs.
  const std::size_t start = data_size - length;
  unsigned char* const fill = r.alias + start;
  const std::size_t present = std::min(length, s.bytes.size() - offset);
  const std::size_t committed = s.committed > offset ? s.committed - offset : 0;
  const std::size_t readable = std::min(present, committed);
  std::memcpy(fill, s.bytes.data() + offset, readable);
  if (kept) {
    // A view shows zeros where the section gives it none.
    std::memset(r.alias, 0, start);
    std::memset(fill + readable, 0, length - readable);
  }
  // Reserved pages fault, from the first whole host page past the committed run.
  const std::size_t reserved_from = round_up(start + std::min(committed, length), page);
  if (reserved_from < data_size) {
    mprotect(r.data() + reserved_from, data_size - reserved_from, PROT_NONE);
    r.partly_reserved = true;
  }
  out.offset = offset;
  out.length = length;
  out.writable = read_write;
  out.readable = readable;
  out.host = r;
  return r.data() + start;
}

// Copies a writable view back into its section and gives back its region.
void unmap_region(const void* data, const view& v) {
  if (v.writable) {
    section& s = the().sections.at(v.section_id);
    std::memcpy(s.bytes.data() + v.offset, data, v.readable);
  }
  give_back_region(v.host);
}

// Runs the window's procedure as its owner process.
LRESULT deliver(HWND hwnd, const window& w, UINT message, WPARAM wparam, LPARAM lparam) {
  // Held here so that a procedure may remove its own window.
  const std::shared_ptr<const standin::window_proc> proc = w.proc;
  struct restore_pid {
    DWORD saved;
    ~restore_pid() { the().current_pid = saved; }
  } restore{the().current_pid};
  the().current_pid = w.owner;
  return (*proc)(hwnd, message, wparam, lparam);
}

// Runs deliver with InSendMessageEx reporting how for its duration.
LRESULT deliver_as(DWORD how, HWND hwnd, const window& w, UINT message, WPARAM wparam,
                   LPARAM lparam) {
  struct restore_delivery {
    DWORD saved;
    ~restore_delivery() { delivery = saved; }
  } restore{delivery};
  delivery = how;
  return deliver(hwnd, w, message, wparam, lparam);
}

// Returns the window hwnd, or null.
const window* find_window(HWND hwnd) {
  auto it = the().windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == the().windows.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError() {
  const DWORD error = last_error;
  logged(log_call("GetLastError", {}), error);
  return error;
}

void WINAPI SetLastError(DWORD error) {
  log_call("SetLastError", {error});
  last_error = error;
}

DWORD WINAPI GetCurrentProcessId() {
  return logged(log_call("GetCurrentProcessId", {}), the().current_pid);
}

HANDLE WINAPI GetCurrentProcess() {
  return logged(log_call("GetCurrentProcess", {}), current_process);
}

DWORD WINAPI InSendMessageEx(LPVOID) { return logged(log_call("InSendMessageEx", {}), delivery); }

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  return run("GetWindowThreadProcessId", {as_int(hwnd), as_int(pid), pid ? *pid : 0}, nullptr,
             DWORD{0}, [&](const injection&) {
               const window* w = find_window(hwnd);
               if (w == nullptr) return fail_with(ERROR_INVALID_WINDOW_HANDLE, DWORD{0});
               if (pid != nullptr) *pid = w->owner;
               return w->thread;
             });
}

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                 DWORD size_high, DWORD size_low, LPCWSTR name) {
  return run("CreateFileMappingW", {as_int(file), as_int(attributes), protect, size_high, size_low},
             name, HANDLE{nullptr}, [&](const injection&) {
               if (file != INVALID_HANDLE_VALUE) return fail_with(ERROR_INVALID_HANDLE, HANDLE{});
               if (protect != PAGE_READWRITE) return fail_with(ERROR_INVALID_PARAMETER, HANDLE{});
               if (const std::uint64_t existing = find_named(name)) {
                 return fail_with(ERROR_ALREADY_EXISTS, new_handle(existing));
               }
               if (size_high != 0 || size_low > largest_section) {
                 return fail_with(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
               }
               if (size_low == 0) return fail_with(ERROR_INVALID_PARAMETER, HANDLE{});
               return fail_with(ERROR_SUCCESS, new_handle(new_section(name, size_low)));
             });
}

HANDLE WINAPI OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name) {
  return run("OpenFileMappingW", {access, static_cast<std::uint64_t>(inherit)}, name,
             HANDLE{nullptr}, [&](const injection&) {
               if (name == nullptr) return fail_with(ERROR_INVALID_PARAMETER, HANDLE{});
               const std::uint64_t id = find_named(name);
               if (id == 0) return fail_with(ERROR_FILE_NOT_FOUND, HANDLE{});
               return new_handle(id);
             });
}

LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD access, DWORD offset_high, DWORD offset_low,
                            SIZE_T length) {
  const std::size_t nth = ++the().map_calls;
  return run("MapViewOfFile", {as_int(handle), access, offset_high, offset_low, length}, nullptr,
             LPVOID{nullptr}, [&](const injection&) {
               const std::uint64_t id = section_of(handle);
               if (id == 0) return fail_with(ERROR_INVALID_HANDLE, LPVOID{});
               if ((access & (FILE_MAP_READ | FILE_MAP_WRITE)) == 0) {
                 return fail_with(ERROR_INVALID_PARAMETER, LPVOID{});
               }
               section& s = *find_section(id);
               const std::uint64_t offset = (std::uint64_t{offset_high} << 32) | offset_low;
               if (offset >= s.bytes.size()) return fail_with(ERROR_ACCESS_DENIED, LPVOID{});
               const std::size_t rest = s.bytes.size() - static_cast<std::size_t>(offset);
               if (length > rest) return fail_with(ERROR_ACCESS_DENIED, LPVOID{});
               // Held here so that the hook may replace itself.
               if (const std::shared_ptr<const standin::map_hook> hook = the().map_hook) {
                 (*hook)({nth,
                          {s.bytes.data(), s.bytes.size()},
                          static_cast<std::size_t>(offset),
                          length == 0 ? rest : length});
               }
               view v{id, 0, 0, false, 0, region{}};
               void* data = map_region(s, static_cast<std::size_t>(offset),
                                       length == 0 ? round_up(rest, windows_page) : length,
                                       (access & FILE_MAP_WRITE) != 0, v);
               if (data == nullptr) return fail_with(ERROR_NOT_ENOUGH_MEMORY, LPVOID{});
               ++the().sections.at(id).references;
               the().views[as_int(data)] = v;
               return data;
             });
}

BOOL WINAPI UnmapViewOfFile(LPCVOID address) {
  auto it = the().views.find(as_int(address));
  const bool known = it != the().views.end();
  return run("UnmapViewOfFile", {as_int(address), known ? it->second.length : 0}, nullptr,
             BOOL{FALSE}, [&](const injection&) {
               if (!known) return fail_with(ERROR_INVALID_PARAMETER, BOOL{FALSE});
               const view v = it->second;
               unmap_region(address, v);
               the().views.erase(it);
               release(v.section_id);
               return BOOL{TRUE};
             });
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
  return run("VirtualQuery", {as_int(address), as_int(info), length}, nullptr, SIZE_T{0},
             [&](const injection&) {
               if (info == nullptr || length < sizeof *info) {
                 return fail_with(ERROR_INVALID_PARAMETER, SIZE_T{0});
               }
               const std::uint64_t a = as_int(address);
               for (const auto& [start, v] : the().views) {
                 if (a < start || a >= start + v.length) continue;
                 const std::uint64_t base = start + (a - start) / windows_page * windows_page;
                 const section& s = the().sections.at(v.section_id);
                 const DWORD protection = v.writable ? PAGE_READWRITE : PAGE_READONLY;
                 const std::uint64_t end = start + round_up(v.length, windows_page);
                 const std::uint64_t committed_end = std::min<std::uint64_t>(
                     end, start + (s.committed > v.offset ? s.committed - v.offset : 0));
                 const bool committed = base < committed_end;
                 info->BaseAddress = reinterpret_cast<LPVOID>(base);
                 info->AllocationBase = reinterpret_cast<LPVOID>(start);
                 info->AllocationProtect = protection;
                 info->RegionSize = (committed ? committed_end : end) - base;
                 info->State = committed ? MEM_COMMIT : MEM_RESERVE;
                 info->Protect = committed ? protection : 0;
                 info->Type = MEM_MAPPED;
                 return sizeof *info;
               }
               return fail_with(ERROR_INVALID_PARAMETER, SIZE_T{0});
             });
}

DWORD WINAPI GetMappedFileNameW(HANDLE process, LPVOID address, LPWSTR name, DWORD size) {
  return run("GetMappedFileNameW", {as_int(process), as_int(address), as_int(name), size}, nullptr,
             DWORD{0}, [&](const injection&) {
               if (process != current_process) return fail_with(ERROR_INVALID_HANDLE, DWORD{0});
               const std::uint64_t a = as_int(address);
               for (const auto& [start, v] : the().views) {
                 if (a < start || a >= start + v.length) continue;
                 const section& s = the().sections.at(v.section_id);
                 if (s.file.empty()) return fail_with(ERROR_FILE_INVALID, DWORD{0});
                 const std::size_t units = std::min<std::size_t>(s.file.size(), size);
                 std::copy(s.file.begin(), s.file.begin() + units, name);
                 if (units < size) name[units] = u'\0';
                 return static_cast<DWORD>(units);
               }
               return fail_with(ERROR_INVALID_PARAMETER, DWORD{0});
             });
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  return run("CloseHandle", {as_int(handle)}, nullptr, BOOL{FALSE}, [&](const injection&) {
    const std::uint64_t id = section_of(handle);
    if (id == 0) return fail_with(ERROR_INVALID_HANDLE, BOOL{FALSE});
    the().handles.erase(reinterpret_cast<std::uintptr_t>(handle));
    release(id);
    return BOOL{TRUE};
  });
}

LRESULT WINAPI SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return run("SendMessageW", {as_int(hwnd), message, wparam, static_cast<std::uint64_t>(lparam)},
             nullptr, LRESULT{0}, [&](const injection&) {
               const window* w = find_window(hwnd);
               if (w == nullptr) return fail_with(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
               return deliver(hwnd, *w, message, wparam, lparam);
             });
}

LRESULT WINAPI SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT flags, UINT timeout, PDWORD_PTR result) {
  return run("SendMessageTimeoutW",
             {as_int(hwnd), message, wparam, static_cast<std::uint64_t>(lparam), flags, timeout,
              as_int(result)},
             nullptr, LRESULT{0}, [&](const injection& injected) {
               const window* w = find_window(hwnd);
               if (w == nullptr) return fail_with(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
               const LRESULT answer = deliver(hwnd, *w, message, wparam, lparam);
               if (injected.due) return fail_with(injected.error, LRESULT{0});
               if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
               return LRESULT{1};
             });
}

}  // extern "C"

namespace standin {

namespace {

// Returns the logged calls for which keep(function) holds, in order.
template <typename F>
std::vector<call> calls_where(F keep) {
  std::vector<call> out;
  for (const logged_call& c : the().log) {
    if (!keep(c.function)) continue;
    out.push_back({c.function, std::vector<std::uint64_t>(c.args, c.args + c.arg_count),
                   std::u16string(c.name.begin(), c.name.end()), c.result, c.process});
  }
  return out;
}

}  // namespace

std::vector<call> calls() {
  return calls_where([](const char*) { return true; });
}

std::vector<call> calls_of(const std::string& function) {
  return calls_where(
      [&function](const char* name) { return std::strcmp(name, function.c_str()) == 0; });
}

void reset() {
  state& s = the();
  for (const auto& [start, v] : s.views) give_back_region(v.host);
  // The log keeps its room, so that the calls after a reset log without
  // allocating.
  raw_vector<logged_call> log = std::move(s.log);
  log.clear();
  s = state();
  s.log = std::move(log);
  last_error = ERROR_SUCCESS;
}

void set_current_process_id(DWORD pid) { the().current_pid = pid; }

HWND add_window(DWORD owner_pid, window_proc proc) {
  next_window += 0x10;
  the().windows[next_window] = {owner_pid, next_thread++,
                                std::make_shared<const window_proc>(std::move(proc))};
  return reinterpret_cast<HWND>(next_window);
}

void remove_window(HWND window) { the().windows.erase(reinterpret_cast<std::uintptr_t>(window)); }

void fail(const char* function, DWORD error, int nth) {
  the().failures.push_back({function, error, nth, false});
}

void fail_after_delivery(DWORD error, int nth) {
  the().failures.push_back({"SendMessageTimeoutW", error, nth, true});
}

void before_map(map_hook hook) {
  the().map_hook = hook ? std::make_shared<const map_hook>(std::move(hook)) : nullptr;
}

byte_span section_bytes(const std::u16string& name) {
  section* s = find_section(find_named(name.c_str()));
  if (s == nullptr) return {};
  return {s->bytes.data(), s->bytes.size()};
}

void create_section(const std::u16string& name, std::size_t size, std::size_t committed,
                    DWORD protection) {
  if (find_named(name.c_str()) != 0) return;
  section& s = the().sections.at(new_section(name.c_str(), size));
  s.committed = round_up(std::min(committed, size), windows_page);
  s.protection = protection;
  ++s.references;
}

void back_with_file(const std::u16string& name, const std::u16string& file) {
  section* s = find_section(find_named(name.c_str()));
  if (s != nullptr) s->file = file.c_str();
}

LRESULT send_from_another_thread(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const ::window* w = find_window(window);
  if (w == nullptr) return 0;
  return deliver_as(ISMEX_SEND, window, *w, message, wparam, lparam);
}

std::size_t open_handle_count() { return the().handles.size(); }

std::size_t mapped_view_count() { return the().views.size(); }

std::size_t section_count() { return the().sections.size(); }

}  // namespace standin

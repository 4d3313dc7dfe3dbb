// qrpc_client.hpp: a C++ face over the functions of qrpc_client.h, header-only
// (C++14 or later, Windows 7 or later; link the import library, CMake target
// qrpc::client).
//
//   qrpc::client client;                          // a context; std::bad_alloc
//   client.set_window(window);
//   client.set_timeout(std::chrono::seconds(5));
//   const qrpc::result result = client.invoke("echo", params);
//   if (result.ok()) use(result.data());          // bytes valid while result lives
//
// Ownership. A client owns one context and a result one result handle; each
// frees its handle in its destructor, and both move but do not copy. A
// moved-from client or result holds nothing: only assign to it or destroy it.
// A result does not refer to its client and may outlive it.
//
// Lifetimes. The method and params are arguments of invoke, not settings:
// they are read while it runs and not kept, so nothing has to outlive the
// call. The bytes of result::data() and result::message() belong to the
// result and stay valid, unchanged, until it is destroyed or assigned to; on
// a temporary result neither compiles, since its bytes would be gone at the
// end of the statement.
//
// Bytes and text. Params are bytes (a bytes_view): a std::string, a
// std::vector<unsigned char>, a std::array, or a pointer and a size, NUL
// bytes included. A char array or a char pointer is not taken as params by
// itself, since it may hold bytes as well as text: write bytes_view(p, size)
// for bytes, bytes_view(text) for NUL-terminated text (read up to its NUL),
// or pass a std::string ("abc"s). A method may also be given as
// NUL-terminated text, a string literal or a const char*: methods are names.
//
// Errors. How an invoke went is in its result, never thrown:
// result::invoke_error_code() and result::message(), and the server's own
// code. The wrapper throws only for what the functions cannot do or would
// refuse:
//   std::bad_alloc         no memory for a context or a result;
//   std::invalid_argument  a null window, an empty method;
//   std::out_of_range      a timeout below 0 or above 4294967295 ms, a
//                          minimum section size below 128 or above 4294967295;
//   std::length_error      a method or params longer than 4294967295 bytes;
//   std::logic_error       a moved-from client's setter or invoke.
// A rejected call changes nothing. Dropping the result of invoke warns
// (GCC, clang, and compilers in C++17 mode).
//
// Threads. One client serves one thread at a time. A result may be read from
// several threads at once.
#ifndef QRPC_CLIENT_HPP
#define QRPC_CLIENT_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "qrpc_client.h"
// K32GetMappedFileNameW, which kernel32 has from Windows 7 on, so that
// nothing imports psapi.dll. psapi.h needs windows.h, which qrpc_client.h
// includes, before it.
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <psapi.h>

// Marks a function whose result must not be dropped.
#if __cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#define QRPC_NODISCARD [[nodiscard]]
#elif defined(__clang__)
#define QRPC_NODISCARD __attribute__((warn_unused_result))
#elif defined(__GNUC__) && __GNUC__ >= 7
// GCC takes the C++17 attribute in earlier modes, without a warning.
#define QRPC_NODISCARD [[nodiscard]]
#else
#define QRPC_NODISCARD
#endif

namespace qrpc {

namespace detail {

// True when Bytes has data() giving const char* or const unsigned char*, and
// size(): std::string, std::vector<unsigned char>, std::array<char, N>...
template <typename Bytes, typename = void>
struct is_byte_range : std::false_type {};

template <typename Bytes>
struct is_byte_range<Bytes, decltype(void(std::declval<const Bytes&>().data()),
                                     void(std::declval<const Bytes&>().size()))>
    : std::integral_constant<
          bool, std::is_same<decltype(std::declval<const Bytes&>().data()), const char*>::value ||
                    std::is_same<decltype(std::declval<const Bytes&>().data()),
                                 const unsigned char*>::value> {};

// The largest size, timeout and minimum size that the functions take.
constexpr unsigned long long max_unsigned = (std::numeric_limits<unsigned int>::max)();

// Returns size as the functions take it; throws std::length_error, naming
// what, when it is beyond their unsigned int.
inline unsigned int checked_size(std::size_t size, const char* what) {
  if (static_cast<unsigned long long>(size) > max_unsigned) throw std::length_error(what);
  return static_cast<unsigned int>(size);
}

// Frees a context.
struct free_context {
  void operator()(void* context) const noexcept { qiv_rpc_free_context(context); }
};

// Frees a result.
struct free_result {
  void operator()(void* result) const noexcept { qiv_rpc_free_invoke_result(result); }
};

// The first invoke number that invoke takes by default; the default numbers
// are it and every number above it.
constexpr std::uint32_t first_default_number = 0x80000000u;

// Returns the default invoke number of count: its low 31 bits above the first.
constexpr std::uint32_t default_number(std::uint32_t count) noexcept {
  return first_default_number | (count & ~first_default_number);
}

// The name of the counter of one process: its prefix, the process ID in
// decimal, a NUL.
struct counter_name {
  wchar_t text[40];
};

// Returns the name of the counter of process pid.
inline counter_name process_counter_name(std::uint32_t pid) noexcept {
  static const wchar_t prefix[] = L"qrpc_client.invoke_numbers.";
  counter_name name;
  std::size_t length = 0;
  for (; prefix[length] != L'\0'; ++length) name.text[length] = prefix[length];
  wchar_t digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + pid % 10);
    pid /= 10;
  } while (pid != 0);
  while (count != 0) name.text[length++] = digits[--count];
  name.text[length] = L'\0';
  return name;
}

// True when the page at address is committed, readable and writable, and
// nothing else: another process may have made the section first, reserved
// and not committed, or with other protections.
inline bool plain_writable_page(const volatile void* address) noexcept {
  MEMORY_BASIC_INFORMATION page;
  return VirtualQuery(const_cast<const void*>(address), &page, sizeof page) == sizeof page &&
         page.State == MEM_COMMIT && page.Protect == PAGE_READWRITE;
}

// Room for the file name that K32GetMappedFileNameW writes. A name cut short
// still names a file, and that is all the check needs.
constexpr DWORD mapped_name_capacity = 64;

// True when view maps a section that the paging file backs. Another process
// can make the section first over a file, whose pages fault once its backing
// goes (a file cut short, a volume gone). K32GetMappedFileNameW touches no
// byte of the view: it fails with ERROR_FILE_INVALID for the paging file and
// names the file otherwise; any other outcome counts as a file.
inline bool backed_by_paging_file(void* view) noexcept {
  wchar_t name[mapped_name_capacity];
  return K32GetMappedFileNameW(GetCurrentProcess(), view, name, mapped_name_capacity) == 0 &&
         GetLastError() == ERROR_FILE_INVALID;
}

// Returns where the own count of the module that holds address starts, from
// the module's base. Bases are multiples of 64 KiB below 2^47, so the base
// over 64 KiB is below 2^31 and differs between the modules of a process;
// times an odd number modulo 2^31 it still differs, and the golden ratio's
// multiple puts neighbouring bases the farthest apart, so that the counts of
// two modules meet only after as many numbers as the range allows.
inline std::uint32_t own_count_start(const volatile void* address) noexcept {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(const_cast<const void*>(address), &region, sizeof region) != sizeof region) {
    return 0;
  }
  const auto key =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region.AllocationBase) >> 16);
  return (key * 0x9E3779B1u) & ~first_default_number;
}

// The invoke numbers that invoke takes by default: a count in a section of
// 4 bytes named after the process (process_counter_name), shared by every
// module that includes this header, opened at the module's first default
// invoke. Any process on the desktop can open the section and so make
// default numbers repeat, which makes invokes fail (code 4, error(183)); it
// could as well make their sections first. A section that cannot be made or
// mapped, that a file backs, or whose page is not plainly writable is not
// used: the module counts on its own then, from its own start.
//
// A count lives while a handle to its section is open. The counter that made
// the section keeps its handle and view until the process ends, even past
// the unload of its module, so that the count never starts again while a
// server may still hold a number from it. Every other counter releases both
// when it is destroyed, at its module's unload: a DLL loaded and freed again
// and again holds one handle and one view only while it is loaded. A section
// made by another process lives as long as that process wants, and its
// count as it writes it; holding it longer would keep nothing.
//
// Constant-initialised, so that a counter of static storage needs neither a
// guard nor a lock: the first next() opens the section while any other
// thread's first next() waits for it.
class section_counter {
 public:
  constexpr section_counter() noexcept {}
  ~section_counter() { release(); }
  section_counter(const section_counter&) = delete;
  section_counter& operator=(const section_counter&) = delete;

  // True when the count is in the section.
  bool shared() const noexcept {
    return state_.load(std::memory_order_acquire) == state_open && count_ != nullptr;
  }

  // Adds 1 to the count and returns the new count; the first call opens the
  // section name, and later calls do not read it.
  std::uint32_t next(const wchar_t* name) noexcept {
    if (state_.load(std::memory_order_acquire) != state_open) open_once(name);
    if (count_ != nullptr) return static_cast<std::uint32_t>(InterlockedIncrement(count_));
    return own_.fetch_add(1) + 1;
  }

 private:
  // Opens the section name unless another thread did or does: waits then
  // until it has.
  void open_once(const wchar_t* name) noexcept {
    int expected = state_unopened;
    if (state_.compare_exchange_strong(expected, state_opening)) {
      open(name);
      state_.store(state_open, std::memory_order_release);
      return;
    }
    // The opening thread makes a few calls of the system and is done.
    while (state_.load(std::memory_order_acquire) != state_open) Sleep(1);
  }

  // Sets the own count's start, and the count to the section name when it
  // can hold it.
  void open(const wchar_t* name) noexcept {
    own_.store(own_count_start(this));
    const HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), name);
    if (section == nullptr) return;
    const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
    void* const view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(LONG));
    if (view != nullptr && plain_writable_page(view) && backed_by_paging_file(view)) {
      section_ = section;
      count_ = static_cast<volatile LONG*>(view);
      keep_ = made;
      return;
    }
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(section);
  }

  // Closes the view and the handle unless this counter made the section; a
  // later next() counts on its own.
  void release() noexcept {
    if (count_ == nullptr || keep_) return;
    UnmapViewOfFile(const_cast<const LONG*>(count_));
    CloseHandle(section_);
    count_ = nullptr;
  }

  static constexpr int state_unopened = 0;
  static constexpr int state_opening = 1;
  static constexpr int state_open = 2;

  std::atomic<int> state_{state_unopened};
  HANDLE section_ = nullptr;
  volatile LONG* count_ = nullptr;
  bool keep_ = false;
  std::atomic<std::uint32_t> own_{0};
};

// The counter of the module: a static member of a template, so that every
// translation unit of a module shares one in C++14, which has no inline
// variables.
template <typename Module = void>
struct module_counter {
  static section_counter counter;
};

template <typename Module>
section_counter module_counter<Module>::counter;

// Returns a new default invoke number from the counter of this process.
inline std::uint32_t next_invoke_number() noexcept {
  return default_number(
      module_counter<>::counter.next(process_counter_name(GetCurrentProcessId()).text));
}

}  // namespace detail

// Read-only bytes that someone else owns, as std::string_view is for text:
// valid only while they are. NUL bytes are ordinary bytes. data() may be null
// when the view is empty.
class bytes_view {
 public:
  constexpr bytes_view() noexcept = default;
  constexpr bytes_view(const char* data, std::size_t size) noexcept : data_(data), size_(size) {}
  bytes_view(const unsigned char* data, std::size_t size) noexcept
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  // The bytes of NUL-terminated text, without the NUL; null gives none.
  // Explicit, so that a char array or pointer that holds bytes is never read
  // up to its first NUL by accident.
  explicit bytes_view(const char* text) noexcept
      : data_(text), size_(text != nullptr ? std::strlen(text) : 0) {}
  // The bytes of a container of char or unsigned char, such as a std::string.
  template <typename Bytes,
            typename std::enable_if<detail::is_byte_range<Bytes>::value, int>::type = 0>
  bytes_view(const Bytes& bytes) noexcept : bytes_view(bytes.data(), bytes.size()) {}

  constexpr const char* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const char* begin() const noexcept { return data_; }
  constexpr const char* end() const noexcept { return data_ + size_; }
  constexpr char operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// How an invoke went: the invoke error code of qrpc_client.h.
enum class invoke_error : unsigned int {
  // The server answered; its own code is result::server_error_code().
  none = 0,
  // No window was set, or the response failed its checks (nothing answered,
  // another name prefix or key salt, a result too large for the section).
  bad_argument_or_response = 1,
  // The server did not answer within the timeout (error(1460)); the next
  // invoke into it needs another invoke number, as a default one is.
  timed_out = 2,
  // The window has no process (error(1400)): the server has gone.
  window_gone = 3,
  // The section could not be created; error(183): one of that name exists.
  section_not_created = 4,
  // The section could not be mapped.
  section_not_mapped = 5,
  // The message could not be sent.
  message_not_sent = 6,
};

// The outcome of one invoke, which owns its handle; made by client::invoke.
class result {
 public:
  // The invoke error code.
  invoke_error invoke_error_code() const noexcept {
    unsigned int code = static_cast<unsigned int>(invoke_error::bad_argument_or_response);
    qiv_rpc_get_invoke_error_code(handle_.get(), &code);
    return static_cast<invoke_error>(code);
  }

  // The server's own error code when it answered (0 is success); 1 otherwise.
  std::uint32_t server_error_code() const noexcept {
    unsigned int code = 1;
    qiv_rpc_get_server_error_code(handle_.get(), &code);
    return code;
  }

  // The English message of a failed invoke; empty text when it answered.
  // Not on a temporary result, whose message ends with it.
  const char* message() const& noexcept {
    const char* text = qiv_rpc_get_invoke_error_msg(handle_.get());
    return text != nullptr ? text : "";
  }
  const char* message() const&& = delete;

  // The result bytes when ok(); empty otherwise, even when a server that
  // answered with an error code sent some. Not on a temporary result, whose
  // bytes end with it.
  bytes_view data() const& noexcept {
    unsigned int size = 0;
    const char* bytes = qiv_rpc_get_result_data(handle_.get(), &size);
    return bytes != nullptr ? bytes_view(bytes, size) : bytes_view();
  }
  bytes_view data() const&& = delete;

  // True when the server answered, whatever its code.
  bool answered() const noexcept { return invoke_error_code() == invoke_error::none; }

  // True when the server answered with code 0: data() is its result.
  bool ok() const noexcept { return answered() && server_error_code() == 0; }

 private:
  friend class client;

  // Takes a result handle that is not null.
  explicit result(void* handle) noexcept : handle_(handle) {}

  std::unique_ptr<void, detail::free_result> handle_;
};

// The settings of invokes into one server window, over a context that it
// owns. A new client has no window, waits without limit and makes sections
// of at least 65536 bytes.
class client {
 public:
  // Allocates the context; throws std::bad_alloc when memory is exhausted.
  client() : context_(qiv_rpc_alloc_context()) {
    if (!context_) throw std::bad_alloc();
  }

  // Sets the window of the server; std::invalid_argument for null. The
  // window is checked only by the invoke.
  void set_window(HWND window) {
    if (qiv_rpc_set_target_window(live_context(), window) != 0) {
      throw std::invalid_argument("qrpc::client::set_window: the window is null");
    }
  }

  // Sets how long an invoke waits for the server; 0 waits without limit.
  // std::out_of_range below 0 or above 4294967295 ms.
  void set_timeout(std::chrono::milliseconds timeout) {
    void* const context = live_context();
    if (timeout.count() < 0 ||
        static_cast<unsigned long long>(timeout.count()) > detail::max_unsigned) {
      throw std::out_of_range("qrpc::client::set_timeout: not within 0 to 4294967295 ms");
    }
    qiv_rpc_set_timeout(context, static_cast<unsigned int>(timeout.count()));
  }

  // Sets the least size of each invoke's section, in bytes (65536 unless
  // set); a result must fit in it, so raise it for large results.
  // std::out_of_range below 128 or above 4294967295.
  void set_min_section_size(std::size_t bytes) {
    void* const context = live_context();
    if (static_cast<unsigned long long>(bytes) > detail::max_unsigned ||
        qiv_rpc_set_shared_memory_min_size(context, static_cast<unsigned int>(bytes)) != 0) {
      throw std::out_of_range("qrpc::client::set_min_section_size: not within 128 to 4294967295");
    }
  }

  // Invokes method (not empty) with params and returns the outcome; blocks
  // while the server handles it. Both are read only during the call.
  // invoke_number: by default a number unique within the process, at or
  // above 0x80000000; give your own below it. Invokes at the same time into
  // one server, and the next one into a server that timed out, need
  // different numbers: one in use fails with code 4, error(183). Throws std::bad_alloc when memory
  // is exhausted, std::invalid_argument for an empty method, std::length_error for a method or
  // params too long.
  QRPC_NODISCARD result invoke(bytes_view method, bytes_view params,
                               std::uint32_t invoke_number = detail::next_invoke_number()) {
    void* const context = live_context();
    const unsigned int method_size =
        detail::checked_size(method.size(), "qrpc::client::invoke: method too long");
    const unsigned int params_size =
        detail::checked_size(params.size(), "qrpc::client::invoke: params too long");
    // The context keeps these pointers past the call, but every invoke sets
    // both first, so none is read after its call has returned. Empty params
    // may have a null pointer, which the DLL would refuse, keeping the
    // earlier params: they go as an empty text instead.
    if (qiv_rpc_set_method(context, method.data(), method_size) != 0) {
      throw std::invalid_argument("qrpc::client::invoke: the method is empty");
    }
    qiv_rpc_set_params(context, params.data() != nullptr ? params.data() : "", params_size);
    void* const handle = qiv_rpc_invoke(context, invoke_number);
    if (handle == nullptr) throw std::bad_alloc();
    return result(handle);
  }

  // The same with a method of NUL-terminated text, such as a string literal.
  QRPC_NODISCARD result invoke(const char* method, bytes_view params,
                               std::uint32_t invoke_number = detail::next_invoke_number()) {
    return invoke(bytes_view(method), params, invoke_number);
  }

 private:
  // Returns the context; throws std::logic_error when this client was moved from.
  void* live_context() const {
    if (!context_) throw std::logic_error("qrpc::client: used after being moved from");
    return context_.get();
  }

  std::unique_ptr<void, detail::free_context> context_;
};

}  // namespace qrpc

#endif  // QRPC_CLIENT_HPP

// handle_invoke: the answer to one invoke over the Win32 services.
#include <limits>

#include "answer.h"
#include "protocol/naming.h"
#include "qrpc_server.h"
#include "win32/owners.h"

namespace qrpc {
namespace server {
namespace {

// Returns how many bytes of view may be read and written: the run of
// committed read-write pages at its start, which for a section made by a
// client is its size rounded up to pages; 0 when the first page is reserved
// only, not writable, or cannot be queried. A section made with SEC_RESERVE
// faults where it is not committed, so nothing past the run is touched.
std::uint32_t visible_size(const unique_view& view) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(view.get(), &info, sizeof info) == 0) return 0;
  if (info.State != MEM_COMMIT || info.Protect != PAGE_READWRITE) return 0;
  // In parentheses, as the max macro of the Windows SDK's <windows.h> would
  // take the name otherwise.
  constexpr SIZE_T limit = (std::numeric_limits<std::uint32_t>::max)();
  return static_cast<std::uint32_t>(info.RegionSize < limit ? info.RegionSize : limit);
}

// Room for the file name that GetMappedFileNameW writes. A name cut short
// still names a file, and that is all the check needs.
constexpr DWORD mapped_name_capacity = 64;

// Returns true when view maps a section that the paging file backs, as every
// client's section is. Any process can make a section of the expected name
// over a file instead, whose pages can fail to read (a file cut short, a
// volume gone), and a fault inside the window procedure may be swallowed by
// the message dispatch past every owner here. GetMappedFileNameW touches no
// byte of the view: it fails with ERROR_FILE_INVALID for the paging file and
// names the file otherwise; any other outcome counts as a file.
bool backed_by_paging_file(const unique_view& view) {
  WCHAR name[mapped_name_capacity];
  return GetMappedFileNameW(GetCurrentProcess(), view.get(), name, mapped_name_capacity) == 0 &&
         GetLastError() == ERROR_FILE_INVALID;
}

}  // namespace

bool handle_invoke(WPARAM wparam, LPARAM lparam, const handler& h, const options& opts) {
  request_buffer once;
  return handle_invoke(wparam, lparam, h, once, opts);
}

bool handle_invoke(WPARAM wparam, LPARAM lparam, const handler& h, request_buffer& buffer,
                   const options& opts) {
  const auto client_pid = static_cast<std::uint32_t>(wparam);
  const auto invoke_number = static_cast<std::uint32_t>(lparam);
  // Nothing here throws or allocates but the request's copy, which reports
  // exhaustion as null: the caller is the system's message dispatch, and a
  // thread's first exception takes memory that may be gone.
  const section_name_text name =
      make_section_name(client_pid, GetCurrentProcessId(), invoke_number);
  const unique_handle section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                               reinterpret_cast<LPCWSTR>(name.c_str())));
  if (!section) return false;
  const unique_view view(MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view || !backed_by_paging_file(view)) return false;
  const std::uint32_t visible = visible_size(view);
  const invoke_key_bytes key = invoke_key(client_pid, invoke_number);
  return detail::answer(view.get(), visible, key, h, buffer, opts);
}

}  // namespace server
}  // namespace qrpc

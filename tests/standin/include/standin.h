// Test control over the Win32 stand-in of standin_windows.h: windows whose
// procedures play the server, sections, failure injection and a call log.
//
// The memory model. A section is a byte buffer of exactly its size, alive
// while a handle, a view or a section planted by create_section refers to it;
// only a live section can be found by its name. A view is a buffer of its own,
// of exactly the mapped length (a whole-section map: the section size rounded
// up to 4096, the part past the section reading as zeros), between two
// inaccessible pages with its last byte just before the second, so that any
// read past what was mapped crashes; a read-only view cannot be written at all.
// An unmapped view's pages cannot be read (AddressSanitizer reports a read;
// without it they are inaccessible), and a later view of the same size and
// access may take them over, as Windows may map a new view where one was.
// A view copies the section's committed bytes in when it is mapped and, when
// writable, copies them back when it is unmapped: bytes written through one view reach
// other views mapped after that unmap, and section_bytes at any time after it.
// A hook set with before_map runs on the section's bytes just before a view
// copies them in, as another process that writes to the section then: it
// changes what that view and later ones see, never a view already mapped.
//
// Sections bigger than 256 MiB fail to be created with ERROR_NOT_ENOUGH_MEMORY.
// Handles are never reused, so a second close of one fails.
//
// The stand-in keeps its own state in calloc'd memory, never through operator
// new or malloc, so a test that fails allocations reaches only the code under
// test (the window procedures and hooks that a test hands over are copied
// when handed over, never while they are called). It is for one thread; the
// last error is per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "standin_windows.h"

namespace standin {

// One call of a stand-in Win32 function, logged when it starts.
struct call {
  std::string function;
  // The arguments as integers (pointers as addresses). GetWindowThreadProcessId
  // adds the value its pid pointer held on entry (0 when null); UnmapViewOfFile
  // adds the length of the view it names (0 when none).
  std::vector<std::uint64_t> args;
  // The name of a CreateFileMappingW or OpenFileMappingW call; empty when null.
  std::u16string name;
  // The return value as an integer (for MapViewOfFile the view's address).
  std::uint64_t result = 0;
  // GetCurrentProcessId() when the call started: tells server calls made by a
  // window procedure from the client's.
  DWORD process = 0;
};

// The bytes of a live section; data is null when there is none.
struct byte_span {
  unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Returns every call since the last reset, in the order they started.
std::vector<call> calls();

// Returns the calls of the function named function, in order.
std::vector<call> calls_of(const std::string& function);

// Forgets every window, section, handle, view, pending failure and logged
// call, and makes the current process ID the default client's again.
void reset();

// The current process ID outside window procedures (default 4242).
void set_current_process_id(DWORD pid);

using window_proc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Returns a new window of process owner_pid whose messages proc handles.
HWND add_window(DWORD owner_pid, window_proc proc);

// Destroys a window: later calls naming it find no window.
void remove_window(HWND window);

// Makes the nth call from now of function fail with error, returning its
// failure value (null, FALSE or 0) without doing anything. Applies to
// GetWindowThreadProcessId, CreateFileMappingW, OpenFileMappingW,
// MapViewOfFile, UnmapViewOfFile, VirtualQuery, GetMappedFileNameW, CloseHandle,
// SendMessageW and SendMessageTimeoutW.
void fail(const char* function, DWORD error, int nth = 1);

// Makes the nth SendMessageTimeoutW from now run the procedure and then report
// failure with error, like a server that answered too late.
void fail_after_delivery(DWORD error, int nth = 1);

// A view that MapViewOfFile is about to map.
struct map_event {
  // The call's place among the MapViewOfFile calls since the last reset,
  // failed ones included, from 1.
  std::size_t nth;
  // The bytes of the section, which the hook may change.
  byte_span section;
  // The part of them that the view shows: from offset, length bytes.
  std::size_t offset;
  std::size_t length;
};

using map_hook = std::function<void(const map_event&)>;

// Makes hook run in each later MapViewOfFile that maps a view, once its
// arguments have passed and before the view copies the section's bytes in; a
// failing call does not run it. Replaces the hook before it; an empty hook
// removes it, and so does reset.
void before_map(map_hook hook);

// Returns the bytes of the live section called name.
byte_span section_bytes(const std::u16string& name);

// Creates a zeroed section called name of size bytes, held as another process
// would (by no handle of this one) until reset; nothing if the name is taken.
// Only its first committed bytes (rounded up to 4096) are committed, with
// protection PAGE_READWRITE or PAGE_READONLY; the rest is reserved only.
// VirtualQuery reports both; a view reads reserved pages as faults (from the
// first whole host page past the committed run) and read-only ones as
// unwritable, even when mapped for writing, and the section keeps its bytes.
void create_section(const std::u16string& name, std::size_t size, std::size_t committed = SIZE_MAX,
                    DWORD protection = PAGE_READWRITE);

// Makes the live section called name one that maps file rather than the
// paging file: GetMappedFileNameW then names file for its views.
void back_with_file(const std::u16string& name, const std::u16string& file);

// Runs the window's procedure as its owner process, with InSendMessageEx
// reporting ISMEX_SEND, as for a message sent by another thread or process;
// returns its result (0 for an unknown window).
LRESULT send_from_another_thread(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Returns the number of handles open.
std::size_t open_handle_count();

// Returns the number of views mapped.
std::size_t mapped_view_count();

// Returns the number of live sections.
std::size_t section_count();

}  // namespace standin

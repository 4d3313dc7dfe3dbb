// The parts of the stand-in that the client tests lean on: the memory model,
// the guard around views, handle lifetimes, the window procedure's process
// and failure injection.
#include "standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Most tests reuse this one name, which works because a reset between them drops whatever section
// last held it.
const std::u16string kName = u"Local\\standin_test_section";

class Standin : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  // Several tests end with views and handles still open, above all the death tests; this reset
  // clears them.
  void TearDown() override { standin::reset(); }

  // Returns a handle to a new section called kName of size bytes.
  HANDLE make_section(DWORD size) {
    // INVALID_HANDLE_VALUE asks for a section with no file behind it, and the 0 before size is the
    // high half of a 64-bit length. The caller closes the handle.
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                              kName.c_str());
  }
};

TEST_F(Standin, WritesReachTheSectionAtUnmap) {
  HANDLE section = make_section(100);
  ASSERT_NE(section, nullptr);
  auto* writer = static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 10));
  ASSERT_NE(writer, nullptr);
  std::memcpy(writer, "0123456789", 10);
  // A view is a copy of the section's bytes, not shared memory: the ten bytes just written stay in
  // the view until it is unmapped, so the section still reads 0 here.
  EXPECT_EQ(standin::section_bytes(kName).data[0], 0);

  EXPECT_TRUE(UnmapViewOfFile(writer));
  EXPECT_EQ(std::memcmp(standin::section_bytes(kName).data, "0123456789", 10), 0);
  // A view mapped after the unmap is filled from the section, so it sees the bytes that were
  // copied back.
  auto* reader = static_cast<const char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 10));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(std::string(reader, 10), "0123456789");
  EXPECT_TRUE(UnmapViewOfFile(reader));
  EXPECT_TRUE(CloseHandle(section));
}

TEST_F(Standin, MapHookChangesWhatLaterViewsSee) {
  HANDLE section = make_section(64);
  ASSERT_NE(section, nullptr);
  std::vector<std::size_t> runs;
  // The hook runs before the section's bytes are copied into the new view, so what it writes to
  // the section shows in that view and in later ones. It stores the call's number as a digit, such
  // as '4' for the fourth call.
  standin::before_map([&](const standin::map_event& e) {
    runs.push_back(e.nth);
    EXPECT_EQ(e.section.size, 64u);
    e.section.data[0] = static_cast<unsigned char>('0' + e.nth);
  });
  auto* first = static_cast<const unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 8));
  // Arms a failure for the next call, which is the second map. That call fails without running the
  // hook, yet still uses up a number.
  standin::fail("MapViewOfFile", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 8), nullptr);
  // The third call asks for 65 bytes of a 64-byte section. It is refused before the hook runs but
  // is counted as well, which is why the hook sees 1 and then 4.
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 65), nullptr) << "longer than the section";
  auto* fourth = static_cast<const unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 8));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(runs, (std::vector<std::size_t>{1, 4}));
  // The first view keeps the '1' it was copied with, although the fourth call has since changed
  // the section's byte to '4'.
  EXPECT_EQ(first[0], '1') << "a view already mapped changed";
  EXPECT_EQ(fourth[0], '4');
  EXPECT_EQ(standin::section_bytes(kName).data[0], '4');
  EXPECT_TRUE(UnmapViewOfFile(first));
  EXPECT_TRUE(UnmapViewOfFile(fourth));

  // A hook may replace itself; an empty one, and reset, remove it.
  standin::before_map([&](const standin::map_event& e) {
    // The captured vector is used before the hook removes itself, so nothing captured is touched
    // after the removal.
    runs.push_back(e.nth);
    standin::before_map(nullptr);
  });
  for (int i = 0; i < 2; ++i) {
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 8);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
  }
  // The first pass is the fifth map call and records 5; the second finds no hook and adds nothing.
  EXPECT_EQ(runs, (std::vector<std::size_t>{1, 4, 5}));
  EXPECT_TRUE(CloseHandle(section));

  standin::before_map([&](const standin::map_event& e) { runs.push_back(e.nth); });
  // The hook is still set at this point, so a map call made after the reset would grow runs past 3
  // if it survived.
  standin::reset();
  section = make_section(64);
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 8);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(runs.size(), 3u) << "the hook outlived reset";
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(section));
}

TEST_F(Standin, WholeSectionViewIsRoundedUpAndZeroFilled) {
  HANDLE section = make_section(5000);
  ASSERT_NE(section, nullptr);
  standin::section_bytes(kName).data[4999] = 0x5A;
  // A length of 0 maps the whole section, rounded up to full pages: 5000 bytes become two pages,
  // 8192 bytes.
  auto* view = static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[4999], 0x5A);
  EXPECT_EQ(view[8191], 0);
  // This byte lies in the view but past the section's 5000 bytes. The unmap must drop it rather
  // than grow the section, which the size check below confirms.
  view[8191] = 1;

  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.AllocationBase, view);
  EXPECT_EQ(info.RegionSize, 8192u);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The second logged argument of an unmap is the length of the view, here the rounded 8192. Entry
  // 0 is this test's first unmap.
  EXPECT_EQ(standin::calls_of("UnmapViewOfFile")[0].args[1], 8192u);
  EXPECT_EQ(standin::section_bytes(kName).size, 5000u);
  EXPECT_TRUE(CloseHandle(section));
}

// Both death tests map exactly 27 bytes, as the client's header view does.
TEST_F(Standin, ReadPastAViewCrashes) {
  HANDLE section = make_section(4096);
  // The view is volatile so that the compiler keeps a read whose value is thrown away; without the
  // read the death test would have nothing to crash on.
  auto* view =
      static_cast<volatile unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 27));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[26], 0);
  // Index 26 is the last valid byte and 27 faults at once, although real pages would allow reads
  // up to 4096. An overrun of a single byte is therefore caught. The statement runs in a child
  // process, so the test itself carries on.
  EXPECT_DEATH(static_cast<void>(view[27]), "");
}

TEST_F(Standin, WriteToAReadOnlyViewCrashes) {
  HANDLE section = make_section(4096);
  auto* view =
      static_cast<volatile unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 27));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[26], 0);
  // The read of the last byte just before shows that the view is readable, so the crash here comes
  // from the write.
  EXPECT_DEATH(view[0] = 1, "");
}

// An unmapped view's pages are kept for the next view of its size and access,
// which still faults past its end and, read-only, on a write; the unmapped
// view faults at its old address. A view of another size keeps its own guard.
TEST_F(Standin, ReusedViewPagesGuardAsFreshOnes) {
  // One pair of views: the first is mapped and unmapped, then a 27-byte view with the same access
  // is mapped and probed.
  struct row {
    const char* label;
    DWORD access;
    // The length of the view unmapped just before the 27-byte one.
    SIZE_T earlier;
  };
  // The first two rows match in size and access, so the pages are reused. In the third, 5000 bytes
  // need two pages, so the 27-byte view cannot take them over and must bring its own guard.
  const row rows[] = {
      {"writable after writable", FILE_MAP_WRITE, 27},
      {"read-only after read-only", FILE_MAP_READ, 27},
      {"writable after two pages", FILE_MAP_WRITE, 5000},
  };
  HANDLE section = make_section(8192);
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    auto* first = static_cast<unsigned char*>(MapViewOfFile(section, r.access, 0, 0, r.earlier));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(UnmapViewOfFile(first));
    auto* stale = static_cast<volatile unsigned char*>(first);
    // This has to come before the next map, which may make the same address valid again.
    EXPECT_DEATH(static_cast<void>(stale[0]), "");
    auto* view = static_cast<volatile unsigned char*>(MapViewOfFile(section, r.access, 0, 0, 27));
    ASSERT_NE(view, nullptr);
    // Else the row tests fresh pages.
    if (r.earlier == 27) ASSERT_EQ(view, stale);
    EXPECT_EQ(view[26], 0);
    EXPECT_DEATH(static_cast<void>(view[27]), "");
    // Skipped for writable rows, where a write to the first byte is allowed.
    if (r.access == FILE_MAP_READ) EXPECT_DEATH(view[0] = 1, "");
    // The cast drops volatile, which does not convert implicitly to the const void* parameter.
    EXPECT_TRUE(UnmapViewOfFile(const_cast<unsigned char*>(view)));
  }
  EXPECT_TRUE(CloseHandle(section));
}

// A view on an unmapped view's pages shows its own section's bytes alone:
// zeros past the section, not what the earlier view held there.
TEST_F(Standin, ReusedViewPagesShowOnlyTheirSection) {
  HANDLE dirty = make_section(5000);
  auto* writer = static_cast<unsigned char*>(MapViewOfFile(dirty, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(writer, nullptr);
  // Fills both pages, including the 3192 bytes past the section's 5000, so any byte left over from
  // this view would show as 0xFF.
  std::memset(writer, 0xFF, 8192);
  ASSERT_TRUE(UnmapViewOfFile(writer));
  HANDLE clean =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, u"clean");
  // Same size and access as the writer's view, which is what page reuse depends on.
  auto* reader = static_cast<unsigned char*>(MapViewOfFile(clean, FILE_MAP_WRITE, 0, 0, 0));
  // Equal addresses prove that the pages were reused; on fresh pages the zero count below would
  // prove nothing.
  ASSERT_EQ(reader, writer);
  EXPECT_EQ(std::count(reader, reader + 8192, 0), 8192);
  EXPECT_TRUE(UnmapViewOfFile(reader));
  EXPECT_TRUE(CloseHandle(clean));
  EXPECT_TRUE(CloseHandle(dirty));
}

TEST_F(Standin, SectionLivesWhileAViewRemains) {
  HANDLE section = make_section(64);
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 64);
  ASSERT_NE(view, nullptr);
  // The open view keeps the section alive after its last handle closes, so it can still be found
  // by name. It goes away when that view is unmapped.
  EXPECT_TRUE(CloseHandle(section));
  EXPECT_NE(standin::section_bytes(kName).data, nullptr);

  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_EQ(standin::section_bytes(kName).data, nullptr);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kName.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(standin::section_count(), 0u);
}

TEST_F(Standin, CreatingATakenNameOpensTheSameSection) {
  // Makes a section without giving the test a handle. It outlives the handle and view opened
  // below, so the count at the end is still 1.
  standin::create_section(kName, 32);
  standin::section_bytes(kName).data[3] = 9;
  // The requested 4096 bytes are ignored and the existing 32-byte section is opened. The call
  // still returns a valid handle, so the last error is the sign that the name was taken.
  HANDLE section = make_section(4096);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  auto* view = static_cast<const unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[3], 9);
  // One byte more than the existing 32 fails, which shows that the section did not grow to the
  // requested size.
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 33), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(section));
  EXPECT_EQ(standin::section_count(), 1u);
}

TEST_F(Standin, SecondCloseFailsAndKeepsNoState) {
  HANDLE section = make_section(64);
  // A marker value: a successful close must leave the last error as it was, so 77 has to survive.
  SetLastError(77);
  EXPECT_TRUE(CloseHandle(section));
  EXPECT_EQ(GetLastError(), 77u);
  EXPECT_FALSE(CloseHandle(section));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The address of a local variable is not the start of a view, so the unmap is refused.
  EXPECT_FALSE(UnmapViewOfFile(&section));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(standin::open_handle_count(), 0u);
  EXPECT_EQ(standin::section_count(), 0u);
}

TEST_F(Standin, ProcedureRunsAsItsOwner) {
  standin::set_current_process_id(11);
  DWORD seen = 0;
  // While the procedure runs, the current process is the window's owner, 22; once the send returns
  // it is 11 again.
  HWND window = standin::add_window(22, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    seen = GetCurrentProcessId();
    return 5;
  });
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(window, &pid), 0u);
  EXPECT_EQ(pid, 22u);
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 5);
  EXPECT_EQ(seen, 22u);
  EXPECT_EQ(GetCurrentProcessId(), 11u);
  // Entry 0 is the call made inside the procedure, logged under process 22. The test's own call
  // came after it.
  EXPECT_EQ(standin::calls_of("GetCurrentProcessId")[0].process, 22u);

  standin::remove_window(window);
  // A marker that shows a failed lookup leaves the output untouched.
  pid = 3;
  EXPECT_EQ(GetWindowThreadProcessId(window, &pid), 0u);
  EXPECT_EQ(pid, 3u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Standin, QueryShowsCommitStateAndProtection) {
  // The committed and protection fields set up the section; state, protect and region are what the
  // query of the view's first byte should report.
  struct page_case {
    const char* name;
    std::size_t committed;
    DWORD protection;
    DWORD state;
    DWORD protect;
    SIZE_T region;
  };
  // The region covers the run of pages that share the first page's state. With one of three pages
  // committed it stops at 4096, while three reserved pages give 12288 and a protection of 0.
  const page_case cases[] = {
      {"all committed", 3 * 4096, PAGE_READWRITE, MEM_COMMIT, PAGE_READWRITE, 3 * 4096},
      {"first page committed", 4096, PAGE_READWRITE, MEM_COMMIT, PAGE_READWRITE, 4096},
      {"nothing committed", 0, PAGE_READWRITE, MEM_RESERVE, 0, 3 * 4096},
      {"read-only", 3 * 4096, PAGE_READONLY, MEM_COMMIT, PAGE_READONLY, 3 * 4096},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row creates a section under the same name, and one made by create_section stays after
    // its handles close, so it has to be cleared first.
    standin::reset();
    standin::create_section(kName, 3 * 4096, c.committed, c.protection);
    HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kName.c_str());
    // Write access is requested even in the read-only row, where the section's own protection
    // still decides what the query reports.
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_EQ(VirtualQuery(view, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, c.state);
    EXPECT_EQ(info.Protect, c.protect);
    EXPECT_EQ(info.RegionSize, c.region);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(section));
  }
}

TEST_F(Standin, ReservedPagesAndReadOnlyPagesFault) {
  standin::create_section(kName, 2 * 4096, 4096);
  standin::create_section(u"read-only", 4096, 4096, PAGE_READONLY);
  HANDLE partly = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kName.c_str());
  HANDLE read_only = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"read-only");
  auto* view = static_cast<volatile unsigned char*>(
      MapViewOfFile(partly, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  auto* unwritable = static_cast<volatile unsigned char*>(
      MapViewOfFile(read_only, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  ASSERT_NE(unwritable, nullptr);
  // The last byte of the one committed page can be written; the next byte, 4096, is in the
  // reserved page and faults.
  view[4095] = 1;
  EXPECT_EQ(unwritable[0], 0);
  EXPECT_DEATH(static_cast<void>(view[4096]), "");
  // The view was mapped with write access, but the section's read-only pages still fault on a
  // write.
  EXPECT_DEATH(unwritable[0] = 1, "");
}

TEST_F(Standin, MappedFileNameNamesOnlyAFileBackedSection) {
  HANDLE section = make_section(100);
  standin::create_section(u"over a file", 100);
  standin::back_with_file(u"over a file", u"\\Device\\HarddiskVolume1\\request.bin");
  HANDLE file_section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"over a file");
  auto* view = static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  auto* file_view =
      static_cast<unsigned char*>(MapViewOfFile(file_section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  ASSERT_NE(file_view, nullptr);
  WCHAR name[64] = {};
  EXPECT_EQ(GetMappedFileNameW(GetCurrentProcess(), view, name, 64), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  // Any address in the view will do, here the last of its 100 bytes. The result counts the
  // characters of the path, 35, without the terminator.
  EXPECT_EQ(GetMappedFileNameW(GetCurrentProcess(), file_view + 99, name, 64), 35u);
  EXPECT_EQ(std::u16string(name), u"\\Device\\HarddiskVolume1\\request.bin");
  // A buffer of 6 is filled completely and 6 is returned, so a result equal to the buffer size can
  // mean a cut-off name. The next check passes the length because it cannot count on a terminator.
  EXPECT_EQ(GetMappedFileNameW(GetCurrentProcess(), file_view, name, 6), 6u);
  EXPECT_EQ(std::u16string(name, 6), u"\\Devic");
  EXPECT_EQ(GetMappedFileNameW(GetCurrentProcess(), &name, name, 64), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(file_view));
  EXPECT_TRUE(CloseHandle(section));
  EXPECT_TRUE(CloseHandle(file_section));
}

TEST_F(Standin, SendFromAnotherThreadShowsInInSendMessageEx) {
  // ISMEX_NOSEND is 0, so a nonzero start tells that answer apart from a procedure that never ran.
  DWORD seen = 0xFF;
  HWND window = standin::add_window(22, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    seen = InSendMessageEx(nullptr);
    return 0;
  });
  // A send from the window's own thread counts as a plain call, not as a message from elsewhere.
  SendMessageW(window, WM_USER, 0, 0);
  EXPECT_EQ(seen, static_cast<DWORD>(ISMEX_NOSEND));
  standin::send_from_another_thread(window, WM_USER, 0, 0);
  EXPECT_EQ(seen, static_cast<DWORD>(ISMEX_SEND));
  // Outside the procedure the answer is back to no send, so the cross-thread state ends with that
  // send.
  EXPECT_EQ(InSendMessageEx(nullptr), static_cast<DWORD>(ISMEX_NOSEND));
}

TEST_F(Standin, InjectedFailuresHitTheNthCall) {
  int delivered = 0;
  HWND window =
      standin::add_window(22, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++delivered; });
  // The two plans fail in different ways: call 2 fails before the procedure runs, while call 3
  // runs it and then reports a timeout. Both numbers count calls, not deliveries, so the failed
  // second call still counts towards 3.
  standin::fail("SendMessageTimeoutW", ERROR_TIMEOUT, 2);
  standin::fail_after_delivery(ERROR_TIMEOUT, 3);
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_NORMAL, 10, &answer), 0);
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_NORMAL, 10, &answer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_NORMAL, 10, &answer), 0);
  // The third call did reach the procedure, which returned 2, but the caller sees a timeout and
  // answer keeps the 1 from the first call.
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(answer, 1u);
  EXPECT_NE(SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_NORMAL, 10, &answer), 0);
  // The fourth call is the third delivery, so the procedure returns 3.
  EXPECT_EQ(answer, 3u);
}

}  // namespace

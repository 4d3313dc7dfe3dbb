// The owners of a section handle and of a mapped view: each closes exactly
// once, moves hand over ownership, and closing keeps the caller's last error.
#include "win32/owners.h"

#include <gtest/gtest.h>

#include <utility>

#include "standin.h"

namespace {

class Owners : public ::testing::Test {
 protected:
  Owners() { standin::reset(); }

  // Returns a new section handle of the stand-in.
  static HANDLE new_section() {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"owners");
  }

  static std::size_t closes() { return standin::calls_of("CloseHandle").size(); }
  static std::size_t unmaps() { return standin::calls_of("UnmapViewOfFile").size(); }
};

TEST_F(Owners, HandleClosesOnceWhenDestroyed) {
  {
    qrpc::unique_handle section(new_section());
    ASSERT_TRUE(section);
  }
  EXPECT_EQ(closes(), 1u);
  EXPECT_EQ(standin::open_handle_count(), 0u);
}

TEST_F(Owners, MovedHandleClosesOnceInItsNewOwner) {
  qrpc::unique_handle first(new_section());
  const HANDLE raw = first.get();
  {
    qrpc::unique_handle second(std::move(first));
    EXPECT_EQ(second.get(), raw);
    EXPECT_FALSE(first);
    qrpc::unique_handle third;
    third = std::move(second);
    EXPECT_EQ(closes(), 0u);
  }
  EXPECT_EQ(closes(), 1u);
  first.reset();
  EXPECT_EQ(closes(), 1u);
}

TEST_F(Owners, ReleasedHandleIsNotClosed) {
  HANDLE raw = nullptr;
  {
    qrpc::unique_handle section(new_section());
    raw = section.release();
  }
  EXPECT_EQ(closes(), 0u);
  ASSERT_TRUE(CloseHandle(raw));
}

TEST_F(Owners, ResetClosesTheOldHandleAndTakesTheNew) {
  qrpc::unique_handle section(new_section());
  section.reset(new_section());
  EXPECT_EQ(closes(), 1u);
  EXPECT_EQ(standin::open_handle_count(), 1u);
}

TEST_F(Owners, ViewUnmapsOnceWhenDestroyed) {
  qrpc::unique_handle section(new_section());
  {
    qrpc::unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 64));
    ASSERT_TRUE(view);
    qrpc::unique_view moved(std::move(view));
    EXPECT_FALSE(view);
  }
  EXPECT_EQ(unmaps(), 1u);
  EXPECT_EQ(standin::mapped_view_count(), 0u);
}

TEST_F(Owners, ClosingKeepsTheLastError) {
  qrpc::unique_handle section(new_section());
  qrpc::unique_view view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 64));
  // A failing close must not leak its own error either.
  standin::fail("UnmapViewOfFile", ERROR_INVALID_PARAMETER);
  standin::fail("CloseHandle", ERROR_INVALID_HANDLE);
  SetLastError(1460);
  view.reset();
  section.reset();
  EXPECT_EQ(GetLastError(), 1460u);
}

}  // namespace

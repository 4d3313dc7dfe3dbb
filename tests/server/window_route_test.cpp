// The window rules of window_server through the stand-in: creation,
// destruction, closing and state-changing messages as the window's own thread
// delivers them and as another thread or process sends them, and which posted
// messages the loop dispatches. These are the deterministic check of the
// rules; the hostile test under Wine tries them against a real server.
#include "window_route.h"

#include <gtest/gtest.h>

#include <vector>

#include "qrpc_server.h"
#include "standin.h"

namespace {

using qrpc::server::detail::route;

constexpr DWORD server_pid = 777;
// Messages that change a window's state, by their Windows numbers: the
// stand-in's header defines only those that the library itself uses.
constexpr UINT wm_settext = 0x000C;
constexpr UINT wm_setredraw = 0x000B;
constexpr UINT wm_setfont = 0x0030;
constexpr UINT wm_seticon = 0x0080;
constexpr UINT wm_timer = 0x0113;

TEST(WindowRoute, OnlyTheWindowsOwnThreadChangesItsState) {
  struct route_case {
    const char* name;
    UINT message;
    // Picks the way the message is sent. The procedure never reads it: it has to find the sender
    // out through sent_from_elsewhere().
    bool foreign;  // sent by another thread or process
    // This flag and adopted go to route_of as they stand. Own WM_NCCREATE gives adopt with true
    // and false, but drop with true and true, when a window is already adopted.
    bool creating;
    bool adopted;
    route expected;
  };
  const UINT invoke = qrpc::server::invoke_message;
  const UINT wake = qrpc::server::detail::wake_message;
  // Messages recur with one input changed, so that a rule that looks at the number alone fails:
  // own WM_NCDESTROY is ended when adopted and pass when not, and WM_CLOSE is dropped from either
  // sender.
  const std::vector<route_case> cases = {
      {"own creation", WM_NCCREATE, false, true, false, route::adopt},
      {"creation sent from elsewhere during our own", WM_NCCREATE, true, true, false, route::drop},
      {"creation sent from elsewhere later", WM_NCCREATE, true, false, true, route::drop},
      {"creation dispatched later (posted)", WM_NCCREATE, false, false, true, route::drop},
      {"second creation while creating", WM_NCCREATE, false, true, true, route::drop},
      {"WM_CREATE sent from elsewhere", WM_CREATE, true, false, true, route::drop},
      {"own WM_CREATE", WM_CREATE, false, true, true, route::pass},
      {"WM_DESTROY sent from elsewhere", WM_DESTROY, true, false, true, route::drop},
      {"own WM_DESTROY", WM_DESTROY, false, false, true, route::pass},
      {"WM_NCDESTROY sent from elsewhere", WM_NCDESTROY, true, false, true, route::drop},
      {"own WM_NCDESTROY", WM_NCDESTROY, false, false, true, route::ended},
      {"own WM_NCDESTROY of a window never adopted", WM_NCDESTROY, false, false, false,
       route::pass},
      {"own WM_NCDESTROY of a creation that failed", WM_NCDESTROY, false, true, false, route::pass},
      {"WM_CLOSE sent from elsewhere", WM_CLOSE, true, false, true, route::drop},
      {"WM_CLOSE of this thread", WM_CLOSE, false, false, true, route::drop},
      {"WM_SETTEXT sent from elsewhere", wm_settext, true, false, true, route::drop},
      {"own WM_SETTEXT", wm_settext, false, false, true, route::pass},
      {"WM_SETICON sent from elsewhere", wm_seticon, true, false, true, route::drop},
      {"WM_SETFONT sent from elsewhere", wm_setfont, true, false, true, route::drop},
      {"WM_SETREDRAW sent from elsewhere", wm_setredraw, true, false, true, route::drop},
      {"WM_TIMER sent from elsewhere", wm_timer, true, false, true, route::drop},
      {"WM_NULL sent from elsewhere", WM_NULL, true, false, true, route::drop},
      {"own WM_NULL", WM_NULL, false, false, true, route::pass},
      {"invoke from a client", invoke, true, false, true, route::invoke},
      {"invoke before the server is known", invoke, true, false, false, route::drop},
      {"wake-up from anyone", wake, true, false, true, route::wake},
      {"wake-up before the server is known", wake, true, false, false, route::drop},
  };
  standin::reset();
  // The procedure reads this without a null check, so the loop must set it before it sends
  // anything.
  const route_case* current = nullptr;
  // A list rather than one route, so that a message delivered twice, or not at all, fails the
  // comparison too.
  std::vector<route> seen;
  // The procedure holds references to current and seen, so no message may reach it after this test
  // returns.
  const HWND window = standin::add_window(server_pid, [&](HWND, UINT message, WPARAM, LPARAM) {
    // The sender is asked for here, inside the procedure, because the answer belongs to the
    // message being handled.
    seen.push_back(qrpc::server::detail::route_of(
        message, qrpc::server::detail::sent_from_elsewhere(), current->creating, current->adopted));
    return LRESULT{0};
  });
  for (const route_case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    seen.clear();
    if (c.foreign) {
      standin::send_from_another_thread(window, c.message, 0, 0);
    } else {
      SendMessageW(window, c.message, 0, 0);
    }
    // Exactly one route must have been recorded, which also relies on the clear() before the send.
    EXPECT_EQ(seen, std::vector<route>{c.expected});
  }
  // The last case was a foreign send, so this also shows that its mark did not outlast the
  // procedure.
  EXPECT_FALSE(qrpc::server::detail::sent_from_elsewhere()) << "outside any procedure";
  standin::reset();
}

// The rule for posted messages takes the number alone, so no window is needed. An invoke message,
// which route_of accepts when sent to an adopted window, is refused here.
TEST(WindowRoute, TheLoopDispatchesOnlyTheWakeUpPostedToTheWindow) {
  struct posted_case {
    UINT message;
    bool dispatched;
  };
  const std::vector<posted_case> cases = {
      {WM_NCCREATE, false},
      {WM_CREATE, false},
      {WM_DESTROY, false},
      {WM_NCDESTROY, false},
      {WM_CLOSE, false},
      {WM_QUIT, false},
      {wm_timer, false},
      {wm_settext, false},
      {WM_NULL, false},
      {qrpc::server::invoke_message, false},
      {qrpc::server::detail::wake_message, true},
  };
  for (const posted_case& c : cases) {
    EXPECT_EQ(qrpc::server::detail::dispatched_when_posted(c.message), c.dispatched)
        << "message 0x" << std::hex << c.message;
  }
}

}  // namespace

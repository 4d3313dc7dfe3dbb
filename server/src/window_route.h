// Which messages of window_server's window it trusts: allow-lists by which no
// message that another thread or process sends or posts changes its state.
#pragma once

#include <windows.h>

#include "qrpc_server.h"

namespace qrpc {
namespace server {
namespace detail {

// The message that stop() posts to wake the loop. Anyone may post it too; it
// does something only once stop() has been called.
constexpr UINT wake_message = invoke_message + 1;

// What the window procedure does with one message.
enum class route {
  pass,    // to DefWindowProcW
  adopt,   // the window's own creation: take the server being created
  invoke,  // answer the invoke
  wake,    // close the window if stop() has been called
  ended,   // a destruction on this thread: wake the loop, which checks the window
  drop,    // return 0 and touch nothing, not even DefWindowProcW
};

// Returns true when the message being handled was sent by another thread or
// process (SendMessage, SendNotifyMessage or SendMessageCallback).
bool sent_from_elsewhere();

// Returns the route of message for a window whose server is adopted or not,
// while creating says whether this thread is inside the server's own
// CreateWindowExW; foreign says the message was sent from elsewhere.
route route_of(UINT message, bool foreign, bool creating, bool adopted);

// Returns true when the loop may dispatch a message posted to the server's
// window: only the wake-up, the one message that the server itself posts.
bool dispatched_when_posted(UINT message);

}  // namespace detail
}  // namespace server
}  // namespace qrpc

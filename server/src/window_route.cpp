#include "window_route.h"

namespace qrpc {
namespace server {
namespace detail {

bool sent_from_elsewhere() {
  return (InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) != 0;
}

route route_of(UINT message, bool foreign, bool creating, bool adopted) {
  switch (message) {
    case WM_NCCREATE:
      // lParam is never read: only the thread's own creation knows the server.
      return !foreign && creating && !adopted ? route::adopt : route::drop;
    case WM_CREATE:
    case WM_DESTROY:
      return foreign ? route::drop : route::pass;
    case WM_NCDESTROY:
      if (foreign) return route::drop;
      return adopted ? route::ended : route::pass;
    case WM_CLOSE:
      // Anyone can send or post it, and a posted one does not tell its sender.
      return route::drop;
    case invoke_message:
      return adopted ? route::invoke : route::pass;
    case wake_message:
      return adopted ? route::wake : route::pass;
    default:
      return route::pass;
  }
}

bool refused_when_posted(UINT message) {
  switch (message) {
    case WM_NCCREATE:
    case WM_CREATE:
    case WM_DESTROY:
    case WM_NCDESTROY:
    case WM_CLOSE:
    case WM_QUIT:
    case invoke_message:
      return true;
    default:
      return false;
  }
}

}  // namespace detail
}  // namespace server
}  // namespace qrpc

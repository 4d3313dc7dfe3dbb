#include "window_route.h"

namespace qrpc {
namespace server {
namespace detail {

bool sent_from_elsewhere() {
  return (InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) != 0;
}

route route_of(UINT message, bool foreign, bool creating, bool adopted) {
  if (message == invoke_message) return adopted ? route::invoke : route::drop;
  if (message == wake_message) return adopted ? route::wake : route::drop;
  // Any other message from elsewhere may carry another address space's
  // pointers or rename the window that clients find by its title.
  if (foreign) return route::drop;
  switch (message) {
    case WM_NCCREATE:
      // lParam is never read: only the thread's own creation knows the server.
      return creating && !adopted ? route::adopt : route::drop;
    case WM_NCDESTROY:
      return adopted ? route::ended : route::pass;
    case WM_CLOSE:
      // Only stop() closes the window, whoever sends this.
      return route::drop;
    default:
      return route::pass;
  }
}

bool dispatched_when_posted(UINT message) { return message == wake_message; }

}  // namespace detail
}  // namespace server
}  // namespace qrpc

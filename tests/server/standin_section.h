// The section of a request as a client leaves it for the server, on the
// host's stand-in: the server helper's host tests and those of its C face.
#ifndef QRPC_TESTS_SERVER_STANDIN_SECTION_H
#define QRPC_TESTS_SERVER_STANDIN_SECTION_H

#include <cstdint>
#include <string>

#include "protocol/naming.h"
#include "standin.h"
#include "win32/owners.h"

namespace qrpc_server_test {

// A client's section of 4096 bytes, its handle kept open as the client keeps
// it while the server answers.
struct client_section {
  qrpc::unique_handle handle;
  standin::byte_span bytes;
};

// Makes the section of invoke 1 from client_pid to server_pid; the handle is
// null when the stand-in refused it.
inline client_section make_client_section(std::uint32_t client_pid, std::uint32_t server_pid) {
  const std::u16string name = qrpc::section_name(client_pid, server_pid, 1);
  client_section section{
      qrpc::unique_handle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                             reinterpret_cast<LPCWSTR>(name.c_str()))),
      {}};
  if (section.handle) section.bytes = standin::section_bytes(name);
  return section;
}

}  // namespace qrpc_server_test

#endif

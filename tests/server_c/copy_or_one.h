// The handler of the memory tests of qrpc_server_c.h, on the host and under
// Wine: an echo that answers its own code when the result's copy fails.
#pragma once

#include "qrpc_server_c.h"

namespace qrpc_server_c_test {

// Copies the params as the result; answers code 1 when the copy fails, and
// counts that in the int that user points at.
inline void QRPC_SERVER_CALL copy_or_one(void* user, const char*, unsigned int,
                                         const unsigned char* params, unsigned int params_size,
                                         qrpc_server_reply* reply) {
  if (qrpc_server_reply_set_result(reply, params, params_size) == QRPC_SERVER_E_NO_MEMORY) {
    ++*static_cast<int*>(user);
    qrpc_server_reply_set_error(reply, 1);
  }
}

}  // namespace qrpc_server_c_test

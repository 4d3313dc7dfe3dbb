// The version and the settings fingerprint of qrpc_server.dll: those of the
// build that made it, which its programs print with --version.
#include "qrpc_server_c.h"

extern "C" {

const char* QRPC_SERVER_CALL qrpc_server_version(void) { return QRPC_SERVER_VERSION; }

const char* QRPC_SERVER_CALL qrpc_server_settings_fingerprint(void) {
  return QRPC_SETTINGS_FINGERPRINT;
}

}  // extern "C"

/*
 * Joins the program's name to the version and a fingerprint literal fixed at compile time.
 */
#include "version.h"

#include "qrpc_client.h"

namespace qrpc_tools {

std::string version_text(const char* program) {
  return std::string(program) + " " + QRPC_CLIENT_VERSION_STRING +
         "\nsettings fingerprint " QRPC_SETTINGS_FINGERPRINT "\n";
}

}  // namespace qrpc_tools

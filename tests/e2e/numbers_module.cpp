#define QRPC_NUMBERS_MODULE
#include "numbers_module.h"

#include "qrpc_client.hpp"

std::uint32_t numbers_module_next() { return qrpc::detail::next_invoke_number(); }

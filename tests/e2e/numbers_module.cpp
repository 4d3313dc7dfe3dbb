/*
 * Exports numbers from the wrapper and from a separate counter; the macro must precede the header
 * to select dllexport.
 */
#define QRPC_NUMBERS_MODULE
#include "numbers_module.h"

#include "qrpc_client.hpp"

namespace {

qrpc::detail::section_counter counter;

}  // namespace

std::uint32_t numbers_module_next() { return qrpc::detail::next_invoke_number(); }

std::uint32_t numbers_module_count(const wchar_t* name) { return counter.next(name); }

// A DLL that includes qrpc_client.hpp, as another module of the wrapper
// test's process: it hands out the default invoke numbers of its own copy of
// the wrapper, so that the test sees whether the modules of one process share
// them, and the counts of a counter of its own.
#pragma once

#include <cstdint>

#ifdef QRPC_NUMBERS_MODULE
#define QRPC_NUMBERS_MODULE_API __declspec(dllexport)
#else
#define QRPC_NUMBERS_MODULE_API __declspec(dllimport)
#endif

// Returns a new default invoke number, taken by this DLL's wrapper.
extern "C" QRPC_NUMBERS_MODULE_API std::uint32_t numbers_module_next();

// Returns the next count of this DLL's one counter of static storage beside
// the wrapper's, which opens the section name at the first call.
extern "C" QRPC_NUMBERS_MODULE_API std::uint32_t numbers_module_count(const wchar_t* name);

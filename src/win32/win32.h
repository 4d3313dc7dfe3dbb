// The Win32 services of the library: windows.h on Windows; on the host, the
// tests' stand-in, which declares the same names.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// GetMappedFileNameW as kernel32's K32GetMappedFileNameW, so that nothing
// imports psapi.dll. psapi.h needs windows.h before it.
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <psapi.h>
#else
#include "standin_windows.h"
#endif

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
#else
#include "standin_windows.h"
#endif

// What the mangling check needs of <windows.h> to compile qrpc_client.h for an
// MSVC target: HWND as windows.h declares it under STRICT, a pointer to the
// struct HWND__, which is what its decorated names encode.
#pragma once

struct HWND__ {
  int unused;
};
typedef struct HWND__* HWND;

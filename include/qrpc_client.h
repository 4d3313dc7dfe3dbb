/* qrpc_client: one synchronous call (an invoke) from this process into a
 * server process that owns a window on the same desktop.
 *
 * Allocate a context, set at least the target window, the method and the
 * parameters, call qiv_rpc_invoke, read the result through the accessors and
 * free it. Contexts and results are independent: a result stays readable after
 * its context is freed. Handles are not checked beyond null; one context or
 * result must not be used by two threads while one of them changes or frees it.
 *
 * The header is C++ and C (C89 or later). The functions are exported under
 * their C++ (MSVC-decorated) names; link with qrpc_client.lib (MSVC ABI) or
 * libqrpc_client.a (MinGW, -lqrpc_client), or bind the decorated names with
 * GetProcAddress. In C the declarations name the functions plainly:
 * libqrpc_client.a resolves each plain name to its decorated export, and in
 * the MSVC ABI the linker directives at the end of this header do. They are
 * __cdecl whatever the caller's default convention (/Gz, /Gr, /Gv, -mrtd),
 * which would otherwise name and call other functions; a pointer to one is of
 * a __cdecl function type. */
#ifndef QRPC_CLIENT_H
#define QRPC_CLIENT_H

#include <windows.h>

/* The version of this header and of the qrpc_client.dll that comes with it. */
#define QRPC_CLIENT_VERSION_MAJOR 1
#define QRPC_CLIENT_VERSION_MINOR 0
#define QRPC_CLIENT_VERSION_PATCH 0
#define QRPC_CLIENT_VERSION_STRING "1.0.0"

/* Returns a new context (no window, no method, no params, timeout 0, minimum
 * section size 65536), or null when memory is exhausted. */
void* __cdecl qiv_rpc_alloc_context(void);

/* Frees a context; null is ignored. The method and params bytes are not touched. */
void __cdecl qiv_rpc_free_context(void* context);

/* Sets the server window that receives the invoke. Returns 0, or -1 for a null
 * context or window (nothing changed). The window is checked only by the invoke. */
#ifdef __cplusplus
/* The export's C++ name holds STRICT's HWND, a pointer to struct HWND__, so it
 * is declared with that type: under NO_STRICT a HWND is a void pointer, which
 * would name another function. */
struct HWND__;
int __cdecl qiv_rpc_set_target_window(void* context, struct HWND__* window);
#ifndef STRICT
/* Takes NO_STRICT's HWND and sets it through the export. */
inline int qiv_rpc_set_target_window(void* context, HWND window) {
  return qiv_rpc_set_target_window(context, static_cast<struct HWND__*>(window));
}
#endif
#else
int __cdecl qiv_rpc_set_target_window(void* context, HWND window);
#endif

/* Sets how long an invoke waits for the server, in milliseconds; 0 waits
 * without limit. Returns 0, or -1 for a null context. */
int __cdecl qiv_rpc_set_timeout(void* context, unsigned int milliseconds);

/* Sets the least size of each invoke's shared section (default 65536). A
 * response must fit in the section, so raise it for large results, and the
 * server's own setting with it: a server of the C++ helper or qrpc_server.dll
 * sends a result only when its response fits in the request frame or in its
 * client_min_size (65536 unless raised), and answers 0xFFFFFF01 otherwise.
 * Returns 0, or -1 for a null context or a size below 128 (nothing changed). */
int __cdecl qiv_rpc_set_shared_memory_min_size(void* context, unsigned int bytes);

/* Sets the method name: size bytes at bytes, NUL bytes included. The pointer
 * is stored, not copied: the bytes must stay valid until each invoke starts.
 * Returns 0, or -1 for a null context or pointer or a size of 0 (nothing changed). */
int __cdecl qiv_rpc_set_method(void* context, const char* bytes, unsigned int size);

/* Sets the parameter blob: size bytes at bytes, 0 allowed. The pointer is
 * stored, not copied: the bytes must stay valid until each invoke returns.
 * Returns 0, or -1 for a null context or pointer (nothing changed). */
int __cdecl qiv_rpc_set_params(void* context, const char* bytes, unsigned int size);

/* Runs one invoke with the context's settings. invoke_number is the caller's
 * number for this invoke; invokes running at the same time from one process
 * into one server need different numbers, and so does the invoke after one
 * that timed out (the server may still hold its section: code 4). The C++
 * wrapper (qrpc_client.hpp) takes its default numbers from 0x80000000 up: in a
 * process that also uses it, numbers given here should stay below 0x80000000.
 * Returns a new result, to be freed with qiv_rpc_free_invoke_result, or null
 * for a null context or when memory is exhausted (nothing is left allocated).
 * Blocks while the server handles it. */
void* __cdecl qiv_rpc_invoke(void* context, unsigned int invoke_number);

/* Returns the server's result bytes when both error codes are 0 and writes
 * their number through size (if not null); the pointer is null when there are
 * none (size 0). Otherwise returns null and leaves *size alone. The bytes stay
 * valid until the result is freed. */
const char* __cdecl qiv_rpc_get_result_data(void* result, unsigned int* size);

/* Writes the invoke error code through out: 0 the server answered; 1 bad
 * arguments or a response that failed its checks; 2 the server did not answer
 * within the timeout; 3 the window has no process (window gone); 4 the section
 * could not be created (also when one of the same name existed); 5 the section
 * could not be mapped; 6 the message could not be sent. Returns 0, or -1 for
 * a null result or out (nothing written). */
int __cdecl qiv_rpc_get_invoke_error_code(void* result, unsigned int* out);

/* Writes the server's own error code through out: meaningful when the invoke
 * error code is 0 (0 is success); 1 otherwise. Returns 0, or -1 for a null
 * result or out (nothing written). */
int __cdecl qiv_rpc_get_server_error_code(void* result, unsigned int* out);

/* Returns the English message of a failed invoke, the empty text when the
 * invoke error code is 0, or null for a null result. Valid until the result is
 * freed. */
const char* __cdecl qiv_rpc_get_invoke_error_msg(void* result);

/* Frees a result, its message and its data; null is ignored. */
void __cdecl qiv_rpc_free_invoke_result(void* result);

#if defined(_MSC_VER) && !defined(__cplusplus)
/* In the MSVC ABI (MSVC, clang-cl, clang for *-windows-msvc) a C caller's plain
 * name of each function falls back to its decorated export in
 * qrpc_client.lib. (MinGW's libqrpc_client.a resolves the plain names itself.) */
/* clang-format off */
#ifdef _WIN64
#pragma comment(linker, "/alternatename:qiv_rpc_alloc_context=?qiv_rpc_alloc_context@@YAPEAXXZ")
#pragma comment(linker, "/alternatename:qiv_rpc_free_context=?qiv_rpc_free_context@@YAXPEAX@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_set_target_window=?qiv_rpc_set_target_window@@YAHPEAXPEAUHWND__@@@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_set_timeout=?qiv_rpc_set_timeout@@YAHPEAXI@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_set_shared_memory_min_size=?qiv_rpc_set_shared_memory_min_size@@YAHPEAXI@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_set_method=?qiv_rpc_set_method@@YAHPEAXPEBDI@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_set_params=?qiv_rpc_set_params@@YAHPEAXPEBDI@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_invoke=?qiv_rpc_invoke@@YAPEAXPEAXI@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_get_result_data=?qiv_rpc_get_result_data@@YAPEBDPEAXPEAI@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_get_invoke_error_code=?qiv_rpc_get_invoke_error_code@@YAHPEAXPEAI@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_get_server_error_code=?qiv_rpc_get_server_error_code@@YAHPEAXPEAI@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_get_invoke_error_msg=?qiv_rpc_get_invoke_error_msg@@YAPEBDPEAX@Z")
#pragma comment(linker, "/alternatename:qiv_rpc_free_invoke_result=?qiv_rpc_free_invoke_result@@YAXPEAX@Z")
#else
#pragma comment(linker, "/alternatename:_qiv_rpc_alloc_context=?qiv_rpc_alloc_context@@YAPAXXZ")
#pragma comment(linker, "/alternatename:_qiv_rpc_free_context=?qiv_rpc_free_context@@YAXPAX@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_set_target_window=?qiv_rpc_set_target_window@@YAHPAXPAUHWND__@@@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_set_timeout=?qiv_rpc_set_timeout@@YAHPAXI@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_set_shared_memory_min_size=?qiv_rpc_set_shared_memory_min_size@@YAHPAXI@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_set_method=?qiv_rpc_set_method@@YAHPAXPBDI@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_set_params=?qiv_rpc_set_params@@YAHPAXPBDI@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_invoke=?qiv_rpc_invoke@@YAPAXPAXI@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_get_result_data=?qiv_rpc_get_result_data@@YAPBDPAXPAI@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_get_invoke_error_code=?qiv_rpc_get_invoke_error_code@@YAHPAXPAI@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_get_server_error_code=?qiv_rpc_get_server_error_code@@YAHPAXPAI@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_get_invoke_error_msg=?qiv_rpc_get_invoke_error_msg@@YAPBDPAX@Z")
#pragma comment(linker, "/alternatename:_qiv_rpc_free_invoke_result=?qiv_rpc_free_invoke_result@@YAXPAX@Z")
#endif
/* clang-format on */
#endif

#endif /* QRPC_CLIENT_H */

/* qrpc_server_c.h: the server side of an invoke as plain C functions, exported
 * by qrpc_server.dll, for servers written in C or in any language that calls C
 * (C# through DllImport, Python through ctypes, ...). It wraps the C++ server
 * helper of qrpc_server.h and behaves as it does; that header tells how an
 * invoke travels and what the helper trusts.
 *
 * The functions are extern "C", __cdecl, and exported under their plain names
 * (no underscore, no @n) by the 32-bit and the 64-bit DLL alike. Link with
 * qrpc_server.lib (MSVC) or libqrpc_server.a (MinGW), or bind the names
 * with GetProcAddress. The DLL carries the name prefix and key salt of the
 * build that made it: it answers the clients of that build.
 *
 * Errors. Every function that can fail returns an int: QRPC_SERVER_OK (0), or
 * one of the QRPC_SERVER_E_ codes below, whose English text
 * qrpc_server_error_text gives. A refused call changes nothing: it allocates
 * nothing, writes through no out-pointer and leaves every handle as it was. No
 * C++ exception leaves the DLL, and none is thrown for memory: a call whose
 * memory runs out returns QRPC_SERVER_E_NO_MEMORY (an invoke answers
 * QRPC_SERVER_HANDLER_FAILED) on any thread, one that has never thrown
 * included, where a first exception would need memory of its own.
 *
 * Handles. Each handle starts with a tag of its kind: a null handle gets
 * QRPC_SERVER_E_NULL_HANDLE, a handle of another kind (a method table given
 * for a window, say) QRPC_SERVER_E_BAD_ARGUMENT, and the _free functions
 * ignore both. Freeing clears the tag, so a freed handle is most often
 * refused the same way, but not always (its memory may have been reused):
 * a freed handle must not be used.
 *
 * Handlers. A handler is a __cdecl function that gets the user pointer given
 * with it, the method and the params (pointer and size, valid during the call;
 * the pointers are never null, the method never empty), and an opaque reply
 * that it answers through: a server error code (qrpc_server_reply_set_error)
 * and a result, copied (qrpc_server_reply_set_result) or viewed
 * (qrpc_server_reply_view_result). A handler that sets nothing answers code 0
 * with no result; a refused reply call (a reserved code, a null pointer, a
 * copy that memory does not hold) leaves the reply as it was, so a handler
 * that ignores the refusal sends what it had set before. The reply is valid
 * during the call only. A handler must
 * return normally: no C++ exception, longjmp or foreign-language exception may
 * leave it (the DLL would never see it; the process may end). A result whose
 * response does not fit in the client's section (see the response-size rule
 * of qrpc_server.h, and qrpc_server_options.client_min_size) reaches the
 * client as QRPC_SERVER_RESULT_TOO_LARGE with no result, as with the C++
 * helper.
 *
 * Threads. Functions on different handles may run on different threads at
 * once. One window belongs to the thread that created it: only that thread
 * may run or destroy it (another gets QRPC_SERVER_E_WRONG_THREAD), while
 * qrpc_server_window_stop and qrpc_server_window_hwnd may come from any thread
 * until it is destroyed. A method table or a request buffer must not be freed
 * while another thread uses it; qrpc_server_handle_invoke may run on several
 * threads at once with the same buffer (one of them uses it, the others use
 * memory of their own). Handlers run on the thread that handles the invoke
 * message, and must themselves be safe for what they share. */
#ifndef QRPC_SERVER_C_H
#define QRPC_SERVER_C_H

#include <windows.h>

#if defined(_WIN32)
#define QRPC_SERVER_CALL __cdecl
#else
#define QRPC_SERVER_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. qrpc_server_error_text gives what each one means; the
 * functions below tell when they return which. */
#define QRPC_SERVER_OK 0
#define QRPC_SERVER_E_NULL_HANDLE 1
#define QRPC_SERVER_E_BAD_ARGUMENT 2
#define QRPC_SERVER_E_NO_MEMORY 3
#define QRPC_SERVER_E_RESERVED_CODE 4
#define QRPC_SERVER_E_DUPLICATE_METHOD 5
#define QRPC_SERVER_E_WINDOW 6
#define QRPC_SERVER_E_WRONG_THREAD 7
#define QRPC_SERVER_E_RUNNING 8
#define QRPC_SERVER_E_NOT_ANSWERED 9
#define QRPC_SERVER_E_ENDED 10

/* The invoke message (WM_USER + 201); wParam is the client's process ID,
 * lParam the invoke number. */
#define QRPC_SERVER_INVOKE_MESSAGE 0x4C9u

/* Server error codes that the library sends itself; a handler can set only
 * QRPC_SERVER_UNKNOWN_METHOD and QRPC_SERVER_HANDLER_FAILED of them. */
/* The result's response would not fit in the client's section. */
#define QRPC_SERVER_RESULT_TOO_LARGE 0xFFFFFF01u
/* The request failed the server's checks. */
#define QRPC_SERVER_BAD_REQUEST 0xFFFFFF02u
/* No method of that name in the window's table. */
#define QRPC_SERVER_UNKNOWN_METHOD 0xFFFFFF03u
/* The server ran out of memory while answering (the library's memory, or a
 * handler's own that it could not get). */
#define QRPC_SERVER_HANDLER_FAILED 0xFFFFFF04u

/* A handler's answer, valid during the handler's call. */
typedef struct qrpc_server_reply qrpc_server_reply;
/* The private copy of the requests kept from one invoke to the next. */
typedef struct qrpc_server_buffer qrpc_server_buffer;
/* Handlers by method name. */
typedef struct qrpc_server_methods qrpc_server_methods;

/* Answers one request: method_size bytes at method (never empty), params_size
 * bytes at params, both valid during the call; user is the pointer given with
 * the handler. Answers through reply. */
typedef void(QRPC_SERVER_CALL* qrpc_server_handler)(void* user, const char* method,
                                                    unsigned int method_size,
                                                    const unsigned char* params,
                                                    unsigned int params_size,
                                                    qrpc_server_reply* reply);

/* What the server assumes of its clients. A field of 0 takes its default. */
typedef struct qrpc_server_options {
  /* The smallest minimum section size of the clients, 128 or more; default
   * 65536, the client's default. */
  unsigned int client_min_size;
  /* The largest request frame that is read, in bytes (27 + 10 + method size +
   * params size); a larger one is answered QRPC_SERVER_BAD_REQUEST before any of
   * it is copied. Default: any request that fits in the section. */
  unsigned int max_request_size;
} qrpc_server_options;

/* Returns the English text of a return code of these functions; for an
 * unknown code, "unknown return code". The text is static. */
const char* QRPC_SERVER_CALL qrpc_server_error_text(int code);

/* Returns the version of this DLL, "major.minor.patch", that of the release
 * that it comes with. The text is static. */
const char* QRPC_SERVER_CALL qrpc_server_version(void);

/* Returns the settings fingerprint of the DLL: 16 lower-case hex digits, a
 * digest of the name prefix and key salt that it carries, the same that
 * qrpc-call --version and the BUILD-INFO.txt of its release show. A server
 * answers only clients whose fingerprint is its own. The text is static. */
const char* QRPC_SERVER_CALL qrpc_server_settings_fingerprint(void);

/* Sets the server error code of the reply; 0, the default, conventionally
 * means success. Refuses the reserved codes 0xFFFFFF00 to 0xFFFFFFFF
 * (QRPC_SERVER_E_RESERVED_CODE) but two: QRPC_SERVER_UNKNOWN_METHOD, which a
 * handler that dispatches by itself answers for a name it does not know, and
 * QRPC_SERVER_HANDLER_FAILED, which a handler answers when memory of its own
 * runs out, as the library does when its memory runs out. */
int QRPC_SERVER_CALL qrpc_server_reply_set_error(qrpc_server_reply* reply, unsigned int code);

/* Sets the reply's result to a copy of size bytes at data (0 allowed, data
 * still not null), replacing any result set before. QRPC_SERVER_E_NO_MEMORY
 * when the copy cannot be made. */
int QRPC_SERVER_CALL qrpc_server_reply_set_result(qrpc_server_reply* reply, const void* data,
                                                  unsigned int size);

/* Sets the reply's result to size bytes at data, not copied (0 allowed, data
 * still not null), replacing any result set before. They are written after
 * the handler has returned, so they must stay valid and unchanged until the
 * response has been written (when the invoke's qrpc_server_handle_invoke or
 * dispatch returns): the request's params or method, or bytes whose owner
 * outlives the invoke (a static table, the server's own object); never a
 * handler's local variable. */
int QRPC_SERVER_CALL qrpc_server_reply_view_result(qrpc_server_reply* reply, const void* data,
                                                   unsigned int size);

/* Makes a request buffer into *out, which keeps the copy of the requests
 * between the invokes given it: it grows to the largest request body up to 32
 * MiB (larger ones use memory of their own), shrinks for a body under 1/8 of
 * what it keeps above 1 MiB, and zeros what it frees and what a smaller
 * request leaves. */
int QRPC_SERVER_CALL qrpc_server_buffer_new(qrpc_server_buffer** out);

/* Zeros and gives back what the buffer keeps, unless an invoke is using it
 * (then does nothing). */
int QRPC_SERVER_CALL qrpc_server_buffer_release(qrpc_server_buffer* buffer);

/* Zeros and frees a buffer; null is ignored. No invoke may be using it. */
void QRPC_SERVER_CALL qrpc_server_buffer_free(qrpc_server_buffer* buffer);

/* Answers the invoke whose message (QRPC_SERVER_INVOKE_MESSAGE) carried
 * wparam and lparam, for a window procedure of one's own: opens the client's
 * section, checks the request, calls handler with user and writes the
 * response. options may be null (the defaults); buffer may be null (the
 * request is copied into memory of this invoke's own). Returns QRPC_SERVER_OK
 * when a response was written (the handler's, or one of the library's codes),
 * QRPC_SERVER_E_NOT_ANSWERED when nothing was written (the section could not
 * be opened, is not the paging file's, has no room or does not start with the
 * request magic). Memory that runs out once the request magic has passed is
 * answered QRPC_SERVER_HANDLER_FAILED. */
int QRPC_SERVER_CALL qrpc_server_handle_invoke(WPARAM wparam, LPARAM lparam,
                                               qrpc_server_handler handler, void* user,
                                               const qrpc_server_options* options,
                                               qrpc_server_buffer* buffer);

/* Makes an empty method table into *out. */
int QRPC_SERVER_CALL qrpc_server_methods_new(qrpc_server_methods** out);

/* Adds the method of name_size bytes at name (NUL bytes included; not empty),
 * answered by handler with user. QRPC_SERVER_E_DUPLICATE_METHOD when the
 * table has it already; QRPC_SERVER_E_NO_MEMORY when memory runs out, and for
 * a name longer than any object of the process (nearly 2^31 bytes or more in a
 * 32-bit process), which is not read. */
int QRPC_SERVER_CALL qrpc_server_methods_add(qrpc_server_methods* methods, const char* name,
                                             unsigned int name_size, qrpc_server_handler handler,
                                             void* user);

/* Frees a method table; null is ignored. Windows made from it keep their
 * own copy. */
void QRPC_SERVER_CALL qrpc_server_methods_free(qrpc_server_methods* methods);

#ifdef _WIN32

/* A message-only window that answers invokes from a method table, with its
 * message loop; the equivalent of qrpc::server::window_server, whose rules on
 * foreign messages it follows. */
typedef struct qrpc_server_window qrpc_server_window;

/* How the window is made. */
typedef struct qrpc_server_window_options {
  /* The window's title; null for none. */
  const wchar_t* title;
  /* What the server assumes of its clients. */
  qrpc_server_options invoke;
  /* Nonzero: processes of lower integrity may send the invoke message too
   * (they can then call every method, with this process's rights). */
  int allow_lower_integrity_callers;
} qrpc_server_window_options;

/* Makes, on the calling thread, a message-only window of class class_name
 * that answers from a copy of methods, into *out. Clients find it with
 * FindWindowExW(HWND_MESSAGE, NULL, class_name, NULL). class_name null or
 * empty: a name unique to this server. options may be null (the defaults).
 * QRPC_SERVER_E_NO_MEMORY when memory for the handle or the table's copy runs
 * out. QRPC_SERVER_E_WINDOW when the class or the window could not be made, or the
 * invoke message could not be opened to lower-integrity processes, with the
 * failed step's error for GetLastError; also when this thread is inside the
 * handling of a message sent from another process. */
int QRPC_SERVER_CALL qrpc_server_window_create(const qrpc_server_methods* methods,
                                               const wchar_t* class_name,
                                               const qrpc_server_window_options* options,
                                               qrpc_server_window** out);

/* Returns the window that clients send invokes to; null once it is gone, or
 * for a null handle. From any thread. */
HWND QRPC_SERVER_CALL qrpc_server_window_hwnd(const qrpc_server_window* window);

/* Runs the thread's message loop until the window is gone. Returns
 * QRPC_SERVER_OK when qrpc_server_window_stop ended it, QRPC_SERVER_E_ENDED
 * otherwise: the window was destroyed otherwise, the thread got WM_QUIT
 * (posted again for the caller), or the wait for messages failed (the window
 * still lives, GetLastError gives why, and run may be called again);
 * QRPC_SERVER_E_NO_MEMORY when a window procedure of the thread ran out of
 * memory. On the thread that created the window; not while its loop runs
 * (QRPC_SERVER_E_RUNNING: from one of its handlers). */
int QRPC_SERVER_CALL qrpc_server_window_run(qrpc_server_window* window);

/* Asks the window to close: run then returns QRPC_SERVER_OK. From any thread
 * (a handler's included), before or during run; does nothing once the window
 * is gone. */
int QRPC_SERVER_CALL qrpc_server_window_stop(qrpc_server_window* window);

/* Destroys the window and frees the handle; on the thread that created it,
 * and not while the window is in use there: while its loop runs, or while one
 * of its handlers is being called, from whatever loop dispatched the invoke
 * (the application's own, another window's or its own). Then it returns
 * QRPC_SERVER_E_RUNNING and changes nothing: a handler cannot destroy its own
 * window (stop it instead), and can destroy another window of the thread
 * only when that one is not in use. */
int QRPC_SERVER_CALL qrpc_server_window_destroy(qrpc_server_window* window);

#endif /* _WIN32 */

#ifdef __cplusplus
}
#endif

#endif /* QRPC_SERVER_C_H */

// Uses of qrpc_client.hpp that must not compile, each beside the right use
// that must. check_misuse.cmake compiles this file once with no misuse, then
// once with each "misuse NAME: REGEX" below defined as MISUSE_NAME, and
// expects that compile to fail with a diagnostic that matches REGEX.
#include <string>

#include "qrpc_client.hpp"

// Uses the wrapper rightly, or with the one misuse that is defined.
int use(qrpc::client& client) {
  using namespace std::string_literals;
  int sum = 0;

  // misuse data_of_temporary: deleted
#ifdef MISUSE_data_of_temporary
  const qrpc::bytes_view data = client.invoke("echo", "x"s).data();
#else
  const qrpc::result echoed = client.invoke("echo", "x"s);
  const qrpc::bytes_view data = echoed.data();
#endif
  sum += data.empty() ? 0 : data[0];

  // misuse message_of_temporary: deleted
#ifdef MISUSE_message_of_temporary
  const char* message = client.invoke("echo", "x"s).message();
#else
  const qrpc::result failed = client.invoke("echo", "x"s);
  const char* message = failed.message();
#endif
  sum += message[0];

  // Bytes in a char array, or behind a char pointer, go with their size.
  const char bytes[4] = {1, 0, 2, 3};
  const char* const pointer = bytes;
  // misuse char_array_params: no matching|could not convert|no viable
#ifdef MISUSE_char_array_params
  const qrpc::result of_array = client.invoke("m", bytes);
#else
  const qrpc::result of_array = client.invoke("m", qrpc::bytes_view(bytes, sizeof bytes));
#endif
  // misuse char_pointer_params: no matching|could not convert|no viable
#ifdef MISUSE_char_pointer_params
  const qrpc::result of_pointer = client.invoke("m", pointer);
#else
  const qrpc::result of_pointer = client.invoke("m", qrpc::bytes_view(pointer, sizeof bytes));
#endif
  sum += of_array.ok() + of_pointer.ok();

  // misuse dropped_result: unused-result|unused result|nodiscard
#ifdef MISUSE_dropped_result
  client.invoke("quit", "x"s);
#else
  sum += client.invoke("quit", "x"s).ok();
#endif
  return sum;
}

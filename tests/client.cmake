# The Win32 stand-in, the client exchange and the exported functions, tested
# on the host against the stand-in.
if(NOT WIN32)
  qrpc_add_gtest(standin_test SOURCES standin/standin_test.cpp LIBS qrpc_standin)
  qrpc_add_gtest(client_exchange_test SOURCES client/exchange_test.cpp LIBS qrpc_client_core)
  qrpc_add_gtest(client_api_test SOURCES client/api_test.cpp LIBS qrpc_client_core)
  # Its own program: it replaces the global operator new.
  qrpc_add_gtest(client_invoke_oom_test
    SOURCES client/invoke_oom_test.cpp support/failing_alloc.cpp LIBS qrpc_client_core)
  qrpc_add_gtest(client_owners_test SOURCES client/owners_test.cpp LIBS qrpc_client_core)
endif()

# The server helper: its pure core on every target; the invoke through the
# stand-in on the host; a real server process under Wine.
qrpc_add_gtest(server_answer_test SOURCES server/answer_test.cpp LIBS qrpc_server qrpc_protocol)
target_include_directories(server_answer_test PRIVATE ${PROJECT_SOURCE_DIR}/server/src)

if(NOT WIN32)
  qrpc_add_gtest(server_invoke_test SOURCES server/invoke_test.cpp
    LIBS qrpc_server qrpc_client_core qrpc_standin)
  qrpc_add_gtest(server_window_route_test SOURCES server/window_route_test.cpp LIBS qrpc_server qrpc_standin)
  target_include_directories(server_window_route_test PRIVATE ${PROJECT_SOURCE_DIR}/server/src)
  # Its own program: it replaces the global operator new.
  qrpc_add_gtest(server_invoke_oom_test
    SOURCES server/invoke_oom_test.cpp support/failing_alloc.cpp
    LIBS qrpc_server qrpc_protocol qrpc_standin)
endif()

if(WIN32)
  # The server that the test starts, built next to it.
  add_executable(server_test_server server/test_server.cpp)
  target_link_libraries(server_test_server PRIVATE qrpc_server)
  qrpc_add_gtest(server_window_test SOURCES server/window_server_test.cpp
    LIBS qrpc_server qrpc_protocol)
  target_compile_definitions(server_window_test PRIVATE
    QRPC_TEST_SERVER_NAME=L"$<TARGET_FILE_NAME:server_test_server>")
  add_dependencies(server_window_test server_test_server)
endif()

# Frames, the key stream, the section name and the invoke key.
qrpc_add_gtest(frame_test SOURCES protocol/frame_test.cpp LIBS qrpc_protocol)
qrpc_add_gtest(naming_test SOURCES protocol/naming_test.cpp LIBS qrpc_protocol)

# The TLV codec and MD5.
qrpc_add_gtest(tlv_test SOURCES codec/tlv_test.cpp LIBS qrpc_codec)
qrpc_add_gtest(md5_test SOURCES codec/md5_test.cpp LIBS qrpc_codec)

# Its own program: it replaces the global operator new.
qrpc_add_gtest(tlv_oom_test SOURCES codec/tlv_oom_test.cpp support/failing_alloc.cpp LIBS qrpc_codec)

# On the host, MD5 is also checked against OpenSSL's; under Wine against the
# known digests alone.
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  target_link_libraries(md5_test PRIVATE OpenSSL::Crypto)
  target_compile_definitions(md5_test PRIVATE QRPC_TEST_HAVE_OPENSSL)
endif()

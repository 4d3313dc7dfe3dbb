# Installed layout and CMake package, for Windows builds only; the release
# archive (cmake/package.cmake) is this layout:
#   bin/                     qrpc_client.dll, qrpc-call.exe, qrpc-demo-server.exe,
#                            qrpc_server.dll (the server helper's C functions)
#   include/                 qrpc_client.h, qrpc_client.hpp (the C++ wrapper),
#                            qrpc_server.h, qrpc_server_c.h
#   lib/                     the client's import libraries (MinGW build: both
#                            libqrpc_client.a and qrpc_client.lib), the server
#                            helper (libqrpc_server_cxx.a) and the static
#                            libraries it needs, qrpc_server.dll's import
#                            libraries (libqrpc_server.a, qrpc_server.lib)
#   lib/cmake/qrpc_client/   the package: find_package(qrpc_client) gives
#                            qrpc::client, qrpc::server and qrpc::server_c
#   lib/pkgconfig/           qrpc_client.pc and qrpc_server.pc (qrpc_server.dll)
#                            for pkg-config, with the prefix found from their
#                            own folder
#   examples/                the examples (docs/examples) with their CMakeLists.txt,
#                            which builds them against the archive
#   README.md (docs/archive/README.md), LICENSE, CHANGELOG.md,
#   THIRD-PARTY-NOTICES.txt (the toolchain's code in bin/), docs/protocol.md
# The installed static libraries hold this build's name prefix and key salt,
# so servers built against them agree with the installed client.
if(NOT WIN32)
  return()
endif()

include(CMakePackageConfigHelpers)

# The targets that ship; qrpc_shipped builds them, and nothing else. The
# archive (cmake/package.cmake) strips each binary of bin/ and keeps its debug
# information apart.
set(_qrpc_shipped_dlls qrpc_client qrpc_server_dll)
set(_qrpc_shipped_programs qrpc-call qrpc-demo-server)
# The static libraries go into their users' programs, whose stack protector,
# if any, is their own: they ship as copies built without the protector that
# the binaries of this tree have, under the same file names.
include(${CMAKE_CURRENT_LIST_DIR}/library_copy.cmake)
set(_qrpc_shipped_static_libraries "")
foreach(library IN ITEMS qrpc_server qrpc_protocol qrpc_codec)
  qrpc_library_copy(${library}_shipped ${library} OPTIONS -fno-stack-protector)
  set_target_properties(${library}_shipped PROPERTIES OUTPUT_NAME $<TARGET_FILE_BASE_NAME:${library}>)
  list(APPEND _qrpc_shipped_static_libraries ${library}_shipped)
endforeach()
# The MinGW import libraries, which the archive makes deterministic as it does
# the static libraries.
set(_qrpc_shipped_mingw_import_libraries libqrpc_client.a libqrpc_server.a)
add_custom_target(qrpc_shipped)
add_dependencies(qrpc_shipped qrpc_client_import_libs qrpc_server_import_libs ${_qrpc_shipped_dlls}
                 ${_qrpc_shipped_programs} ${_qrpc_shipped_static_libraries})
# Each shipped binary's link map beside it, from which tests/release reads the
# toolchain's code that THIRD-PARTY-NOTICES.txt must cover.
foreach(target IN LISTS _qrpc_shipped_dlls _qrpc_shipped_programs)
  target_link_options(${target} PRIVATE "-Wl,-Map=$<TARGET_FILE:${target}>.map")
endforeach()

# A DLL alone: the linker's import library of each is not the one that ships.
foreach(dll IN LISTS _qrpc_shipped_dlls)
  install(FILES $<TARGET_FILE:${dll}> DESTINATION bin)
endforeach()
install(TARGETS ${_qrpc_shipped_programs} RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/include/qrpc_client.h
              ${PROJECT_SOURCE_DIR}/include/qrpc_client.hpp
              ${PROJECT_SOURCE_DIR}/server/include/qrpc_server.h
        DESTINATION include)
install(TARGETS ${_qrpc_shipped_static_libraries} ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/server/include/qrpc_server_c.h DESTINATION include)
# The import libraries of the two DLLs, made in lib/ by cmake/import_libs.cmake
# and server/c/dll.cmake, not the linker's own.
set(_qrpc_import_libraries ${_qrpc_shipped_mingw_import_libraries} qrpc_client.lib qrpc_server.lib)
list(TRANSFORM _qrpc_import_libraries PREPEND ${CMAKE_BINARY_DIR}/lib/)
install(FILES ${_qrpc_import_libraries} DESTINATION lib)

set(_qrpc_package_dir ${CMAKE_BINARY_DIR}/package)
# configure_file fills the variables, file(GENERATE) the library file names.
configure_file(${CMAKE_CURRENT_LIST_DIR}/qrpc_clientConfig.cmake.in
               ${_qrpc_package_dir}/qrpc_clientConfig.cmake.genex @ONLY)
file(GENERATE OUTPUT ${_qrpc_package_dir}/qrpc_clientConfig.cmake
     INPUT ${_qrpc_package_dir}/qrpc_clientConfig.cmake.genex)
write_basic_package_version_file(${_qrpc_package_dir}/qrpc_clientConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${_qrpc_package_dir}/qrpc_clientConfig.cmake
              ${_qrpc_package_dir}/qrpc_clientConfigVersion.cmake
        DESTINATION lib/cmake/qrpc_client)
foreach(module IN ITEMS qrpc_client qrpc_server)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${_qrpc_package_dir}/${module}.pc @ONLY)
  install(FILES ${_qrpc_package_dir}/${module}.pc DESTINATION lib/pkgconfig)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/docs/archive/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
        DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/examples/ DESTINATION examples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/protocol.md DESTINATION docs)

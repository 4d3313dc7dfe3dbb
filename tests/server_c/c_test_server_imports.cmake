# The import libraries of the system functions that c_test_server.c calls, for
# the server in the MSVC ABI, which links no SDK: a kernel32.lib and a
# user32.lib in the short import format, as the SDK's, made by llvm-dlltool -k
# (each function by the undecorated name that the system DLL exports; on i686
# its symbol carries its stdcall size).

# Writes the libraries' .def files into dir for the pointer size of
# CMAKE_SIZEOF_VOID_P and sets libs_var to the libraries' paths in dir and
# commands_var to the COMMAND arguments of add_custom_command that make them
# with llvm-dlltool dlltool.
function(qrpc_c_test_server_imports dir dlltool libs_var commands_var)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  set(libs "")
  set(commands "")
  foreach(dll IN ITEMS kernel32 user32)
    if(dll STREQUAL kernel32)
      set(functions GetCommandLineW@0 Sleep@4 ExitProcess@4 GetModuleHandleW@4 GetStdHandle@4
                    WriteFile@20)
    else()
      set(functions RegisterClassExW@4 CreateWindowExW@48 DestroyWindow@4 DefWindowProcW@16
                    GetMessageW@16 DispatchMessageW@4 PostQuitMessage@4)
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      list(TRANSFORM functions REPLACE "@[0-9]+$" "")
    endif()
    list(JOIN functions "\n  " exports)
    file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n  ${exports}\n")
    list(APPEND libs ${dir}/${dll}.lib)
    list(APPEND commands
      COMMAND ${dlltool} -m ${machine} -k -d ${dir}/${dll}.def -l ${dir}/${dll}.lib)
  endforeach()
  set(${libs_var} ${libs} PARENT_SCOPE)
  set(${commands_var} ${commands} PARENT_SCOPE)
endfunction()

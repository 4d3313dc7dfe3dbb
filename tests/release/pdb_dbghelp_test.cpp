// Loads qrpc_client.dll from this program's folder, with its PDB beside it,
// into dbghelp, the library that Windows debuggers read symbols with, and
// exits 0 only when dbghelp took the symbols from the PDB and places the
// public symbol of qiv_rpc_invoke where GetProcAddress finds its export.
// dbghelp.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <dbghelp.h>
// clang-format on

#include <cstdio>
#include <string>

#include "win32/owners.h"

namespace {

// A loaded DLL, freed with FreeLibrary.
struct module_traits {
  using pointer = HMODULE;
  static void close(pointer module) noexcept { FreeLibrary(module); }
};

// A process's symbol session of dbghelp, ended with SymCleanup.
struct symbols_traits {
  using pointer = HANDLE;
  static void close(pointer process) noexcept { SymCleanup(process); }
};

#ifdef _WIN64
const char* const export_name = "?qiv_rpc_invoke@@YAPEAXPEAXI@Z";
const char* const public_symbol = "_Z14qiv_rpc_invokePvj";
#else
const char* const export_name = "?qiv_rpc_invoke@@YAPAXPAXI@Z";
const char* const public_symbol = "__Z14qiv_rpc_invokePvj";
#endif
const DWORD max_symbol_name = 256;

// Returns the folder of this program, without a trailing backslash.
std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, &path[0], MAX_PATH);
  path.resize(length);
  return path.substr(0, path.find_last_of(L'\\'));
}

// Prints what failed with the last error; returns 1.
int failed(const char* what) {
  std::fprintf(stderr, "pdb_dbghelp_test: %s failed (%lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main() {
  const std::wstring folder = program_folder();
  const std::wstring dll = folder + L"\\qrpc_client.dll";
  const qrpc::unique_resource<module_traits> module(LoadLibraryW(dll.c_str()));
  if (!module) return failed("LoadLibraryW");
  const FARPROC exported = GetProcAddress(module.get(), export_name);
  if (exported == nullptr) return failed("GetProcAddress");

  const HANDLE process = GetCurrentProcess();
  SymSetOptions(SYMOPT_UNDNAME);
  if (!SymInitializeW(process, folder.c_str(), FALSE)) return failed("SymInitializeW");
  const qrpc::unique_resource<symbols_traits> session(process);
  const DWORD64 base = reinterpret_cast<ULONG_PTR>(module.get());
  if (SymLoadModuleExW(process, nullptr, dll.c_str(), nullptr, base, 0, nullptr, 0) != base) {
    return failed("SymLoadModuleExW");
  }
  IMAGEHLP_MODULEW64 info{};
  info.SizeOfStruct = sizeof info;
  if (!SymGetModuleInfoW64(process, base, &info)) return failed("SymGetModuleInfoW64");
  if (info.SymType != SymPdb) {
    std::fprintf(stderr, "pdb_dbghelp_test: the symbols are of type %d, not from the PDB\n",
                 static_cast<int>(info.SymType));
    return 1;
  }
  char storage[sizeof(SYMBOL_INFO) + max_symbol_name] = {};
  SYMBOL_INFO* const symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = max_symbol_name;
  if (!SymFromName(process, public_symbol, symbol)) return failed("SymFromName");
  const DWORD64 address = reinterpret_cast<ULONG_PTR>(exported);
  if (symbol->Address != address) {
    std::fprintf(stderr, "pdb_dbghelp_test: %s is at %#llx, the export at %#llx\n", public_symbol,
                 static_cast<unsigned long long>(symbol->Address),
                 static_cast<unsigned long long>(address));
    return 1;
  }
  std::printf("pdb_dbghelp_test: %s from %ls at the export's address\n", public_symbol,
              info.LoadedPdbName);
  return 0;
}

// Stand-ins for the functions that a module imports, for the Windows tests
// that make a system call fail or record what it was given: the slot of the
// module's import table through which it calls a function, pointed elsewhere
// while a patched_import lives.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace qrpc_test {

// Returns the slot of module's import table through which it calls function
// of dll; null when it imports no such function.
inline void** import_slot(HMODULE module, const char* dll, const char* function) {
  auto* const base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* const slots = reinterpret_cast<void**>(base + d->FirstThunk);
    for (std::size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      const auto* named =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0) return &slots[i];
    }
  }
  return nullptr;
}

// Stands replacement in for a function that a module imports, while it
// lives: the calls of the module's own code, the libraries linked into it
// included, reach it. Neither copied nor moved.
class patched_import {
 public:
  patched_import(HMODULE module, const char* dll, const char* function, void* replacement)
      : slot_(module != nullptr ? import_slot(module, dll, function) : nullptr) {
    if (slot_ == nullptr) return;
    original_ = *slot_;
    write(replacement);
  }
  ~patched_import() {
    if (slot_ != nullptr) write(original_);
  }
  patched_import(const patched_import&) = delete;
  patched_import& operator=(const patched_import&) = delete;

  // The function that the calls reached before; null when the module does
  // not import the function.
  void* original() const { return original_; }

 private:
  void write(void* target) {
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
    *slot_ = target;
    VirtualProtect(slot_, sizeof *slot_, protection, &protection);
  }

  void** slot_;
  void* original_ = nullptr;
};

}  // namespace qrpc_test

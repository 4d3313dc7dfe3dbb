# The PDB of a shipped binary, <base>.pdb beside it, which the debug archive
# ships for the Windows debuggers: the linker's public symbols, sections and
# modules (GCC writes its line tables as DWARF alone, which stays in the
# binary for gdb).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Links the Windows binary `target` with its PDB beside it. The linker
# records the PDB's file name alone in the binary; pdb_finish.py then gives
# both files a GUID made from the binary's bytes instead of the linker's
# random one, and names the tree's files in the PDB relative to the tree.
function(qrpc_add_pdb target)
  set(pdb $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb)
  target_link_options(${target} PRIVATE "-Wl,--pdb=${pdb}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/pdb_finish.py $<TARGET_FILE:${target}>
            ${pdb} ${CMAKE_BINARY_DIR}
    VERBATIM)
endfunction()

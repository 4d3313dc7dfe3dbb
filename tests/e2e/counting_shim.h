// A stand-in for the import library of qrpc_client.dll that counts: it defines
// the 13 functions of qrpc_client.h under their own names, forwards each to
// the DLL beside the program (bound by its exported names) and keeps the set
// of live contexts and results, so that a test sees what its code allocated,
// freed and used. Its calls may come from several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace counting_shim {

// The number of contexts, and of results, allocated and not yet freed.
std::size_t live_contexts();
std::size_t live_results();

// Returns, and forgets, each call since the last time that was given a
// handle that is not live (never allocated, freed already, or null where the
// function needs one), one line each. Such a call is not forwarded: it
// returns what the DLL returns for a null handle.
std::vector<std::string> take_misuses();

// Makes the next qiv_rpc_alloc_context, or the next qiv_rpc_invoke, return
// null without calling the DLL, as the DLL does when memory is exhausted.
void fail_next_alloc_context();
void fail_next_invoke();

}  // namespace counting_shim

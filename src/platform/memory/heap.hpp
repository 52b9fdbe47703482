#pragma once
// The heap's unused memory given back to the system. The C library keeps
// what the program frees for later use (each thread's arena apart), so a
// burst of start-up work (reading and checking a large library on several
// threads) would stay resident for the life of the program.

namespace ks_platform::memory {

// Keeps the C library from raising its thresholds as large blocks are freed
// (after which blocks of several megabytes come from the arenas, and what is
// freed at their top stays resident): large blocks are always mapped apart
// and the arenas give back what they free at their top. Call it first thing
// in main, before any thread starts.
void keep_heap_lean();

// Returns the free pages of every arena to the system. Takes each arena's
// lock in turn: call it from a worker, not from the UI or an audio thread.
void give_back_free_memory();

}  // namespace ks_platform::memory

// What the compilers do differently, for the code whose speed or build depends on it.
#pragma once

// The pickle walks fold each opcode's row into straight code: the step of every one of the 256
// cases forced inline, and the loop flattened. g++ does that in seconds and runs the walks
// about twice as fast for it; clang (also behind the sanitizers and on macOS) spends many
// minutes on the same forcing, so there the inlining is left to its own judgement.
#if defined(__clang__)
#define JOT_FOLD_INLINE
#define JOT_FLATTEN
#else
#define JOT_FOLD_INLINE [[gnu::always_inline]]
#define JOT_FLATTEN [[gnu::flatten]]
#endif

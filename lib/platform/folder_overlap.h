// How an output directory lies relative to an input directory, decided by the identities the
// file system gives the directories, so that no spelling hides an overlap: links, "..", a name
// in other case on a file system that ignores case, a second mount of the same tree.
#pragma once

#include <string>

namespace jot {

enum class FolderOverlap {
  kSeparate,  // neither holds the other
  kSame,      // one directory under two names
  kInside,    // the output lies within the input (also when it is still to be created there)
  kContains,  // the input lies within the output
};

// `input` must exist; `output` may not exist yet. Raises "Cannot open file" when the place of
// either cannot be determined.
FolderOverlap OverlapOf(const std::string& output, const std::string& input);

}  // namespace jot

/*
 * Compares two ancestry chains, each running from the nearest existing directory up to the root;
 * one path lies within another when the other's first identity appears in its chain.
 */
#include "folder_overlap.h"

#include <algorithm>

#include "platform.h"

namespace jot {

FolderOverlap OverlapOf(const std::string& output, const std::string& input) {
  const platform::DirectoryAncestry in = platform::AncestryOf(input);
  const platform::DirectoryAncestry out = platform::AncestryOf(output);
  const platform::DirectoryId& inputId = in.chain.front();
  const platform::DirectoryId& outputPlace = out.chain.front();
  if (out.missingNames == 0 && outputPlace == inputId) {
    return FolderOverlap::kSame;
  }
  // The search includes the front: for output "in/new" not yet created, the front is the input
  // itself with missingNames 1, hence inside.
  if (std::find(out.chain.begin(), out.chain.end(), inputId) != out.chain.end()) {
    return FolderOverlap::kInside;
  }
  // A directory still to be created holds nothing yet.
  if (out.missingNames == 0 &&
      std::find(in.chain.begin() + 1, in.chain.end(), outputPlace) != in.chain.end()) {
    return FolderOverlap::kContains;
  }
  return FolderOverlap::kSeparate;
}

}  // namespace jot

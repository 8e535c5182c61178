// The words a reading gives a string's uses, named from the walk's graph afterwards: its
// contexts (where each use stands, as a path from the nearest object) and its places (the role
// a use plays, with list positions and the keys of plain dictionaries folded together).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pickle_graph.h"
#include "pickle_reader.h"

namespace jot {

// Paths are cut to their last steps beyond this depth; the lists around a use are looked for no
// further up.
inline constexpr int kPathSteps = 24;

// Appends the text cut to `limit` characters, on one line and always UTF-8 (see
// AppendShownText).
void AppendShown(std::string& out, std::string_view text, size_t limit);

// Where every string lies, from the start of its text and the length field before it.
void FillOffsets(const uint8_t* data, const std::vector<int32_t>& starts, PickleReading& reading);

// Everything a reading tells of its strings beyond where they lie, named from the graph: their
// uses, classes and places, and with `withContexts` their contexts, previous texts and speakers.
void DescribeStrings(const uint8_t* data, int32_t size, const PickleGraph& graph, bool withContexts,
                     PickleReading& reading);

}  // namespace jot

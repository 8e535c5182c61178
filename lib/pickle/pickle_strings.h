// What a reading tells of each string, from the walk's graph: where it lies, how often and where
// it is used, its classes and places, and with the contexts its previous text and speaker.
#pragma once

#include <cstdint>
#include <vector>

#include "pickle_graph.h"
#include "pickle_reader.h"

namespace jot {

// Where every string lies, from the start of its text and the length field before it.
void FillOffsets(const uint8_t* data, const std::vector<int32_t>& starts, PickleReading& reading);

// Everything a reading tells of its strings beyond where they lie, named from the graph: their
// uses, classes and places, and with `withContexts` their previous texts and speakers and the
// contexts of the strings that `choose` (null or empty: every string) picks, on up to `threads`
// threads.
void DescribeStrings(const uint8_t* data, int32_t size, const PickleGraph& graph, bool withContexts,
                     const ContextChoice* choose, int threads, PickleReading& reading);

}  // namespace jot

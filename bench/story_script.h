// Generates a binary part shaped like the bundled example script, scaled up: a dictionary with
// the characters and a long list of labels, each a dictionary of its name and its statements,
// which are tuples ("scene", image, {...}), ("say", who, line, {"line": n, "interact": True}),
// ("menu", prompt, [choices]), ("play", ...) and ("jump", target). The pickle is written the way
// Python's pickle writes it with protocol 2: every string, tuple, list and dictionary memoised,
// names met again fetched from the memo, items and pairs in batches of 1000. Every line of
// dialogue and every caption is a text of its own, as in a real game.
#pragma once

#include <cstdint>
#include <vector>

namespace jot::bench {

// About `contentSize` bytes (a little more: the last label and the closing opcodes), the same
// for the same size and seed.
std::vector<uint8_t> GenerateStoryScript(int64_t contentSize, uint64_t seed = 1);

}  // namespace jot::bench

// Generates large, realistic binary parts for the benchmarks: a pickle-like serialised script of
// dialogue nodes, in which string records of dialogue-length UTF-8 text stand between the small
// opcodes, memo references and integers that such a script holds (about a third of the bytes are
// text).
//
// Outside the string records no byte is 0x58, so the scan finds exactly the records generated,
// and the text part generated beside the binary part is the one jotsplit must write for it. No
// text ends in CR or LF or holds an LF followed by "<", so that text part packs back into the
// same binary part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jot::bench {

struct GeneratedScript {
  std::vector<uint8_t> binary;    // the binary part
  std::vector<uint8_t> textPart;  // the text part jotsplit writes for it
  int64_t stringRecords = 0;
  int64_t textBytes = 0;
};

// A binary part of exactly `contentSize` bytes, the same for the same size and seed.
GeneratedScript GenerateScript(int64_t contentSize, uint64_t seed = 1);

// The compressed script of a binary part, as jotpack writes it: one zlib stream, default level,
// window bits 15, memory level 8, default strategy.
std::vector<uint8_t> CompressContent(const std::vector<uint8_t>& content);

// Writes the bytes to the file, replacing it; says on standard error what failed and gives
// false when it cannot be created or written whole.
bool WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace jot::bench

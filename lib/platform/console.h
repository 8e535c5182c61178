// Console output: every message is the bytes of its text followed by CR LF on standard output,
// with no character-set conversion.
#pragma once

#include <string_view>

namespace jot {

// Writes the text and CR LF.
void PrintLine(std::string_view text);

// Writes the text without a line end and flushes it, so that it shows before a long step.
void PrintPartialLine(std::string_view text);

// The text that jotsplit, jotpack and jotcheck print when called without a name and without the
// default file: the banner, an empty line, how to call the program, an empty line and "No
// parameters specified!".
void PrintNoParametersUsage(std::string_view banner, std::string_view call);

// Writes all pending standard output.
void FlushOutput();

}  // namespace jot

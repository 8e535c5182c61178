// Checking an edited text part against its binary part before it is packed: everything that
// would make jotpack fail, splice a text where no string is, or do what the translator did not
// mean, each with the line of the text part where it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "markup_check.h"

namespace jot {

struct Finding {
  int32_t line;  // counts from 1; the byte order mark is no line of its own
  Severity severity;
  std::string message;
};

struct CheckResult {
  int32_t records = 0;  // records the reading gives, each with offsets that convert
  int32_t edited = 0;   // records whose text jotpack would write in place of its string
  int32_t errors = 0;
  int32_t warnings = 0;
  std::vector<Finding> findings;  // in the order of their lines
  // Whether the binary part reads as a pickle, so that its strings are told from other data;
  // when it does not, why (a message such as "at offset 0000012A, BINGET: ...").
  bool readAsPickle = false;
  std::string pickleFailure;
};

// Reads `textPart` from offset 0 with the packer's own reading, record by record, and checks
// every record against `binary`, whose bytes and cursor it does not change. Never raises for
// anything the text part holds; only exhausted memory ends it.
CheckResult CheckTextPart(const ByteBuffer& binary, ByteBuffer& textPart, ByteBuffer& textBuffer);

// "NAME:LINE: error: MESSAGE" or "NAME:LINE: warning: MESSAGE".
std::string FormatFinding(std::string_view name, const Finding& finding);

// "NAME: note: the binary part does not read as a pickle (REASON): ..." when it does not, for
// the binary part's NAME; "" when it does.
std::string FormatPickleNote(std::string_view name, const CheckResult& result);

// "NAME: 12 records, 3 edited, 1 error, 0 warnings".
std::string FormatSummary(std::string_view name, const CheckResult& result);

}  // namespace jot

// Arbitrary bytes as code with string literals, laid out as one byte choosing a literal, two
// bytes giving a value's length (little-endian, cut to what is there), the value, then the code.
// The finder never fails and keeps every literal inside the code, in order and apart; rewriting
// a literal with its own value is refused only for a raw literal and otherwise reads back as the
// same literals; rewriting the chosen one with the value is refused (only for a raw literal or a
// value that is no UTF-8) or reads back as that value, every other literal as it was.
#include <string>
#include <string_view>
#include <vector>

#include "code_literals.h"
#include "fuzz_support.h"
#include "utf8.h"

namespace {

using jot::CodeLiteral;
using jot::CodeScan;

// Two scans that must agree but for the literal at `changed` (whose value is `value`) and the
// offsets after it, which move by `shift`.
void CheckSameBut(const CodeScan& before, const CodeScan& after, size_t changed,
                  std::string_view value, int64_t shift) {
  jot::fuzz::Check(after.literals.size() == before.literals.size(), "as many literals again");
  jot::fuzz::Check(after.complete == before.complete, "the scan ends the same way");
  for (size_t i = 0; i < before.literals.size(); ++i) {
    const CodeLiteral& a = before.literals[i];
    const CodeLiteral& b = after.literals[i];
    int64_t startShift = i > changed ? shift : 0;
    int64_t endShift = i >= changed ? shift : 0;
    jot::fuzz::Check(static_cast<int64_t>(b.start) == static_cast<int64_t>(a.start) + startShift &&
                         static_cast<int64_t>(b.end) == static_cast<int64_t>(a.end) + endShift,
                     "the literals stand where they stood");
    jot::fuzz::Check(b.prefix == a.prefix && b.quote == a.quote && b.pieces == a.pieces &&
                         b.callee == a.callee && b.argument == a.argument &&
                         b.keyword == a.keyword && b.marked == a.marked,
                     "the literals keep their quotes and calls");
    if (i == changed) {
      jot::fuzz::Check(b.decoded && b.value == value, "the rewritten literal reads as its value");
    } else {
      jot::fuzz::Check(b.decoded == a.decoded && b.value == a.value,
                       "the other literals keep their values");
    }
  }
}

// Rewrites literal `index` of `code` with `value`; false when refused.
bool RewriteAndCheck(std::string_view code, const CodeScan& scan, size_t index,
                     std::string_view value) {
  const CodeLiteral& literal = scan.literals[index];
  jot::CodeRewrite result = jot::ReplaceCodeLiterals(code, {{&literal, value}});
  if (!result.ok) {
    jot::fuzz::Check(result.refusals.size() == 1 && !result.refusals[0].reason.empty(),
                     "a refusal gives its reason");
    jot::fuzz::Check(!literal.Rewritable() || literal.Raw() || !jot::IsValidUtf8(value),
                     "only a raw literal refuses a UTF-8 value");
    return false;
  }
  jot::fuzz::Check(literal.Rewritable(), "a joined literal is never rewritten");
  std::string_view kept = result.code;
  jot::fuzz::Check(
      kept.substr(0, literal.start) == code.substr(0, literal.start) &&
          kept.size() >= code.size() - literal.end &&
          kept.substr(kept.size() - (code.size() - literal.end)) == code.substr(literal.end),
      "every byte around the literal is kept");
  CheckSameBut(scan, jot::FindCodeLiterals(result.code), index, value,
               static_cast<int64_t>(result.code.size()) - static_cast<int64_t>(code.size()));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 3) {
    return 0;
  }
  size_t chosen = static_cast<uint8_t>(input[0]);
  size_t valueSize = static_cast<uint8_t>(input[1]) | (static_cast<uint8_t>(input[2]) << 8);
  input.remove_prefix(3);
  valueSize = valueSize < input.size() ? valueSize : input.size();
  std::string_view value = input.substr(0, valueSize);
  std::string_view code = input.substr(valueSize);

  CodeScan scan = jot::FindCodeLiterals(code);
  size_t previousEnd = 0;
  for (const CodeLiteral& literal : scan.literals) {
    jot::fuzz::Check(
        previousEnd <= literal.start && literal.start < literal.end && literal.end <= code.size(),
        "the literals lie inside the code, in order and apart");
    jot::fuzz::Check(literal.pieces >= 1 && (literal.decoded || literal.value.empty()),
                     "a literal is whole");
    jot::fuzz::Check(!literal.decoded || jot::IsValidUtf8(literal.value), "values are UTF-8");
    previousEnd = literal.end;
  }
  jot::fuzz::Check(scan.complete || scan.stoppedAt >= previousEnd, "the scan stops after them");

  // Each literal's own value (a few of them: the check scans the code again each time).
  for (size_t i = 0; i < scan.literals.size() && i < 8; ++i) {
    const CodeLiteral& literal = scan.literals[i];
    if (literal.decoded && literal.Rewritable()) {
      bool written = RewriteAndCheck(code, scan, i, literal.value);
      jot::fuzz::Check(written || literal.Raw(), "a literal takes its own value back");
    }
  }
  if (!scan.literals.empty()) {
    RewriteAndCheck(code, scan, chosen % scan.literals.size(), value);
  }
  return 0;
}

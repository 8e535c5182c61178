// Test program: the string literals of code files, and code files with one literal rewritten, as
// JSON lines, for the end-to-end test that compares them with Python's own reading of the code.
//
//   code_literals_tool find CODE...
//     {"complete":true,"stoppedAt":0,"problem":"","literals":[{"start":4,"end":10,"prefix":"r",
//      "quote":"'''","decoded":true,"value":"...","undecodable":"","pieces":1,"callee":"a.b",
//      "argument":0,"keyword":"","marked":false}]}
//   code_literals_tool rewrite CODE VALUE INDEX [CODE VALUE INDEX...]
//     {"ok":true,"code":"..."}  or  {"ok":false,"refusal":"..."}
//   (INDEX: the literal's position in the list `find` gives; VALUE: a file holding the new value)
//
// Exit status 0, 2 when a file cannot be read or the arguments are wrong.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "code_literals.h"
#include "tool_output.h"

namespace {

using jot_test_tools::AppendJsonString;
using jot_test_tools::ReadFile;

const char* QuoteText(jot::CodeQuote quote) {
  switch (quote) {
    case jot::CodeQuote::kSingle:
      return "'";
    case jot::CodeQuote::kDouble:
      return "\"";
    case jot::CodeQuote::kTripleSingle:
      return "'''";
    case jot::CodeQuote::kTripleDouble:
      return "\"\"\"";
  }
  return "";
}

std::string Describe(const jot::CodeScan& scan) {
  std::string out = std::string("{\"complete\":") + (scan.complete ? "true" : "false") +
                    ",\"stoppedAt\":" + std::to_string(scan.stoppedAt) + ",\"problem\":";
  AppendJsonString(out, scan.problem);
  out += ",\"literals\":[";
  for (size_t i = 0; i < scan.literals.size(); ++i) {
    const jot::CodeLiteral& literal = scan.literals[i];
    out += i == 0 ? "{" : ",{";
    out += "\"start\":" + std::to_string(literal.start) +
           ",\"end\":" + std::to_string(literal.end) + ",\"prefix\":";
    AppendJsonString(out, literal.prefix);
    out += ",\"quote\":";
    AppendJsonString(out, QuoteText(literal.quote));
    out += std::string(",\"decoded\":") + (literal.decoded ? "true" : "false") + ",\"value\":";
    AppendJsonString(out, literal.value);
    out += ",\"undecodable\":";
    AppendJsonString(out, literal.undecodable);
    out += ",\"pieces\":" + std::to_string(literal.pieces) + ",\"callee\":";
    AppendJsonString(out, literal.callee);
    out += ",\"argument\":" + std::to_string(literal.argument) + ",\"keyword\":";
    AppendJsonString(out, literal.keyword);
    out += std::string(",\"marked\":") + (literal.marked ? "true" : "false") + "}";
  }
  out += "]}";
  return out;
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "find") {
    for (int i = 2; i < argc; ++i) {
      std::string code;
      if (!ReadFile(argv[i], code)) {
        return 2;
      }
      Print(Describe(jot::FindCodeLiterals(code)));
    }
    return 0;
  }
  if (mode == "rewrite" && (argc - 2) % 3 == 0) {
    for (int i = 2; i + 2 < argc; i += 3) {
      std::string code;
      std::string value;
      if (!ReadFile(argv[i], code) || !ReadFile(argv[i + 1], value)) {
        return 2;
      }
      jot::CodeScan scan = jot::FindCodeLiterals(code);
      size_t index = std::strtoul(argv[i + 2], nullptr, 10);
      if (index >= scan.literals.size()) {
        std::fprintf(stderr, "no literal %s in %s\n", argv[i + 2], argv[i]);
        return 2;
      }
      jot::CodeRewrite result = jot::ReplaceCodeLiterals(code, {{&scan.literals[index], value}});
      std::string line = std::string("{\"ok\":") + (result.ok ? "true" : "false");
      if (result.ok) {
        line += ",\"code\":";
        AppendJsonString(line, result.code);
      } else {
        line += ",\"refusal\":";
        AppendJsonString(line, result.refusals.empty() ? "" : result.refusals[0].reason);
      }
      Print(line + "}");
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: code_literals_tool find CODE...\n"
               "       code_literals_tool rewrite CODE VALUE INDEX [CODE VALUE INDEX...]\n");
  return 2;
}

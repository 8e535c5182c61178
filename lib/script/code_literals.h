// The string literals inside a string of Python-like code (a screen's code, a character's
// definition, a condition), found and rewritten without running or parsing the code as a whole:
// a lexer that knows Python's strings, comments and brackets, and just enough of calls to say
// which callable a literal is an argument of.
//
// How the export and the import use it:
//
//   CodeScan scan = FindCodeLiterals(code);
//   for (const CodeLiteral& literal : scan.literals)
//     if (literal.decoded && literal.Rewritable()) ... offer literal.value, placed by
//         literal.callee / literal.argument / literal.keyword (literal.marked for _() and __());
//
//   on import, with the same code and the literals of the same scan:
//   CodeRewrite result = ReplaceCodeLiterals(code, {{&scan.literals[3], translation}, ...});
//   result.ok ? result.code : result.refusals (each names its replacement and the reason)
//
// Every other byte of the code stays as it was. Memory and time are linear in the code's length;
// nothing here reads outside the text or throws on any input (std::bad_alloc aside).
//
// Decisions:
// - Listed: literals of type str, without prefix or with r, R, u, U. Bytes (b, B, br, rb in any
//   case) and f-strings (f, rf, fr in any case), with everything inside them, are lexed past
//   (an f-string's replacement fields are code with strings and brackets of their own, quotes of
//   the f-string's kind included) and not listed; so is a string with any other run of prefix
//   letters (ur, as older code writes it).
// - Implicit concatenation ("a" "b", or pieces on lines inside brackets): the group is one
//   CodeLiteral spanning from the first piece's start to the last piece's end, with the first
//   piece's prefix and quotes, the joined value and `pieces` > 1. It cannot be rewritten (its
//   pieces may have different quotes, with comments and line breaks between them). A group with
//   an f-string or bytes piece is not listed.
// - Decoding follows Python 3: \<line break> joins lines; \\ \' \" \a \b \f \n \r \t \v;
//   \ooo (up to three octal digits), \xhh, \uXXXX, \UXXXXXXXX; any other backslash stays as it
//   is with the character after it. \N{name} is not decoded (no table of Unicode names here):
//   such a literal has decoded == false, and so does one with a malformed \x, \u or \U, a code
//   point past U+10FFFF or a surrogate, or bytes that are not UTF-8. Line breaks written in the
//   code (CR LF, CR) read as LF, as Python reads them.
// - Call position: a literal that is a whole argument of a call, `name(...)`, `a.b.c(...)`
//   (dotted names kept whole, with no blanks), gets the callee's name and either its positional
//   index (the count of positional arguments before it, `*rest` included) or its keyword; in
//   parentheses, `f(("a"))`, it still is the whole argument. A literal anywhere else (in a
//   list, a tuple, an operator, a subscript, a parameter's default after `def`, a class's
//   bases, the call of a call's result, of a subscript or of a name in parentheses) has an
//   empty callee and argument -1.
// - Malformed code: an unterminated literal ends the scan there (complete == false, with the
//   offset and the reason); the literals found before it are kept. Unbalanced brackets are
//   tolerated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jot {

enum class CodeQuote { kSingle, kDouble, kTripleSingle, kTripleDouble };

struct CodeLiteral {
  size_t start = 0;    // the token's first byte in the code, its prefix included
  size_t end = 0;      // one past its closing quote (of the last piece for a group)
  std::string prefix;  // as written: "", "r", "R", "u" or "U"
  CodeQuote quote = CodeQuote::kDouble;
  bool decoded = false;  // false: `value` is empty and `undecodable` says why
  std::string value;     // the decoded value, UTF-8
  std::string undecodable;
  int pieces = 1;       // more than 1: an implicit concatenation of that many literals
  std::string callee;   // the callable it is a direct argument of ("" for none)
  int argument = -1;    // its positional index in that call, -1 for a keyword or no call
  std::string keyword;  // its keyword in that call, "" for a positional argument
  bool marked = false;  // the callee is `_` or `__`

  bool Raw() const { return prefix == "r" || prefix == "R"; }
  bool Triple() const {
    return quote == CodeQuote::kTripleSingle || quote == CodeQuote::kTripleDouble;
  }
  char QuoteChar() const {
    return quote == CodeQuote::kSingle || quote == CodeQuote::kTripleSingle ? '\'' : '"';
  }
  bool Rewritable() const { return pieces == 1; }
};

struct CodeScan {
  std::vector<CodeLiteral> literals;  // in the order of the code
  bool complete = true;               // false: the scan stopped at `stoppedAt`
  size_t stoppedAt = 0;
  std::string problem;  // why it stopped, e.g. "an unterminated string"
};

CodeScan FindCodeLiterals(std::string_view code);

// The token that replaces `literal` so that it reads as `value`: the same prefix and quotes,
// with backslashes, that quote, line breaks and control characters escaped where the literal
// needs it (a triple-quoted literal keeps line breaks as they are); non-ASCII as UTF-8.
struct LiteralToken {
  bool ok = false;
  std::string token;    // when ok
  std::string refusal;  // when not: why, in a translator's words
};

LiteralToken RewriteLiteral(const CodeLiteral& literal, std::string_view value);

struct LiteralReplacement {
  const CodeLiteral* literal;  // from FindCodeLiterals over the same code
  std::string_view value;
};

struct CodeRewrite {
  struct Refusal {
    size_t index;  // into the replacements given
    std::string reason;
  };
  bool ok = false;
  std::string code;  // when ok: the code with every replacement made
  std::vector<Refusal> refusals;
};

// Makes every replacement at once (offsets are those of `code`, in any order). Refused whole
// when any replacement is refused, when a literal does not lie within the code, or when two
// overlap (the same literal twice included); the refusals name every replacement at fault.
CodeRewrite ReplaceCodeLiterals(std::string_view code,
                                const std::vector<LiteralReplacement>& replacements);

}  // namespace jot

/*
 * Lexes Python-like code far enough to list its plain string literals, decodes them, says which
 * call argument they are, and writes new values back into the same bytes. Scanner::Run walks the
 * text once; adjacent strings wait in group_ until another token or a line break outside brackets
 * makes Flush turn them into one literal. Token then feeds a stack of open brackets, and a literal
 * learns its callee only when a comma or closing parenthesis ends its argument. Rewriting goes the
 * other way: a value is escaped or refused under the literal's own prefix and quotes, then lexed
 * again as proof. Replacement collects the refusals first and splices nothing unless there are
 * none.
 */
#include "code_literals.h"

#include <algorithm>
#include <cstdint>

#include "ascii.h"
#include "hex_digit.h"
#include "utf8.h"

namespace jot {
namespace {

// Bytes from 0x80 up count as letters, so a non-ASCII name stays one token without its UTF-8 being
// decoded.
bool IsIdentifierStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool IsIdentifierChar(unsigned char c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Words that cannot be called, though a parenthesis may follow them: in `return ("a")` or `x in
// ("a", "b")` the bracket is no call. Token uses this to refuse them as a callee.
bool IsPythonKeyword(std::string_view word) {
  static constexpr std::string_view kKeywords[] = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
}

// Only kStr reaches the results. kFormat needs SkipFormatBody to find its end; the other three
// share SkipBody.
enum class StringKind { kStr, kBytes, kFormat, kOther };

// What a string's prefix makes of it. False for a word Python reads as a name before a string.
bool ClassifyPrefix(std::string_view word, StringKind& kind, bool& raw) {
  const std::string lower = AsciiLowerCase(word);
  raw = lower.find('r') != std::string::npos;
  if (lower.empty() || lower == "r" || lower == "u") {
    kind = StringKind::kStr;
  } else if (lower == "b" || lower == "br" || lower == "rb") {
    kind = StringKind::kBytes;
  } else if (lower == "f" || lower == "fr" || lower == "rf" || lower == "t" || lower == "tr" ||
             lower == "rt") {
    // t-strings (templates) of newer Pythons lex as f-strings do.
    kind = StringKind::kFormat;
  } else if (lower == "ur") {
    // Older code's raw unicode strings: lexed as raw, never listed.
    kind = StringKind::kOther;
  } else {
    // `kind` is left unset here, so a caller must treat the word as a name and not read it.
    return false;
  }
  return true;
}

// Expects a code point of at most 0x10FFFF that is no surrogate; DecodeBody checks this before it
// calls. For example 0xE9 takes the two-byte branch and gives C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A string's body (between its quotes) as Python reads it. False, with the reason, for what it
// cannot give as UTF-8.
bool DecodeBody(std::string_view body, bool raw, std::string& out, std::string& why) {
  // Cleared here so that Flush can use one buffer for piece after piece.
  out.clear();
  out.reserve(body.size());
  const size_t n = body.size();
  // The bytes up to the next escape or carriage return stand for themselves: copied whole. Each
  // of the two is looked for again only once the one found is passed, so the body is searched
  // once for each.
  size_t nextReturn = std::min(body.find('\r'), n);
  // In a raw literal this stays n, which is never below `i` inside the loop, so backslashes are
  // not looked for and are copied with the text around them.
  size_t nextEscape = raw ? n : std::min(body.find('\\'), n);
  size_t i = 0;
  while (i < n) {
    if (nextReturn < i) {
      nextReturn = std::min(body.find('\r', i), n);
    }
    if (nextEscape < i) {
      nextEscape = std::min(body.find('\\', i), n);
    }
    const size_t run = std::min(nextReturn, nextEscape);
    if (run > i) {
      out.append(body.substr(i, run - i));
      i = run;
      continue;
    }
    // Here: a carriage return, or a backslash of a literal that is not raw.
    char c = body[i];
    if (c == '\r') {
      out += '\n';
      // CR LF gives one line feed, not two. This holds in raw literals too.
      i += i + 1 < n && body[i + 1] == '\n' ? size_t{2} : size_t{1};
      continue;
    }
    // A backslash with nothing after it stands for itself; the check also keeps the read of body[i
    // + 1] below in range.
    if (i + 1 >= n) {
      out += c;
      ++i;
      continue;
    }
    char e = body[i + 1];
    // From here `i` is past the escape's letter, so the cases below read their digits or the rest
    // of a line break from body[i].
    i += 2;
    switch (e) {
      case '\n':
        break;
      case '\r':
        if (i < n && body[i] == '\n') {
          ++i;
        }
        break;
      case '\\':
      case '\'':
      case '"':
        out += e;
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x':
      case 'u':
      case 'U': {
        // The digit count is fixed by the letter, and fewer hex digits make the escape malformed.
        // Eight digits still fit in the 32 bits of `cp`.
        size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (size_t k = 0; k < digits; ++k) {
          int d = i + k < n ? HexDigitValue(static_cast<unsigned char>(body[i + k])) : -1;
          if (d < 0) {
            why = std::string("a malformed \\") + e + " escape";
            return false;
          }
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        i += digits;
        if (cp > 0x10FFFF) {
          why = "an escape past the last Unicode character";
          return false;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          why = "an escape of a lone surrogate";
          return false;
        }
        AppendUtf8(out, cp);
        break;
      }
      case 'N':
        why = "a \\N{...} escape (a character by its name)";
        return false;
      default:
        // At most three octal digits are taken: `\1012` gives 1 * 64 + 0 * 8 + 1 = 65, an "A", and
        // the 2 after it is ordinary text.
        if (e >= '0' && e <= '7') {
          uint32_t cp = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2 && i < n && body[i] >= '0' && body[i] <= '7'; ++k, ++i) {
            cp = cp * 8 + static_cast<uint32_t>(body[i] - '0');
          }
          AppendUtf8(out, cp);
        } else {
          // Python keeps an unknown escape as it is; the byte after it is read again.
          out += '\\';
          --i;
        }
        break;
    }
  }
  // Bytes copied straight from the code have not been checked until now. An escape cannot fail
  // here, since `\xe9` means the character U+00E9 and was written as two bytes, not as the byte
  // E9.
  if (!IsValidUtf8(out)) {
    why = "bytes that are not UTF-8";
    return false;
  }
  return true;
}

// The bytes that SkipBody looks at in a body: a backslash, the quote (by the quote, ' or ")
// and the line breaks.
struct BodyStops {
  // The first index is the kind of quote, 0 for ' and 1 for "; SkipBody picks its row the same
  // way, so the two must agree.
  bool stop[2][256] = {};
  constexpr BodyStops() {
    for (int q = 0; q < 2; ++q) {
      stop[q][static_cast<unsigned char>('\\')] = true;
      stop[q][static_cast<unsigned char>('\n')] = true;
      stop[q][static_cast<unsigned char>('\r')] = true;
      stop[q][static_cast<unsigned char>(q == 1 ? '"' : '\'')] = true;
    }
  }
};
constexpr BodyStops kBodyStops;

// One string token of the code.
struct Piece {
  size_t start = 0;
  size_t end = 0;
  size_t bodyStart = 0;
  size_t bodyEnd = 0;
  StringKind kind = StringKind::kStr;
  bool raw = false;
  size_t prefixLength = 0;
  char quote = '"';
  bool triple = false;
};

// How much of the current argument has been seen. kLiteral means that it is so far one literal and
// nothing else; any further token moves it to kOther, from which only the end of the argument
// leads back.
enum class ArgState { kEmpty, kFirstName, kKeywordEmpty, kLiteral, kOther };

// One open bracket, with the state of the argument being read in it. Square brackets, braces and
// parentheses get one too, so that closing brackets pop the right level.
struct Bracket {
  std::string callee;  // "" for a bracket that is no call of a dotted name
  // Positional arguments finished so far, and so the index of the next one.
  int positional = 0;
  ArgState state = ArgState::kEmpty;
  // The argument's first word. It is copied to `keyword` only when a "=" follows, because `f(x)`
  // and `f(x="a")` begin alike.
  std::string name;
  std::string keyword;
  bool keywordLike = false;  // `name=` or `**`: not counted as a positional argument
  // Index into result_.literals, with meaning only in state kLiteral. An index stays valid while
  // that vector grows, where a pointer would not.
  size_t literal = 0;
  // A "(" that is no call: a literal alone in it (no tuple) is still a whole argument, as
  // Python reads `f(("a"))`.
  bool parenthesis = false;

  // A square bracket or a brace is not tracked, so a literal in a list or dict gets no callee,
  // even when the list itself is an argument.
  bool Tracked() const { return parenthesis || !callee.empty(); }
};

// kGroup is a listed literal, one piece or several joined. An unlisted string arrives as kOther,
// like a number, so it still fills its place among the arguments.
enum class TokenKind { kName, kOperator, kGroup, kOther };

class Scanner {
 public:
  explicit Scanner(std::string_view code) : code_(code), n_(code.size()) {}

  CodeScan Run() {
    size_t i = 0;
    while (i < n_ && result_.complete) {
      unsigned char c = static_cast<unsigned char>(code_[i]);
      if (c == ' ' || c == '\t' || c == '\f') {
        ++i;
      } else if (c == '\n' || c == '\r') {
        // Inside brackets a line break is mere space, so pieces on separate lines still join.
        // Outside them the reset also keeps a name at the end of one line from calling a
        // parenthesis that opens the next.
        if (stack_.empty()) {
          Flush();
          // A line break ends a statement: literals on two lines are no concatenation.
          previous_ = Previous::kNone;
        }
        ++i;
      } else if (c == '#') {
        while (i < n_ && code_[i] != '\n' && code_[i] != '\r') {
          ++i;
        }
      } else if (c == '\\') {
        // A backslash before a line break joins the lines.
        ++i;
        if (i < n_ && code_[i] == '\r') {
          ++i;
        }
        if (i < n_ && code_[i] == '\n') {
          ++i;
        }
      } else if (c == '"' || c == '\'') {
        i = LexString(i, i);
      } else if (IsIdentifierStart(c)) {
        size_t wordEnd = i;
        while (wordEnd < n_ && IsIdentifierChar(static_cast<unsigned char>(code_[wordEnd]))) {
          ++wordEnd;
        }
        StringKind kind;
        bool raw;
        // The prefix must touch the quote. In `print"a"` the word is no prefix, so it becomes a
        // name and the string is lexed on the next turn.
        if (wordEnd < n_ && (code_[wordEnd] == '"' || code_[wordEnd] == '\'') &&
            ClassifyPrefix(code_.substr(i, wordEnd - i), kind, raw)) {
          i = LexString(i, wordEnd);
        } else {
          Token(TokenKind::kName, code_.substr(i, wordEnd - i));
          i = wordEnd;
        }
      } else if (IsDigit(c) ||
                 (c == '.' && i + 1 < n_ && IsDigit(static_cast<unsigned char>(code_[i + 1])))) {
        size_t end = i;
        while (end < n_ &&
               (IsIdentifierChar(static_cast<unsigned char>(code_[end])) || code_[end] == '.')) {
          char last = code_[end];
          ++end;
          // Keeps a signed exponent in the number: `1e+5` is one token. The test for x leaves
          // `0x1e+5` as a hex number, a plus and a 5.
          if ((last == 'e' || last == 'E') && end < n_ &&
              (code_[end] == '+' || code_[end] == '-') &&
              AsciiLower(code_[i + (i + 1 < n_ ? 1 : 0)]) != 'x') {
            ++end;
          }
        }
        Token(TokenKind::kOther, code_.substr(i, end - i));
        i = end;
      } else {
        size_t length = OperatorLength(i);
        Token(TokenKind::kOperator, code_.substr(i, length));
        i += length;
      }
    }
    // After a stop the pieces still waiting in group_ are dropped, since the token they belong to
    // never came to its end.
    if (result_.complete) {
      Flush();
    }
    // The result is moved out, so a Scanner serves for one Run.
    return std::move(result_);
  }

 private:
  enum class Previous { kNone, kName, kDot, kOther };

  size_t OperatorLength(size_t i) const {
    // Longer operators stand before their own beginnings, or `**=` would be read as `**` and `=`.
    // Advance relies on whole operators: a lone "=" marks a keyword argument and "==" must not.
    static constexpr std::string_view kLong[] = {
        "**=", "//=", ">>=", "<<=", "...", "==", "!=", "<=", ">=", ":=", "->", "+=", "-=",
        "*=",  "/=",  "%=",  "&=",  "|=",  "^=", "@=", "**", "//", "<<", ">>", "<>"};
    for (std::string_view op : kLong) {
      if (code_.substr(i, op.size()) == op) {
        return op.size();
      }
    }
    return 1;
  }

  // Run's loop tests `complete`, so this ends the scan after the current step.
  void Stop(size_t at, std::string problem) {
    result_.complete = false;
    result_.stoppedAt = at;
    result_.problem = std::move(problem);
  }

  // Lexes past the body of a string whose opening quotes end before `i`; sets `i` past its
  // closing quotes and `bodyEnd` to where they begin. A backslash keeps the next character in
  // the string, raw or not.
  bool SkipBody(size_t& i, char quote, bool triple, size_t& bodyEnd) const {
    const bool* stops = kBodyStops.stop[quote == '"' ? 1 : 0];
    while (i < n_) {
      // Most bytes of a body neither end it nor escape anything.
      while (i < n_ && !stops[static_cast<unsigned char>(code_[i])]) {
        ++i;
      }
      if (i == n_) {
        break;
      }
      char c = code_[i];
      if (c == '\\') {
        ++i;
        // CR LF after a backslash is one line break. Were only the CR skipped, the LF would end a
        // single-quoted string as unterminated.
        if (i < n_ && code_[i] == '\r' && i + 1 < n_ && code_[i + 1] == '\n') {
          ++i;
        }
        if (i < n_) {
          ++i;
        }
      } else if (c == quote) {
        if (!triple) {
          bodyEnd = i;
          ++i;
          return true;
        }
        // One or two quotes inside a triple-quoted body are text; the first three in a row close
        // it.
        if (i + 2 < n_ && code_[i + 1] == quote && code_[i + 2] == quote) {
          bodyEnd = i;
          i += 3;
          return true;
        }
        ++i;
      } else if ((c == '\n' || c == '\r') && !triple) {
        return false;
      } else {
        ++i;
      }
    }
    return false;
  }

  static bool OpensTriple(std::string_view code, size_t q) {
    return q + 2 < code.size() && code[q + 1] == code[q] && code[q + 2] == code[q];
  }

  // Lexes past an f-string whose opening quotes end before `i`. Its replacement fields are code
  // with strings (f-strings too, and quotes of this f-string's own kind) and brackets of their
  // own; an explicit stack keeps deep nesting off the call stack.
  bool SkipFormatBody(size_t& i, char quote, bool triple, bool raw) const {
    // kText is the f-string's own text, kField the code between braces, kSpec the format after a
    // field's colon. In `f"{x:>{w}}"` the first brace pushes a field, the colon turns it into
    // kSpec, `{w}` pushes and pops a field of its own, the next brace pops the specifier, and the
    // last quote pops the text and ends the loop.
    enum class Mode { kText, kField, kSpec };
    struct Frame {
      Mode mode;
      char quote;
      bool triple;
      bool raw;
      int depth;
    };
    std::vector<Frame> frames{{Mode::kText, quote, triple, raw, 0}};
    while (!frames.empty()) {
      // The backslash step inside a field may carry `i` beyond n_, hence >= and not ==.
      if (i >= n_) {
        return false;
      }
      // A push or pop on `frames` ends the life of this reference, so no branch may touch `f`
      // after one.
      Frame& f = frames.back();
      char c = code_[i];
      if (f.mode != Mode::kField) {
        if (c == '\\') {
          if (!f.raw && i + 2 < n_ && code_[i + 1] == 'N' && code_[i + 2] == '{') {
            // A character by its name: its braces are no field.
            i += 3;
            while (i < n_ && code_[i] != '}' && code_[i] != f.quote && code_[i] != '\n' &&
                   code_[i] != '\r') {
              ++i;
            }
            if (i < n_ && code_[i] == '}') {
              ++i;
            }
            continue;
          }
          ++i;
          if (i < n_ && code_[i] == '\r' && i + 1 < n_ && code_[i + 1] == '\n') {
            ++i;
          }
          if (i < n_) {
            ++i;
          }
        } else if (c == f.quote) {
          // A field's frame copies the quote and triple flag of its f-string, so kSpec can tell
          // here that the string would close before the field does.
          bool closes = !f.triple || (i + 2 < n_ && code_[i + 1] == c && code_[i + 2] == c);
          if (closes && f.mode == Mode::kSpec) {
            return false;  // a field left open
          }
          i += closes && f.triple ? 3 : 1;
          if (closes) {
            frames.pop_back();
          }
        } else if ((c == '\n' || c == '\r') && !f.triple) {
          return false;
        } else if (c == '{') {
          // A doubled brace is a literal one only in the text. In a specifier each "{" opens a
          // nested field.
          if (f.mode == Mode::kText && i + 1 < n_ && code_[i + 1] == '{') {
            i += 2;
          } else {
            ++i;
            frames.push_back({Mode::kField, f.quote, f.triple, f.raw, 0});
          }
        } else if (c == '}') {
          if (f.mode == Mode::kText) {
            i += i + 1 < n_ && code_[i + 1] == '}' ? size_t{2} : size_t{1};
          } else {
            ++i;
            frames.pop_back();  // the format specifier, and with it its field, ends
          }
        } else {
          ++i;
        }
        continue;
      }
      // Inside a replacement field: code.
      if (c == '#') {
        while (i < n_ && code_[i] != '\n' && code_[i] != '\r') {
          ++i;
        }
      } else if (c == '"' || c == '\'' || IsIdentifierStart(static_cast<unsigned char>(c))) {
        // With `c` itself a quote, `q` stays at `i` and the prefix is empty, which is a valid
        // prefix. The branch without a string is thus reached by words alone and always moves
        // forward.
        size_t q = i;
        while (q < n_ && IsIdentifierChar(static_cast<unsigned char>(code_[q]))) {
          ++q;
        }
        StringKind kind;
        bool innerRaw;
        if (q < n_ && (code_[q] == '"' || code_[q] == '\'') &&
            ClassifyPrefix(code_.substr(i, q - i), kind, innerRaw)) {
          bool innerTriple = OpensTriple(code_, q);
          char innerQuote = code_[q];
          i = q + (innerTriple ? 3 : 1);
          // A nested f-string gets its own frame; the field goes on when that frame is popped.
          // Other strings hold no fields and are skipped at once.
          if (kind == StringKind::kFormat) {
            frames.push_back({Mode::kText, innerQuote, innerTriple, innerRaw, 0});
          } else {
            size_t bodyEnd;
            if (!SkipBody(i, innerQuote, innerTriple, bodyEnd)) {
              return false;
            }
          }
        } else {
          i = q;
        }
      } else if (c == '(' || c == '[' || c == '{') {
        ++f.depth;
        ++i;
      } else if ((c == ')' || c == ']') && f.depth > 0) {
        --f.depth;
        ++i;
      } else if (c == '}') {
        ++i;
        if (f.depth > 0) {
          --f.depth;
        } else {
          frames.pop_back();
        }
      } else if (c == '!' && f.depth == 0 && !(i + 1 < n_ && code_[i + 1] == '=')) {
        ++i;  // a conversion: its letters follow as a name
      } else if (c == '!' || c == '=' || c == '<' || c == '>') {
        i += i + 1 < n_ && code_[i + 1] == '=' ? size_t{2} : size_t{1};
      } else if (c == ':' && f.depth == 0) {
        ++i;
        f.mode = Mode::kSpec;
      } else if (c == '\\') {
        i += 2;
      } else {
        ++i;
      }
    }
    return true;
  }

  // Lexes the string whose prefix begins at `start` and whose opening quote is at `quoteAt`;
  // gives the position after it. Stops the scan at an unterminated one.
  size_t LexString(size_t start, size_t quoteAt) {
    Piece piece;
    piece.start = start;
    piece.prefixLength = quoteAt - start;
    ClassifyPrefix(code_.substr(start, quoteAt - start), piece.kind, piece.raw);
    piece.quote = code_[quoteAt];
    // An empty string `""` is not taken for a triple quote, as that needs a third quote; its body
    // then closes at once with no length.
    piece.triple = OpensTriple(code_, quoteAt);
    size_t i = quoteAt + (piece.triple ? 3 : 1);
    piece.bodyStart = i;
    bool closed;
    if (piece.kind == StringKind::kFormat) {
      closed = SkipFormatBody(i, piece.quote, piece.triple, piece.raw);
      // SkipFormatBody reports only the position past the closing quotes, so the body's end is
      // worked back from it.
      piece.bodyEnd = closed ? i - (piece.triple ? 3 : 1) : i;
    } else {
      closed = SkipBody(i, piece.quote, piece.triple, piece.bodyEnd);
    }
    if (!closed) {
      Stop(start, piece.kind == StringKind::kFormat ? "an unterminated f-string"
                                                    : "an unterminated string");
      return n_;
    }
    piece.end = i;
    group_.push_back(piece);
    return i;
  }

  // The pieces lexed since the last other token are one token: a literal, or a group Python
  // joins.
  void Flush() {
    if (group_.empty()) {
      return;
    }
    // One bytes or f-string piece keeps the whole group out of the list, as its joined value would
    // not be known.
    bool listed = std::all_of(group_.begin(), group_.end(),
                              [](const Piece& p) { return p.kind == StringKind::kStr; });
    // The place the literal is about to take in the list. Token passes it to the bracket, which
    // uses it later to fill in the callee.
    size_t index = result_.literals.size();
    if (listed) {
      const Piece& first = group_.front();
      CodeLiteral literal;
      literal.start = first.start;
      literal.end = group_.back().end;
      literal.prefix = std::string(code_.substr(first.start, first.prefixLength));
      literal.quote = first.quote == '\''
                          ? (first.triple ? CodeQuote::kTripleSingle : CodeQuote::kSingle)
                          : (first.triple ? CodeQuote::kTripleDouble : CodeQuote::kDouble);
      literal.pieces = static_cast<int>(group_.size());
      literal.decoded = true;
      std::string part;
      for (const Piece& p : group_) {
        // Each piece is decoded by its own raw flag, so `r"\n" "\n"` gives a backslash, an n and a
        // line feed. The first piece that fails leaves the group without a value.
        if (!DecodeBody(code_.substr(p.bodyStart, p.bodyEnd - p.bodyStart), p.raw, part,
                        literal.undecodable)) {
          literal.decoded = false;
          literal.value.clear();
          break;
        }
        literal.value += part;
      }
      result_.literals.push_back(std::move(literal));
    }
    // Emptied before the call to Token, so the finished pieces cannot be listed a second time.
    group_.clear();
    Token(listed ? TokenKind::kGroup : TokenKind::kOther, {}, index);
  }

  void Token(TokenKind kind, std::string_view text, size_t literal = 0) {
    // Strings waiting before this token must be handed over first: in `_("a")` the bracket has to
    // hold the literal before ")" ends the argument. It must also come before previous_ is read
    // below. The tokens that Flush itself sends are left out, which ends the recursion.
    if (kind != TokenKind::kGroup && !(kind == TokenKind::kOther && text.empty())) {
      Flush();
    }
    bool opening = kind == TokenKind::kOperator && (text == "(" || text == "[" || text == "{");
    bool closing = kind == TokenKind::kOperator && (text == ")" || text == "]" || text == "}");
    // A "(" is a call only right after a name or a dotted chain that began with a name. After
    // `def` or `class` it opens parameters or bases instead.
    bool call = opening && text == "(" && previous_ == Previous::kName && chainValid_ &&
                !chainAfterDefinition_;
    bool parenthesis = opening && text == "(" && !call;
    // A parenthesis counts for the argument around it when it closes.
    if (!stack_.empty() && stack_.back().Tracked() && !parenthesis) {
      Bracket& b = stack_.back();
      // Both a comma and ")" end an argument of a call. This runs before the bracket is popped
      // below, while its callee is still at hand.
      if (kind == TokenKind::kOperator && (text == "," || text == ")") && !b.parenthesis) {
        EndArgument(b);
      } else if (kind == TokenKind::kOperator && text == "," && b.parenthesis) {
        b.state = ArgState::kOther;  // a tuple
      } else if (!closing) {
        Advance(b, kind, text, literal);
      }
    }
    if (opening) {
      Bracket b;
      if (call) {
        b.callee = chain_;
      }
      b.parenthesis = parenthesis;
      stack_.push_back(std::move(b));
    } else if (closing && !stack_.empty()) {
      Bracket inner = std::move(stack_.back());
      stack_.pop_back();
      if (inner.parenthesis && !stack_.empty() && stack_.back().Tracked()) {
        // In `f(("a"))` the inner bracket ends in kLiteral, so the outer one is told of a literal
        // and labels it as argument 0. Empty parentheses, tuples and expressions count as an
        // opaque token.
        bool alone = inner.state == ArgState::kLiteral;
        Advance(stack_.back(), alone ? TokenKind::kGroup : TokenKind::kOther, {}, inner.literal);
      }
    }
    // The dotted name that a "(" would call.
    if (kind == TokenKind::kName) {
      // A name after a dot extends the chain but leaves chainValid_ alone: in `"x".join("a")` the
      // dot after a string made the chain invalid, so `join` is not reported as a callee.
      if (previous_ == Previous::kDot) {
        chain_ += '.';
        chain_ += text;
      } else {
        chainAfterDefinition_ =
            previous_ == Previous::kName && (previousName_ == "def" || previousName_ == "class");
        chain_ = std::string(text);
        chainValid_ = !IsPythonKeyword(text);
      }
      previousName_ = std::string(text);
      previous_ = Previous::kName;
    } else if (kind == TokenKind::kOperator && text == ".") {
      if (previous_ != Previous::kName) {
        chainValid_ = false;
      }
      previous_ = Previous::kDot;
    } else {
      previous_ = Previous::kOther;
      chainValid_ = false;
    }
  }

  // Moves one argument on by one token. For `who="a"` the states are kFirstName, kKeywordEmpty,
  // kLiteral; for `"a" % x` they are kLiteral and then kOther, so that literal gets no callee.
  static void Advance(Bracket& b, TokenKind kind, std::string_view text, size_t literal) {
    switch (b.state) {
      case ArgState::kEmpty:
        if (kind == TokenKind::kName) {
          b.state = ArgState::kFirstName;
          b.name = std::string(text);
        } else if (kind == TokenKind::kGroup) {
          b.state = ArgState::kLiteral;
          b.literal = literal;
        } else {
          // `**opts` takes no positional index, while `*rest` falls here with keywordLike false
          // and counts as one.
          b.keywordLike = kind == TokenKind::kOperator && text == "**";
          b.state = ArgState::kOther;
        }
        break;
      case ArgState::kFirstName:
        if (kind == TokenKind::kOperator && text == "=") {
          b.state = ArgState::kKeywordEmpty;
          b.keyword = b.name;
          b.keywordLike = true;
        } else {
          b.state = ArgState::kOther;
        }
        break;
      case ArgState::kKeywordEmpty:
        if (kind == TokenKind::kGroup) {
          b.state = ArgState::kLiteral;
          b.literal = literal;
        } else {
          b.state = ArgState::kOther;
        }
        break;
      case ArgState::kLiteral:
      case ArgState::kOther:
        b.state = ArgState::kOther;
        break;
    }
  }

  // In `f(a, "b", k="c")` the name takes index 0, "b" gets argument 1, and "c" gets keyword k with
  // argument -1.
  void EndArgument(Bracket& b) {
    if (b.state == ArgState::kLiteral) {
      CodeLiteral& literal = result_.literals[b.literal];
      literal.callee = b.callee;
      literal.keyword = b.keyword;
      literal.argument = b.keyword.empty() ? b.positional : -1;
      literal.marked = b.callee == "_" || b.callee == "__";
    }
    // An empty argument, as in `f()` or after a trailing comma, is not counted.
    if (b.state != ArgState::kEmpty && !b.keywordLike) {
      ++b.positional;
    }
    b.state = ArgState::kEmpty;
    b.keyword.clear();
    b.keywordLike = false;
  }

  // A view, not a copy: the code must outlive the Scanner. The literals in the result own their
  // strings and do not depend on it.
  std::string_view code_;
  size_t n_;
  CodeScan result_;
  std::vector<Piece> group_;
  std::vector<Bracket> stack_;
  Previous previous_ = Previous::kNone;
  std::string previousName_;
  std::string chain_;
  bool chainValid_ = false;
  bool chainAfterDefinition_ = false;
};

std::string QuotesOf(const CodeLiteral& literal) {
  return std::string(literal.Triple() ? 3 : 1, literal.QuoteChar());
}

// Why a raw literal cannot hold `value`, or "" when it can.
std::string RawRefusal(const CodeLiteral& literal, std::string_view value) {
  const char q = literal.QuoteChar();
  const std::string shown = literal.prefix + QuotesOf(literal) + "..." + QuotesOf(literal);
  const std::string where =
      "this text stands in the code as a raw literal (" + shown + "), which cannot hold ";
  if (value.find('\0') != std::string_view::npos) {
    return where + "a NUL character";
  }
  if (value.find('\r') != std::string_view::npos) {
    return where + "a carriage return (it would read as a line break)";
  }
  if (!literal.Triple() && value.find('\n') != std::string_view::npos) {
    return where + "a line break; keep the translation on one line";
  }
  size_t trailing = 0;
  while (trailing < value.size() && value[value.size() - 1 - trailing] == '\\') {
    ++trailing;
  }
  // An odd count would leave one backslash to take the closing quote into the string; an even
  // count falls into pairs and lets the quote close.
  if (trailing % 2 == 1) {
    return where + "a backslash at its end";
  }
  for (size_t i = 0; i < value.size(); ++i) {
    // The byte after a backslash is passed over, so a quote there is allowed. In a raw literal
    // both characters belong to the value.
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == q) {
      if (!literal.Triple()) {
        return where + "the quote " + std::string(1, q) + " unless a backslash stands before it";
      }
      // Inside triple quotes a run of one or two is harmless unless it touches the closing quotes,
      // where the string would end too early.
      size_t run = 1;
      while (i + run < value.size() && value[i + run] == q) {
        ++run;
      }
      if (run >= 3) {
        return where + "three quotes " + std::string(1, q) + " in a row";
      }
      if (i + run == value.size()) {
        return where + "the quote " + std::string(1, q) + " at its end";
      }
      i += run - 1;
    }
  }
  return "";
}

// Appends to a token that already holds the prefix and opening quotes. The quote of the other kind
// and non-ASCII bytes go in unchanged.
void AppendEscaped(std::string& body, const CodeLiteral& literal, std::string_view value) {
  const char q = literal.QuoteChar();
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '\\':
        body += "\\\\";
        continue;
      case '\n':
        body += literal.Triple() ? "\n" : "\\n";
        continue;
      case '\r':
        body += "\\r";
        continue;
      case '\t':
        body += "\\t";
        continue;
      case '\a':
        body += "\\a";
        continue;
      case '\b':
        body += "\\b";
        continue;
      case '\f':
        body += "\\f";
        continue;
      case '\v':
        body += "\\v";
        continue;
      default:
        break;
    }
    // Other control characters become two hex digits, 0x1B giving `\x1b`. The fixed length keeps a
    // digit that follows in the value from being read into the escape.
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      body += "\\x";
      body += kHex[c >> 4];
      body += kHex[c & 0xF];
    } else if (c == static_cast<unsigned char>(q) &&
               (!literal.Triple() || i + 1 == value.size() || value[i + 1] == q)) {
      // In triple quotes no two quotes stand together unescaped, and none before the closing.
      body += '\\';
      body += q;
    } else {
      body += static_cast<char>(c);
    }
  }
}

}  // namespace

CodeScan FindCodeLiterals(std::string_view code) {
  return Scanner(code).Run();
}

LiteralToken RewriteLiteral(const CodeLiteral& literal, std::string_view value) {
  LiteralToken out;
  // A group spans several tokens, and one token in its place would drop the comments and line
  // breaks between them.
  if (!literal.Rewritable()) {
    out.refusal =
        "this text is joined in the code from several literals written one after another; it "
        "cannot be replaced as one";
    return out;
  }
  if (!IsValidUtf8(value)) {
    out.refusal = "the translation is not valid UTF-8";
    return out;
  }
  std::string token = literal.prefix + QuotesOf(literal);
  if (literal.Raw()) {
    out.refusal = RawRefusal(literal, value);
    if (!out.refusal.empty()) {
      return out;
    }
    token += value;
  } else {
    AppendEscaped(token, literal, value);
  }
  token += QuotesOf(literal);
  // The token must read back as exactly one literal of that value.
  CodeScan check = FindCodeLiterals(token);
  // This also refuses a CodeLiteral whose fields came from elsewhere: with the prefix `b`, for
  // one, the token would list no literal.
  if (!check.complete || check.literals.size() != 1 || check.literals[0].start != 0 ||
      check.literals[0].end != token.size() || !check.literals[0].decoded ||
      check.literals[0].value != value) {
    out.refusal = "this text cannot be written in the quotes of its literal in the code";
    return out;
  }
  out.ok = true;
  out.token = std::move(token);
  return out;
}

CodeRewrite ReplaceCodeLiterals(std::string_view code,
                                const std::vector<LiteralReplacement>& replacements) {
  CodeRewrite out;
  std::vector<size_t> order;
  // Indexed like `replacements`; the entry of a refused one stays empty and is not read.
  std::vector<std::string> tokens(replacements.size());
  for (size_t i = 0; i < replacements.size(); ++i) {
    const CodeLiteral* literal = replacements[i].literal;
    // Only the bounds are checked, so the literals must come from a scan of this same code, and
    // that scan must still be alive.
    if (literal == nullptr || literal->start >= literal->end || literal->end > code.size()) {
      out.refusals.push_back({i, "the literal does not lie within the code"});
      continue;
    }
    LiteralToken token = RewriteLiteral(*literal, replacements[i].value);
    // Goes on after a refusal, so the caller learns of the others in the same call.
    if (!token.ok) {
      out.refusals.push_back({i, std::move(token.refusal)});
      continue;
    }
    tokens[i] = std::move(token.token);
    order.push_back(i);
  }
  // The stable order means that when one literal is given twice, the later replacement is the one
  // refused.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return replacements[a].literal->start < replacements[b].literal->start;
  });
  for (size_t k = 1; k < order.size(); ++k) {
    // Comparing neighbours is enough to refuse the whole: sorted by start, if no neighbours
    // overlap then no two literals do.
    if (replacements[order[k]].literal->start < replacements[order[k - 1]].literal->end) {
      out.refusals.push_back({order[k], "the literal overlaps another replaced one"});
    }
  }
  // Returns with `ok` false and `code` empty, the refusals back in the caller's order.
  if (!out.refusals.empty()) {
    std::sort(out.refusals.begin(), out.refusals.end(),
              [](const CodeRewrite::Refusal& a, const CodeRewrite::Refusal& b) {
                return a.index < b.index;
              });
    return out;
  }
  // `cursor` is the end of the last literal replaced, and with no overlaps it never passes the
  // next start. For `f("a")` with "a" at 2 to 5, this copies `f(`, adds the new token, and leaves
  // `)` for the tail.
  size_t cursor = 0;
  for (size_t i : order) {
    const CodeLiteral& literal = *replacements[i].literal;
    out.code.append(code.substr(cursor, literal.start - cursor));
    out.code += tokens[i];
    cursor = literal.end;
  }
  out.code.append(code.substr(cursor));
  out.ok = true;
  return out;
}

}  // namespace jot

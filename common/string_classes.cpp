// What a string is by its text, and the glob patterns over context lines.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "pickle_reader.h"

namespace jot {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

bool IsLetter(char c) {
  return IsLower(c) || IsUpper(c);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsTokenByte(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '-';
}

// Letters, digits, "_" and "-" in parts joined by single dots: "start", "met_anya",
// "gallery.lamp", "v1.2".
bool IsIdentifierToken(std::string_view token) {
  if (token.empty() || token.front() == '.' || token.back() == '.') {
    return false;
  }
  char previous = 0;
  for (char c : token) {
    if (c == '.' ? previous == '.' : !IsTokenByte(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

// A word a sentence could be: "Mira", "Yes", "OK".
bool IsCapitalisedWord(std::string_view token) {
  if (token.empty() || !IsUpper(token.front())) {
    return false;
  }
  bool allUpper = std::all_of(token.begin(), token.end(), IsUpper);
  bool restLower = std::all_of(token.begin() + 1, token.end(), IsLower);
  return allUpper || restLower;
}

// An ending such as ".ogg", ".png" or ".rpy": a dot after something, then one to four
// lower-case letters and digits with at least one letter.
bool HasFileExtension(std::string_view token) {
  size_t dot = token.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return false;
  }
  std::string_view extension = token.substr(dot + 1);
  if (extension.empty() || extension.size() > 4) {
    return false;
  }
  bool letter = false;
  for (char c : extension) {
    if (!IsLower(c) && !IsDigit(c)) {
      return false;
    }
    letter = letter || IsLower(c);
  }
  return letter;
}

bool IsLowerCaseToken(std::string_view token) {
  return IsIdentifierToken(token) && std::none_of(token.begin(), token.end(), IsUpper);
}

// The tokens of an expression, as far as the reading below needs them.
enum class TokenKind { kName, kKeyword, kOperand, kOperator, kOpen, kClose, kComma };

struct Token {
  TokenKind kind;
  std::string_view text;
};

bool IsKeywordOperator(std::string_view word) {
  return word == "and" || word == "or" || word == "not" || word == "in" || word == "is" ||
         word == "if" || word == "else";
}

// Splits the text into names, numbers, quoted literals and operators; false for anything else
// (letters outside ASCII, "?", "!", ";", an open quote).
bool Tokenize(std::string_view text, std::vector<Token>& tokens) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (IsBlank(c)) {
      ++i;
    } else if (IsLetter(c) || c == '_') {
      size_t start = i;
      while (i < text.size() && (IsTokenByte(text[i]) && text[i] != '-')) {
        ++i;
      }
      std::string_view word = text.substr(start, i - start);
      tokens.push_back({IsKeywordOperator(word) ? TokenKind::kKeyword : TokenKind::kName, word});
    } else if (IsDigit(c)) {
      size_t start = i;
      while (i < text.size() &&
             (IsLetter(text[i]) || IsDigit(text[i]) || text[i] == '.' || text[i] == '_')) {
        ++i;
      }
      tokens.push_back({TokenKind::kOperand, text.substr(start, i - start)});
    } else if (c == '"' || c == '\'') {
      size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) {
        return false;
      }
      tokens.push_back({TokenKind::kOperand, text.substr(i, close + 1 - i)});
      i = close + 1;
    } else if (c == '(' || c == '[' || c == '{') {
      tokens.push_back({TokenKind::kOpen, text.substr(i++, 1)});
    } else if (c == ')' || c == ']' || c == '}') {
      tokens.push_back({TokenKind::kClose, text.substr(i++, 1)});
    } else if (c == ',' || c == ':') {
      tokens.push_back({TokenKind::kComma, text.substr(i++, 1)});
    } else if (c == '.') {
      tokens.push_back({TokenKind::kOperator, text.substr(i++, 1)});
    } else {
      static constexpr std::string_view kOperators[] = {
          "**=", "//=", "==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "%=", "**", "//",
          "<",   ">",   "=",  "+",  "-",  "*",  "/",  "%",  "&",  "|",  "^",  "~"};
      bool found = false;
      for (std::string_view op : kOperators) {
        if (text.substr(i, op.size()) == op) {
          tokens.push_back({TokenKind::kOperator, op});
          i += op.size();
          found = true;
          break;
        }
      }
      if (!found) {
        return false;
      }
    }
  }
  return true;
}

// One operator alone, as an expression tree of a script stores it: "+", "==", "and".
bool IsOperator(std::string_view text) {
  std::vector<Token> tokens;
  return Tokenize(text, tokens) && tokens.size() == 1 &&
         (tokens[0].kind == TokenKind::kOperator || tokens[0].kind == TokenKind::kKeyword) &&
         tokens[0].text != ".";
}

bool IsComparisonOrAssignment(std::string_view op) {
  return op == "==" || op == "!=" || op == "<=" || op == ">=" || op == "<" || op == ">" ||
         op.back() == '=';
}

// Reads as an expression or a statement: the tokens follow one another as in Python (no two
// names side by side, no operator at either end), and something marks it as code: a
// comparison or an assignment, a call or subscript of a name, or arithmetic and "and", "or",
// "not" among lower-case names.
bool ReadsAsCode(std::string_view text) {
  std::vector<Token> tokens;
  if (!Tokenize(text, tokens) || tokens.empty()) {
    return false;
  }
  bool marked = false;
  bool capitalised = false;
  bool arithmetic = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    bool operand = token.kind == TokenKind::kName || token.kind == TokenKind::kOperand;
    if (token.kind == TokenKind::kName && IsUpper(token.text.front()) && token.text != "True" &&
        token.text != "False" && token.text != "None") {
      capitalised = true;
    }
    if (i > 0) {
      const Token& before = tokens[i - 1];
      bool operandBefore = before.kind == TokenKind::kName || before.kind == TokenKind::kOperand ||
                           before.kind == TokenKind::kClose;
      if (operand && operandBefore) {
        return false;
      }
      if (token.kind == TokenKind::kOpen && token.text != "{" && before.kind == TokenKind::kName) {
        marked = true;  // a call or a subscript
      }
    }
    if (token.kind == TokenKind::kOperator && token.text != ".") {
      if (IsComparisonOrAssignment(token.text)) {
        marked = true;
      } else {
        arithmetic = true;
      }
    }
    if (token.kind == TokenKind::kKeyword) {
      arithmetic = true;
    }
  }
  const Token& first = tokens.front();
  const Token& last = tokens.back();
  bool unaryStart =
      first.text == "-" || first.text == "+" || first.text == "~" || first.text == "not";
  if ((first.kind == TokenKind::kOperator && !unaryStart) || first.kind == TokenKind::kComma ||
      first.kind == TokenKind::kClose ||
      (first.kind == TokenKind::kKeyword && first.text != "not")) {
    return false;
  }
  if (last.kind == TokenKind::kOperator || last.kind == TokenKind::kKeyword ||
      last.kind == TokenKind::kOpen) {
    return false;
  }
  return marked || (arithmetic && !capitalised);
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) {
      ++i;
    }
    if (i > start) {
      words.push_back(text.substr(start, i - start));
    }
  }
  return words;
}

// Up to this many lower-case tokens read as one name ("bg harbour_night", "cg beach 02").
constexpr size_t kNameWords = 4;

// Decodes the UTF-8 character at `at` (a stray byte counts as itself); gives its size.
size_t CharacterAt(std::string_view text, size_t at, uint32_t* code) {
  uint8_t c = static_cast<uint8_t>(text[at]);
  size_t size = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (at + size > text.size()) {
    size = 1;
  }
  for (size_t k = 1; k < size; ++k) {
    if ((static_cast<uint8_t>(text[at + k]) & 0xC0) != 0x80) {
      size = 1;
    }
  }
  if (size == 1) {
    *code = c;
    return 1;
  }
  uint32_t value = c & (0x7F >> size);
  for (size_t k = 1; k < size; ++k) {
    value = (value << 6) | (static_cast<uint8_t>(text[at + k]) & 0x3F);
  }
  *code = value;
  return size;
}

// Matches a "[...]" set at pattern[p] against the character `code`. Gives false in *valid for
// a "[" that has no closing "]" (it then stands for itself).
bool SetMatches(std::string_view pattern, size_t p, uint32_t code, size_t* end, bool* valid) {
  size_t i = p + 1;
  bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) {
    ++i;
  }
  bool matched = false;
  bool firstItem = true;
  while (i < pattern.size() && (pattern[i] != ']' || firstItem)) {
    firstItem = false;
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      ++i;
    }
    uint32_t low = 0;
    i += CharacterAt(pattern, i, &low);
    uint32_t high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      if (pattern[i] == '\\' && i + 1 < pattern.size()) {
        ++i;
      }
      i += CharacterAt(pattern, i, &high);
    }
    matched = matched || (code >= low && code <= high);
  }
  if (i >= pattern.size()) {
    *valid = false;
    return false;
  }
  *valid = true;
  *end = i + 1;
  return matched != negated;
}

}  // namespace

StringClass ClassifyStringText(std::string_view text) {
  std::vector<std::string_view> words = Words(text);
  if (words.empty()) {
    return StringClass::kBlank;
  }
  if (words.size() == 1) {
    std::string_view token = words.front();
    if (token.find('/') != std::string_view::npos || token.find('\\') != std::string_view::npos) {
      return StringClass::kPath;
    }
    if (IsIdentifierToken(token)) {
      if (HasFileExtension(token)) {
        return StringClass::kPath;
      }
      if (!IsCapitalisedWord(token)) {
        return StringClass::kIdentifier;
      }
      return StringClass::kText;
    }
  }
  if (ReadsAsCode(text) || IsOperator(text)) {
    return StringClass::kCode;
  }
  if (words.size() <= kNameWords && std::all_of(words.begin(), words.end(), IsLowerCaseToken)) {
    return StringClass::kIdentifier;
  }
  return StringClass::kText;
}

const char* StringClassName(StringClass stringClass) {
  switch (stringClass) {
    case StringClass::kText:
      return "text";
    case StringClass::kDictionaryKey:
      return "a dictionary key";
    case StringClass::kName:
      return "an attribute or class name";
    case StringClass::kIdentifier:
      return "an identifier";
    case StringClass::kPath:
      return "a file name or path";
    case StringClass::kCode:
      return "an expression or code";
    case StringClass::kBlank:
      return "an empty or blank string";
  }
  return "text";
}

const char* StringClassTag(StringClass stringClass) {
  switch (stringClass) {
    case StringClass::kText:
      return "text";
    case StringClass::kDictionaryKey:
      return "key";
    case StringClass::kName:
      return "name";
    case StringClass::kIdentifier:
      return "identifier";
    case StringClass::kPath:
      return "path";
    case StringClass::kCode:
      return "code";
    case StringClass::kBlank:
      return "blank";
  }
  return "text";
}

// The usual glob matching with one way back: on a mismatch, the last "*" takes one more
// character. Linear in the context for each "*", so no pattern makes it slow.
bool ContextMatches(std::string_view pattern, std::string_view context) {
  size_t p = 0;
  size_t t = 0;
  size_t starPattern = std::string_view::npos;
  size_t starText = 0;
  while (t < context.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      uint32_t code = 0;
      size_t size = CharacterAt(context, t, &code);
      if (c == '*') {
        starPattern = ++p;
        starText = t;
        continue;
      }
      if (c == '?') {
        ++p;
        t += size;
        continue;
      }
      bool literal = true;
      if (c == '[') {
        size_t end = 0;
        bool valid = false;
        bool matched = SetMatches(pattern, p, code, &end, &valid);
        if (valid) {
          literal = false;
          if (matched) {
            p = end;
            t += size;
            continue;
          }
        }
      }
      if (literal) {
        size_t at = c == '\\' && p + 1 < pattern.size() ? p + 1 : p;
        if (pattern[at] == context[t]) {
          p = at + 1;
          ++t;
          continue;
        }
      }
    }
    if (starPattern == std::string_view::npos) {
      return false;
    }
    uint32_t skipped = 0;
    starText += CharacterAt(context, starText, &skipped);
    t = starText;
    p = starPattern;
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool AnyContextMatches(const PickleString& string, std::string_view pattern) {
  return std::any_of(string.contexts.begin(), string.contexts.end(),
                     [&](const std::string& context) { return ContextMatches(pattern, context); });
}

}  // namespace jot

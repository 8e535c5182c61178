// What a string is by its text, and the glob patterns over context lines.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "pickle_reader.h"
#include "utf8.h"

namespace jot {

namespace {

// The blanks by byte, looked up once for each byte of every text.
struct BlankBytes {
  bool blank[256] = {};
  constexpr BlankBytes() {
    for (char c : {' ', '\t', '\n', '\r', '\v', '\f'}) {
      blank[static_cast<uint8_t>(c)] = true;
    }
  }
};
constexpr BlankBytes kBlankBytes;

bool IsBlank(char c) {
  return kBlankBytes.blank[static_cast<uint8_t>(c)];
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

// The bytes a name of an expression goes on with: letters, digits and "_".
struct NameBytes {
  bool name[256] = {};
  constexpr NameBytes() {
    for (int c = 0; c < 256; ++c) {
      name[c] =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
  }
};
constexpr NameBytes kNameBytes;

bool IsNameByte(char c) {
  return kNameBytes.name[static_cast<uint8_t>(c)];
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
  // By length first: most words of a text are none of these, and differ in length from them.
  switch (word.size()) {
    case 2:
      return word == "or" || word == "in" || word == "is" || word == "if";
    case 3:
      return word == "and" || word == "not";
    case 4:
      return word == "else";
    default:
      return false;
  }
}

// The size of the operator at text[i] ("**=", "==", "<", "+" and so on), or 0.
size_t OperatorSize(std::string_view text, size_t i) {
  char c = text[i];
  char next = i + 1 < text.size() ? text[i + 1] : '\0';
  char third = i + 2 < text.size() ? text[i + 2] : '\0';
  switch (c) {
    case '*':
    case '/':
      if (next == c) {
        return third == '=' ? 3 : 2;  // "**", "//", "**=", "//="
      }
      return next == '=' ? 2 : 1;
    case '=':
    case '<':
    case '>':
    case '+':
    case '-':
    case '%':
      return next == '=' ? 2 : 1;
    case '!':
      return next == '=' ? 2 : 0;  // "!" alone is no operator
    case '&':
    case '|':
    case '^':
    case '~':
      return 1;
    default:
      return 0;
  }
}

// The next token of an expression from text[*at] on: a name, a number, a quoted literal or an
// operator. False at the end and for anything else (letters outside ASCII, "?", "!", ";", an
// open quote), which no expression holds; *valid tells the two apart.
bool NextToken(std::string_view text, size_t* at, Token* token, bool* valid) {
  size_t i = *at;
  while (i < text.size() && IsBlank(text[i])) {
    ++i;
  }
  *valid = true;
  if (i == text.size()) {
    *at = i;
    return false;
  }
  char c = text[i];
  size_t start = i;
  if (IsLetter(c) || c == '_') {
    while (i < text.size() && IsNameByte(text[i])) {
      ++i;
    }
    std::string_view word = text.substr(start, i - start);
    *token = {IsKeywordOperator(word) ? TokenKind::kKeyword : TokenKind::kName, word};
  } else if (IsDigit(c)) {
    while (i < text.size() &&
           (IsLetter(text[i]) || IsDigit(text[i]) || text[i] == '.' || text[i] == '_')) {
      ++i;
    }
    *token = {TokenKind::kOperand, text.substr(start, i - start)};
  } else if (c == '"' || c == '\'') {
    size_t close = text.find(c, i + 1);
    if (close == std::string_view::npos) {
      *valid = false;
      return false;
    }
    i = close + 1;
    *token = {TokenKind::kOperand, text.substr(start, i - start)};
  } else if (c == '(' || c == '[' || c == '{') {
    *token = {TokenKind::kOpen, text.substr(i++, 1)};
  } else if (c == ')' || c == ']' || c == '}') {
    *token = {TokenKind::kClose, text.substr(i++, 1)};
  } else if (c == ',' || c == ':') {
    *token = {TokenKind::kComma, text.substr(i++, 1)};
  } else if (c == '.') {
    *token = {TokenKind::kOperator, text.substr(i++, 1)};
  } else {
    size_t size = OperatorSize(text, i);
    if (size == 0) {
      *valid = false;
      return false;
    }
    *token = {TokenKind::kOperator, text.substr(i, size)};
    i += size;
  }
  *at = i;
  return true;
}

bool IsComparisonOrAssignment(std::string_view op) {
  return op == "==" || op == "!=" || op == "<=" || op == ">=" || op == "<" || op == ">" ||
         op.back() == '=';
}

bool IsOperand(const Token& token) {
  return token.kind == TokenKind::kName || token.kind == TokenKind::kOperand;
}

// One operator alone, as an expression tree of a script stores it: "+", "==", "and".
bool IsOperator(std::string_view text) {
  size_t at = 0;
  Token token{};
  Token more{};
  bool valid = true;
  return NextToken(text, &at, &token, &valid) && !NextToken(text, &at, &more, &valid) && valid &&
         (token.kind == TokenKind::kOperator || token.kind == TokenKind::kKeyword) &&
         token.text != ".";
}

// Reads as an expression or a statement: the tokens follow one another as in Python (no two
// names side by side, no operator at either end), and something marks it as code: a
// comparison or an assignment, a call or subscript of a name, or arithmetic and "and", "or",
// "not" among lower-case names.
bool ReadsAsCode(std::string_view text) {
  size_t at = 0;
  Token token{};
  Token before{};
  Token first{};
  bool valid = true;
  bool any = false;
  bool marked = false;
  bool capitalised = false;
  bool arithmetic = false;
  while (NextToken(text, &at, &token, &valid)) {
    if (token.kind == TokenKind::kName && IsUpper(token.text.front()) && token.text != "True" &&
        token.text != "False" && token.text != "None") {
      capitalised = true;
    }
    if (any) {
      bool operandBefore = IsOperand(before) || before.kind == TokenKind::kClose;
      if (IsOperand(token) && operandBefore) {
        return false;
      }
      // A call or a subscript, written as code writes it: the bracket right after the name
      // ("hey [player]" is a line with a substitution).
      if (token.kind == TokenKind::kOpen && token.text != "{" && before.kind == TokenKind::kName &&
          before.text.data() + before.text.size() == token.text.data()) {
        marked = true;
      }
    } else {
      first = token;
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
    before = token;
    any = true;
  }
  if (!valid || !any) {
    return false;
  }
  bool unaryStart =
      first.text == "-" || first.text == "+" || first.text == "~" || first.text == "not";
  if ((first.kind == TokenKind::kOperator && !unaryStart) || first.kind == TokenKind::kComma ||
      first.kind == TokenKind::kClose ||
      (first.kind == TokenKind::kKeyword && first.text != "not")) {
    return false;
  }
  if (before.kind == TokenKind::kOperator || before.kind == TokenKind::kKeyword ||
      before.kind == TokenKind::kOpen) {
    return false;
  }
  return marked || (arithmetic && !capitalised);
}

// The words of a text (runs of bytes between blanks), as far as the classes need them.
struct WordCount {
  size_t words = 0;  // counted up to kNameWords + 1
  std::string_view first;
};

// Up to this many lower-case tokens read as one name ("bg harbour_night", "cg beach 02").
constexpr size_t kNameWords = 4;

WordCount CountWords(std::string_view text) {
  WordCount count;
  size_t i = 0;
  while (i < text.size() && count.words <= kNameWords) {
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) {
      ++i;
    }
    if (i > start) {
      std::string_view word = text.substr(start, i - start);
      if (count.words == 0) {
        count.first = word;
      }
      ++count.words;
    }
  }
  return count;
}

// Matches a "[...]" set at pattern[p] against the character `code`. Gives false in *valid for
// a "[" that has no closing "]" (it then stands for itself).
bool SetMatches(std::string_view pattern, size_t p, char32_t code, size_t* end, bool* valid) {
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
    const char32_t low = DecodeLooseUtf8(pattern, i);
    char32_t high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      if (pattern[i] == '\\' && i + 1 < pattern.size()) {
        ++i;
      }
      high = DecodeLooseUtf8(pattern, i);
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

bool AllWordsAreLowerCaseTokens(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) {
      ++i;
    }
    if (i > start && !IsLowerCaseToken(text.substr(start, i - start))) {
      return false;
    }
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsPythonNameText(std::string_view word) {
  if (word.empty() || !(IsLetter(word.front()) || word.front() == '_')) {
    return false;
  }
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '.'; });
}

bool IsLowerName(std::string_view word) {
  if (word.empty() || !(IsLower(word.front()) || word.front() == '_')) {
    return false;
  }
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return IsLower(c) || IsDigit(c) || c == '_'; });
}

// "1.0", ".5", "-2.25": a number with a fraction, as code writes it.
bool IsDecimalNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || !(IsDigit(text.front()) || text.front() == '.')) {
    return false;
  }
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() < 2) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dot && !IsDigit(text[i])) {
      return false;
    }
  }
  return true;
}

bool IsPathWithBlanks(std::string_view text);

// One quoted literal of a value that code names and nothing else: '"say"', "'#cc6600'",
// '"fonts/My Font.ttf"'. A quoted line of dialogue ('"Wait for me!"', '"Yes."') is none: its
// value holds blanks, or ends as a sentence does.
bool IsQuotedLiteral(std::string_view text) {
  if (text.size() < 3 || (text.front() != '"' && text.front() != '\'') ||
      text.back() != text.front()) {
    return false;
  }
  const std::string_view value = text.substr(1, text.size() - 2);
  bool blank = false;
  if (std::memchr(value.data(), '\\', value.size()) == nullptr) {
    // Without escapes, the quote anywhere inside ends the literal early.
    if (std::memchr(value.data(), text.front(), value.size()) != nullptr) {
      return false;
    }
    blank = std::any_of(value.begin(), value.end(), IsBlank);
  } else {
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == text.front()) {
        return false;
      } else if (IsBlank(text[i])) {
        blank = true;
      }
    }
  }
  if (blank) {
    return IsPathWithBlanks(value);
  }
  const char last = value.back();
  return last != '.' && last != '!' && last != '?' && last != ',' && last != ';' &&
         static_cast<uint8_t>(last) < 0x80;
}

// The literals of code: a quoted string, a number with a fraction, True, False, None.
bool IsCodeLiteral(std::string_view text) {
  return IsQuotedLiteral(text) || IsDecimalNumber(text) || text == "True" || text == "False" ||
         text == "None";
}

bool IsCompoundKeyword(std::string_view word) {
  // By length first, as IsKeywordOperator.
  switch (word.size()) {
    case 2:
      return word == "if";
    case 3:
      return word == "for" || word == "try" || word == "def";
    case 4:
      return word == "elif" || word == "with" || word == "else";
    case 5:
      return word == "while" || word == "class";
    case 6:
      return word == "except";
    case 7:
      return word == "finally";
    default:
      return false;
  }
}

// One line of code or of a script's statements: an expression or assignment; a compound
// statement's header ("if courage > 2: jump('end')", "else:"); a statement that begins with a
// lower-case name and goes on with a literal or an expression ('sound "bell.ogg" loop',
// 'click "Back"', "pause 1.0", "run Jump(\"x\")"); or a block's opening ("panel:").
bool IsStatementLine(std::string_view line);

bool IsCodeLine(std::string_view line) {
  line = Trimmed(line);
  if (line.empty()) {
    return true;
  }
  return ReadsAsCode(line) || IsCodeLiteral(line) || IsStatementLine(line);
}

// The statements of IsCodeLine, for a trimmed line that is no expression.
bool IsStatementLine(std::string_view line) {
  if (line.empty() || !(IsLower(line.front()) || line.front() == '_')) {
    return false;
  }
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end]) && line[end] != ':' && line[end] != '(') {
    ++end;
  }
  const std::string_view first = line.substr(0, end);
  if (!IsLowerName(first)) {
    return false;
  }
  std::string_view rest = Trimmed(line.substr(end));
  if (rest == ":") {
    return true;  // "panel:", "else:"
  }
  if (IsCompoundKeyword(first)) {
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      return false;
    }
    std::string_view head = Trimmed(rest.substr(0, colon));
    std::string_view body = Trimmed(rest.substr(colon + 1));
    return (head.empty() || ReadsAsCode(head) || IsPythonNameText(head) || IsCodeLiteral(head)) &&
           (body.empty() || IsCodeLine(body));
  }
  if (rest.empty()) {
    return false;
  }
  if (rest.front() == '"' || rest.front() == '\'') {
    return rest.find(rest.front(), 1) != std::string_view::npos;
  }
  return IsDecimalNumber(rest) || ReadsAsCode(rest);
}

// Code of several lines: every line is one.
bool IsCodeBlock(std::string_view text) {
  size_t lines = 0;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(from, end - from);
    if (!IsCodeLine(line)) {
      return false;
    }
    if (!Trimmed(line).empty()) {
      ++lines;
    }
    from = end + 1;
  }
  return lines > 0;
}

// A path with blanks in it: one line, a "/" or "\", and a file's extension at the end
// ("images/bg harbour night.png", "fonts/My Font.ttf").
bool IsPathWithBlanks(std::string_view text) {
  // memchr for each byte: find_first_of looks every byte up in its set.
  auto holds = [&](char c) { return std::memchr(text.data(), c, text.size()) != nullptr; };
  if (text.empty() || holds('\n') || !(holds('/') || holds('\\'))) {
    return false;
  }
  const size_t blank = text.find_last_of(" \t");
  const std::string_view last = blank == std::string_view::npos ? text : text.substr(blank + 1);
  return HasFileExtension(last);
}

// Whether the token of an expression at text[at] (a byte that is no blank) is an operand or
// no token at all, as NextToken reads it: after an operand, either ends ReadsAsCode with false.
bool OperandOrNoToken(std::string_view text, size_t at) {
  const char c = text[at];
  if (IsLetter(c) || c == '_') {
    size_t end = at + 1;
    while (end < text.size() && IsNameByte(text[end])) {
      ++end;
    }
    return !IsKeywordOperator(text.substr(at, end - at));
  }
  // A digit begins a number; a quote a literal, or an open quote; the others begin no token.
  return IsDigit(c) || c == '"' || c == '\'' || static_cast<uint8_t>(c) >= 0x80 || c == '?' ||
         c == ';' || c == '@' || c == '$' || c == '`' || c == '#';
}

// Tells at once the commonest shapes of the texts of a script, with the class the rules of
// ClassifyStringText give them; false for any other text.
// - One name of letters, digits and "_" ("say", "music_theme", "Mira"): no literal (but for
//   True, False and None), and no path without a dot or a slash: a capitalised word is text,
//   any other an identifier.
// - A line, on one line and without slashes, of a capitalised name and a blank before an
//   operand or what no expression holds ("Mira looked up.", "The harbour"): no literal, no
//   code (two operands side by side), not all lower case, and no statement (which begins in
//   lower case), so text.
// - Such a line of five words or more that begins with a lower-case name, a blank and either a
//   word beyond ASCII or a second name that is no keyword, a blank and an operand or what no
//   expression holds ("and then she left the harbour."): no code, too many words for a name,
//   and no statement (unless the first word begins a compound statement), so text.
// - A text that begins beyond ASCII ("見て …", "Ёлка"), without slashes: text.
bool QuickClass(std::string_view text, StringClass& quick) {
  const size_t n = text.size();
  if (n == 0) {
    return false;
  }
  auto nameEnd = [&](size_t at) {
    while (at < n && IsNameByte(text[at])) {
      ++at;
    }
    return at;
  };
  auto blanksEnd = [&](size_t at) {
    while (at < n && IsBlank(text[at])) {
      ++at;
    }
    return at;
  };
  auto holds = [&](char c) { return std::memchr(text.data(), c, n) != nullptr; };
  if ((IsLetter(text[0]) || text[0] == '_') && nameEnd(1) == n) {
    if (text == "True" || text == "False" || text == "None") {
      quick = StringClass::kCode;
    } else {
      quick = IsCapitalisedWord(text) ? StringClass::kText : StringClass::kIdentifier;
    }
    return true;
  }
  const size_t first = blanksEnd(0);
  if (first == n) {
    return false;
  }
  if (static_cast<uint8_t>(text[first]) >= 0x80) {
    // What begins beyond ASCII begins no token of an expression, no literal, identifier or
    // statement (on any of its lines), and without slashes it is no path: text.
    if (holds('/') || holds('\\')) {
      return false;
    }
    quick = StringClass::kText;
    return true;
  }
  if (!(IsLetter(text[first]) || text[first] == '_')) {
    return false;
  }
  const size_t firstEnd = nameEnd(first + 1);
  if (firstEnd == n || !IsBlank(text[firstEnd])) {
    return false;
  }
  size_t next = blanksEnd(firstEnd);
  if (next == n) {
    return false;
  }
  if (!IsUpper(text[first])) {
    if (IsCompoundKeyword(text.substr(first, firstEnd - first))) {
      return false;
    }
    // The second word begins beyond ASCII (and so no token), or is a name that is no keyword,
    // with a blank and what follows it.
    if (static_cast<uint8_t>(text[next]) < 0x80) {
      if (!(IsLetter(text[next]) || text[next] == '_')) {
        return false;
      }
      const size_t secondEnd = nameEnd(next + 1);
      if (IsKeywordOperator(text.substr(next, secondEnd - next)) || secondEnd == n ||
          !IsBlank(text[secondEnd])) {
        return false;
      }
      next = blanksEnd(secondEnd);
      if (next == n) {
        return false;
      }
    }
    if (CountWords(text).words <= kNameWords) {
      return false;
    }
  }
  if (!OperandOrNoToken(text, next) || holds('\n') || holds('/') || holds('\\')) {
    return false;
  }
  quick = StringClass::kText;
  return true;
}

}  // namespace

StringClass ClassifyStringText(std::string_view text) {
  if (StringClass quick; QuickClass(text, quick)) {
    return quick;
  }
  WordCount words = CountWords(text);
  if (words.words == 0) {
    return StringClass::kBlank;
  }
  const std::string_view trimmed = Trimmed(text);
  // The bytes that the rules below look for (memchr, which is fast on texts of every length).
  auto holds = [&](char c) {
    return !trimmed.empty() && std::memchr(trimmed.data(), c, trimmed.size()) != nullptr;
  };
  const bool lineBreak = holds('\n');
  const bool forwardSlash = holds('/');
  // A closing text tag ("{i}sigh{/i}", "{b}NO!{/b}") is markup of a line, never part of a path.
  if (forwardSlash && trimmed.find("{/") != std::string_view::npos) {
    return StringClass::kText;
  }
  const bool slash = forwardSlash || holds('\\');
  if (slash && !lineBreak && IsPathWithBlanks(trimmed)) {
    return StringClass::kPath;
  }
  if (IsCodeLiteral(trimmed)) {
    return StringClass::kCode;
  }
  if (words.words == 1) {
    std::string_view token = words.first;
    if (token.find('/') != std::string_view::npos || token.find('\\') != std::string_view::npos) {
      return StringClass::kPath;
    }
    if (IsIdentifierToken(token)) {
      if (HasFileExtension(token)) {
        return StringClass::kPath;
      }
      return IsCapitalisedWord(token) ? StringClass::kText : StringClass::kIdentifier;
    }
  }
  // An operator alone is one word.
  if (ReadsAsCode(text) || (words.words == 1 && IsOperator(text))) {
    return StringClass::kCode;
  }
  if (words.words <= kNameWords && AllWordsAreLowerCaseTokens(text)) {
    return StringClass::kIdentifier;
  }
  // ReadsAsCode and IsCodeLiteral said no for the whole text already.
  if (lineBreak ? IsCodeBlock(text) : IsStatementLine(trimmed)) {
    return StringClass::kCode;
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
      size_t next = t;
      const char32_t code = DecodeLooseUtf8(context, next);
      const size_t size = next - t;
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
    DecodeLooseUtf8(context, starText);  // the "*" takes one more character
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
                     [&](std::string_view context) { return ContextMatches(pattern, context); });
}

}  // namespace jot

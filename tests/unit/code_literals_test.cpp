/*
 * Pins how string literals in Python-like code are found, described and replaced. Source text goes
 * through FindCodeLiterals, whose spans, decoded values and call positions are compared with
 * tables of expected results. RewriteLiteral then turns a literal and a new value into a token,
 * and ReplaceCodeLiterals splices several such values into the code. Both work from literals of an
 * earlier scan, so the scan comes first and must outlive the replacements that point into it.
 * Rewritten tokens are scanned again to show that they read back as the value put in.
 */
#include "code_literals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jot {
namespace {

using namespace std::string_literals;

// A found literal as the tests write it: its token as it stands in the code, then what it holds
// and where it stands.
struct Found {
  std::string token;
  std::string value;  // "!" + the reason's start for an undecodable one
  std::string callee = "";
  // Position among the positional arguments, from 0. It stays -1 both for a literal that is no
  // direct argument (callee empty too) and for a keyword argument, where callee and keyword are
  // set instead.
  int argument = -1;
  std::string keyword = "";
  // Number of adjacent string tokens joined into this literal: 1 for a plain one, 3 for "Hello, "
  // 'wor' r"ld\d".
  int pieces = 1;
};

// Flattens a scanned literal into one line, so that a failed comparison shows all its parts at
// once. The token is cut from the code by the literal's own offsets, which puts a wrong start or
// end into the text. For 'a' in say('a') it gives: 'a' => a @say#0/ x1.
std::string Describe(std::string_view code, const CodeLiteral& literal) {
  std::string out = std::string(code.substr(literal.start, literal.end - literal.start)) + " => " +
                    (literal.decoded ? literal.value : "!" + literal.undecodable) + " @" +
                    literal.callee + "#" + std::to_string(literal.argument) + "/" +
                    literal.keyword + " x" + std::to_string(literal.pieces);
  return out;
}

// Must build the same layout as the overload above, character for character, since the test
// compares the two strings. The "!" of an undecodable literal is not added here; it already stands
// in found.value.
std::string Describe(const Found& found) {
  return found.token + " => " + found.value + " @" + found.callee + "#" +
         std::to_string(found.argument) + "/" + found.keyword + " x" + std::to_string(found.pieces);
}

struct FindCase {
  // Becomes part of the test's name, so it must be unique within the table and hold just letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  std::string code;
  std::vector<Found> found;
};

class FindCodeLiteralsTest : public ::testing::TestWithParam<FindCase> {};

// Reduces both the scan and the table row to lists of description lines and compares them whole,
// so a missing, extra or misplaced literal fails as well as a wrong value.
TEST_P(FindCodeLiteralsTest, FindsEachLiteralWithItsValueAndCall) {
  const FindCase& c = GetParam();
  CodeScan scan = FindCodeLiterals(c.code);
  EXPECT_TRUE(scan.complete) << scan.problem << " at " << scan.stoppedAt;
  std::vector<std::string> actual;
  for (const CodeLiteral& literal : scan.literals) {
    std::string described = Describe(c.code, literal);
    if (!literal.decoded) {
      // Only the reason's beginning is part of the expectation.
      size_t bang = described.find(" => !");
      // Ends the reason, as the callee follows " @". Both searches take the first match, so the
      // token and reason of an undecodable case must not hold these separators themselves.
      size_t at = described.find(" @");
      // The separator " => !" is 5 characters long and 4 of the reason are kept: "a \N" for
      // '\N{BULLET}'. A table row must therefore give exactly four characters after its "!", or
      // the whole reason if that is shorter; the minimum stops the cut from running into the
      // callee.
      size_t keep = std::min(at, bang + 5 + 4);
      described = described.substr(0, keep) + described.substr(at);
    }
    actual.push_back(described);
    // Checked for every literal of every case, so marking depends on the full callee name: "___"
    // and "_.x" do not count.
    EXPECT_EQ(literal.marked, literal.callee == "_" || literal.callee == "__");
  }
  std::vector<std::string> expected;
  for (const Found& found : c.found) {
    expected.push_back(Describe(found));
  }
  // The vectors are compared in order, so rows must list the literals as they follow one another
  // in the code.
  EXPECT_EQ(actual, expected);
}

// Rows list just the literals that are reported: bytes and f-strings yield none, nor does a
// concatenation with an f-string among its pieces. In say(("a"), k=("b"), (("c")), ("d",), ("e"
// 'f'), ...) "a" is argument 0, k takes no position, "c" is 1, the tuple takes 2 although its "d"
// belongs to no call, and the joined "ef" is 3. A starred argument such as *rest takes one
// position, whatever it would expand to. A line break outside brackets ends a concatenation, so
// "e" and "f" on separate lines stay two literals.
INSTANTIATE_TEST_SUITE_P(
    Code, FindCodeLiteralsTest,
    ::testing::Values(
        FindCase{"EveryQuoteKind",
                 "a = 'one'; b = \"two\"; c = '''th\"ree'''; d = \"\"\"fo'ur\"\"\"",
                 {{"'one'", "one"},
                  {"\"two\"", "two"},
                  {"'''th\"ree'''", "th\"ree"},
                  {"\"\"\"fo'ur\"\"\"", "fo'ur"}}},
        FindCase{"TripleQuotesHoldLineBreaksAndLoneQuotes",
                 "x = '''a\n'b''c'''\ny = \"\"\"\"q\"\"\"",
                 {{"'''a\n'b''c'''", "a\n'b''c"}, {"\"\"\"\"q\"\"\"", "\"q"}}},
        FindCase{"Prefixes",
                 R"([r'\d', R"\n", u'\x41', U"\u00e9", ur'\d', x"y"])",
                 {{R"(r'\d')", R"(\d)"},
                  {R"(R"\n")", R"(\n)"},
                  {R"(u'\x41')", "A"},
                  {R"(U"\u00e9")", "\u00e9"},
                  {R"("y")", "y"}}},
        FindCase{"BytesAndFormatStringsAreLexedPast",
                 R"([b'x"', rb"\"", Br'\\', F"{'in'}", rf'{x}\'', fR"{y:{'>'}{3}}", "after"])",
                 {{R"("after")", "after"}}},
        FindCase{"FormatStringFieldsHoldTheirOwnQuotesAndBraces",
                 "[f\"{d[\"k\"]} {{'no'}} {x!r:>{w}} {'}'}\", f'\\N{BULLET} {x}', "
                 "f'''{f\"{'deep'}\"}'''  , f\"{ {'a': '\"'}['a'] }\", 'after']",
                 {{"'after'", "after"}}},
        FindCase{"CommentsHoldNoLiterals",
                 "say('a')  # \"not\" 'a literal' '''\nsay(  # it's\n  \"b\")\n# \"\"\" end",
                 {{"'a'", "a", "say", 0}, {"\"b\"", "b", "say", 0}}},
        FindCase{"Escapes",
                 R"(['\\ \' \" \a\b\f\n\r\t\v', '\101\0\7\777\x41\xE9\u4e16\U0001F3EE', '\d\q\é'])",
                 {{R"('\\ \' \" \a\b\f\n\r\t\v')", "\\ ' \" \a\b\f\n\r\t\v"},
                  {R"('\101\0\7\777\x41\xE9\u4e16\U0001F3EE')",
                   "A\0"s
                   "\a\u01ffA\u00e9\u4e16\U0001F3EE"},
                  {R"('\d\q\é')", "\\d\\q\\\u00e9"}}},
        FindCase{"LineBreaksJoinedOrRead",
                 "['a\\\nb', \"c\\\r\nd\", '''e\r\nf\rg''', r'h\\\ni', r'''j\r\nk''']",
                 {{"'a\\\nb'", "ab"},
                  {"\"c\\\r\nd\"", "cd"},
                  {"'''e\r\nf\rg'''", "e\nf\ng"},
                  {"r'h\\\ni'", "h\\\ni"},
                  {"r'''j\r\nk'''", "j\nk"}}},
        FindCase{"Undecodable",
                 R"(['\N{BULLET}', '\x4', '\u12', '\U00110000', '\ud800', r'\N{BULLET}'])",
                 {{R"('\N{BULLET}')", "!a \\N"},
                  {R"('\x4')", "!a ma"},
                  {R"('\u12')", "!a ma"},
                  {R"('\U00110000')", "!an e"},
                  {R"('\ud800')", "!an e"},
                  {R"(r'\N{BULLET}')", R"(\N{BULLET})"}}},
        FindCase{"NotUtf8", "x = '\xC3('", {{"'\xC3('", "!byte"}}},
        FindCase{"CallsNestedAndKeywords",
                 R"(Person(_("Mira"), "x", color=lantern.tint('#c8ffc8'), what = "w"))",
                 {{R"("Mira")", "Mira", "_", 0},
                  {R"("x")", "x", "Person", 1},
                  {"'#c8ffc8'", "#c8ffc8", "lantern.tint", 0},
                  {R"("w")", "w", "Person", -1, "what"}}},
        FindCase{
            "DottedNamesWithBlanksAndLineBreaks",
            "deck . cards.\\\n  draw ( \"ace\" ,\n  # a note\n  'two', )",
            {{"\"ace\"", "ace", "deck.cards.draw", 0}, {"'two'", "two", "deck.cards.draw", 1}}},
        FindCase{
            "PositionCountsPositionalArgumentsOnly",
            R"(notify(*rest, "a", k="b", **opts); notify(k=1, *rest); notify(x, (y), [z], "c"))",
            {{R"("a")", "a", "notify", 1},
             {R"("b")", "b", "notify", -1, "k"},
             {R"("c")", "c", "notify", 3}}},
        FindCase{"ParenthesesAroundALiteralKeepItAnArgument",
                 R"(say(("a"), k=("b"), (("c")), ("d",), ("e" 'f'), ("g" + x), ("h")[0]))",
                 {{R"("a")", "a", "say", 0},
                  {R"("b")", "b", "say", -1, "k"},
                  {R"("c")", "c", "say", 1},
                  {R"("d")", "d"},
                  {R"("e" 'f')", "ef", "say", 3, "", 2},
                  {R"("g")", "g"},
                  {R"("h")", "h"}}},
        FindCase{"MarkedByUnderscores",
                 R"(_("Back"), __("Save"), ___("Not"), _.x("Not either"))",
                 {{R"("Back")", "Back", "_", 0},
                  {R"("Save")", "Save", "__", 0},
                  {R"("Not")", "Not", "___", 0},
                  {R"("Not either")", "Not either", "_.x", 0}}},
        FindCase{"NotDirectArguments",
                 "say([\"a\"], \"b\" + x, \"c\".upper(), d[\"e\"], {\"f\": 1}, \"g\" if y else "
                 "z, k=-\"h\")\n"
                 "def shade(tone=\"i\"): pass\nclass Lamp(\"j\"): pass\nif (\"k\"): pass\n"
                 "say()(\"l\"); d[0](\"m\"); \"sep\".join(\"n\"); not(\"o\")",
                 {{R"("a")", "a"},
                  {R"("b")", "b"},
                  {R"("c")", "c"},
                  {R"("e")", "e"},
                  {R"("f")", "f"},
                  {R"("g")", "g"},
                  {R"("h")", "h"},
                  {R"("i")", "i"},
                  {R"("j")", "j"},
                  {R"("k")", "k"},
                  {R"("l")", "l"},
                  {R"("m")", "m"},
                  {R"("sep")", "sep"},
                  {R"("n")", "n"},
                  {R"("o")", "o"}}},
        FindCase{"ImplicitConcatenationIsOneLiteral",
                 "_(\"Hello, \" 'wor' r\"ld\\d\")\nx = (\"a\"  # note\n     \"b\")\n"
                 "y = \"c\" \\\n  \"d\"\n\"e\"\n\"f\"\nz = \"g\" f\"{x}\" \"h\"",
                 {{"\"Hello, \" 'wor' r\"ld\\d\"", "Hello, world\\d", "_", 0, "", 3},
                  {"\"a\"  # note\n     \"b\"", "ab", "", -1, "", 2},
                  {"\"c\" \\\n  \"d\"", "cd", "", -1, "", 2},
                  {"\"e\"", "e"},
                  {"\"f\"", "f"}}},
        FindCase{"NonAsciiNamesAndValues",
                 "Person(\"Żaneta 世界\", farbe=u'\xF0\x9F\x8F\xAE')\n\xC3\xA9t\xC3\xA9(\"x\")",
                 {{"\"Żaneta 世界\"", "Żaneta 世界", "Person", 0},
                  {"u'\xF0\x9F\x8F\xAE'", "\xF0\x9F\x8F\xAE", "Person", -1, "farbe"},
                  {"\"x\"", "x", "\xC3\xA9t\xC3\xA9", 0}}}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return info.param.name; });

// The concatenated literal's span covers from its first piece to its last, comments between.
TEST(FindCodeLiterals, ConcatenationSpansFromFirstToLastPiece) {
  // The span starts at offset 5, the first quote, and ends at 25, just past the last one; the
  // comment and line break between the pieces fall inside it.
  std::string code = "x = (\"a\"  # note\n     \"b\")";
  CodeScan scan = FindCodeLiterals(code);
  // An assertion rather than an expectation, because the next check indexes the first literal and
  // must not run on an empty list.
  ASSERT_EQ(scan.literals.size(), 1u);
  EXPECT_EQ(code.substr(scan.literals[0].start, scan.literals[0].end - scan.literals[0].start),
            "\"a\"  # note\n     \"b\"");
}

struct StopCase {
  const char* name;
  std::string code;
  // Literals completed ahead of the stop are still reported, so an incomplete scan can carry
  // results.
  size_t literalsBefore;
  // Byte offset where the unterminated literal begins, its prefix included, not where the scan ran
  // out. In say('a') r' that is 9, the r, rather than 10, the quote.
  size_t stoppedAt;
  std::string problem;
};

class ScanStopTest : public ::testing::TestWithParam<StopCase> {};

// The whole outcome of a broken scan is checked: the flag, the literals gathered so far, the
// offset and the message.
TEST_P(ScanStopTest, AnUnterminatedStringEndsTheScanThere) {
  const StopCase& c = GetParam();
  CodeScan scan = FindCodeLiterals(c.code);
  EXPECT_FALSE(scan.complete);
  EXPECT_EQ(scan.literals.size(), c.literalsBefore);
  EXPECT_EQ(scan.stoppedAt, c.stoppedAt);
  EXPECT_EQ(scan.problem, c.problem);
}

// A plain quote cannot cross a line break, so say("a stops at 4 even though a quote follows on the
// next line. In x = r'a\' the backslash keeps the quote from closing the raw string although it
// stays in the value.
INSTANTIATE_TEST_SUITE_P(
    Code, ScanStopTest,
    ::testing::Values(
        StopCase{"AtTheEnd", "say('a') + 'open", 1, 11, "an unterminated string"},
        StopCase{"AtALineBreak", "say(\"a\nb\")", 0, 4, "an unterminated string"},
        StopCase{"TripleNeverClosed", "'ok'\nx = '''a''", 1, 9, "an unterminated string"},
        StopCase{"EscapedClosingQuote", "x = r'a\\'", 0, 4, "an unterminated string"},
        StopCase{"FormatFieldLeftOpen", "'a', f\"{x\"", 1, 5, "an unterminated f-string"},
        StopCase{"FormatSpecLeftOpen", "f'{x:>'", 0, 0, "an unterminated f-string"},
        StopCase{"PrefixAtTheEnd", "say('a') r'", 1, 9, "an unterminated string"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// Completion is not checked here, since inputs such as a lone quote do stop the scan. What must
// hold is that any literal reported has a usable span.
TEST(FindCodeLiterals, MalformedCodeNeverFailsTheScan) {
  // The s suffix on the last entry keeps its leading NUL; as a plain C string it would end there
  // and test the empty string a second time.
  const std::string codes[] = {"",     ")))]]}",     "(((((\"a\"", "\\",      "'",
                               "f'{",  "f'{{",       "\"\"\"",     "r",       "x.",
                               ".5e+", "0x1e+\"a\"", "#",          "\0\"z\""s};
  for (const std::string& code : codes) {
    CodeScan scan = FindCodeLiterals(code);
    for (const CodeLiteral& literal : scan.literals) {
      // Callers cut and replace text by these offsets, so an end past the code would reach outside
      // it.
      EXPECT_LE(literal.end, code.size()) << code;
      // A token includes its quotes, so even an empty string literal covers some bytes.
      EXPECT_LT(literal.start, literal.end) << code;
    }
  }
  // Unclosed brackets do not hold back the literal inside them, and below, stray closing ones do
  // not upset the call that follows.
  EXPECT_EQ(FindCodeLiterals("(((((\"a\"").literals.size(), 1u);
  EXPECT_EQ(FindCodeLiterals("))) say(\"a\")").literals.at(0).callee, "say");
}

struct RewriteCase {
  const char* name;
  std::string code;  // one literal
  std::string value;
  std::string expected;  // the new token, or "refused: " and the refusal's end
};

class RewriteLiteralTest : public ::testing::TestWithParam<RewriteCase> {};

// Takes one of two paths, told apart by the expected text: a refusal is matched by its ending,
// while a token is matched whole and then scanned again.
TEST_P(RewriteLiteralTest, WritesTheValueInTheLiteralsQuotesOrRefuses) {
  const RewriteCase& c = GetParam();
  CodeScan scan = FindCodeLiterals(c.code);
  ASSERT_EQ(scan.literals.size(), 1u);
  LiteralToken token = RewriteLiteral(scan.literals[0], c.value);
  // A match at position 0 means the text starts with the marker, which is 9 characters long; the
  // rest is the wanted ending.
  if (c.expected.rfind("refused: ", 0) == 0) {
    ASSERT_FALSE(token.ok) << token.token;
    std::string reason = c.expected.substr(9);
    // Just the end is compared, as the front of a message may name the literal's own prefix and
    // quotes. The minimum keeps the subtraction from wrapping around when the refusal is shorter
    // than the wanted ending; the comparison then simply fails.
    EXPECT_EQ(
        token.refusal.substr(token.refusal.size() - std::min(token.refusal.size(), reason.size())),
        reason);
    return;
  }
  ASSERT_TRUE(token.ok) << token.refusal;
  EXPECT_EQ(token.token, c.expected);
  // Reading the token back catches an escape that looks right but ends the string early or changes
  // its value: there must be one literal again, holding the requested text.
  CodeScan again = FindCodeLiterals(token.token);
  ASSERT_EQ(again.literals.size(), 1u);
  EXPECT_EQ(again.literals[0].value, c.value);
}

// In triple quotes the value "x"""y" keeps its first quote bare, escapes two of the three in the
// run, and escapes the last, which would otherwise merge with the closing quotes. A carriage
// return is escaped even there, because the scan reads a bare \r\n as \n. Raw literals have no
// escapes to fall back on, so they refuse instead: two backslashes at the end are accepted, but
// three are not, as the odd one would hold the closing quote.
INSTANTIATE_TEST_SUITE_P(
    Values, RewriteLiteralTest,
    ::testing::Values(
        RewriteCase{"DoubleQuote", "\"a\"", "say \"hi\" it's", R"("say \"hi\" it's")"},
        RewriteCase{"SingleQuote", "'a'", "say \"hi\" it's", R"('say "hi" it\'s')"},
        RewriteCase{"Backslashes", "'a'", "a\\b\\", R"('a\\b\\')"},
        RewriteCase{"LineBreakInSingleQuotes", "\"a\"", "two\nlines", R"("two\nlines")"},
        RewriteCase{"LineBreakKeptInTripleQuotes", "\"\"\"a\"\"\"", "two\nlines",
                    "\"\"\"two\nlines\"\"\""},
        RewriteCase{"ControlCharacters", "'a'", "\r\t\a\b\f\v\x01\x7f"s + "\0"s,
                    R"('\r\t\a\b\f\v\x01\x7f\x00')"},
        RewriteCase{"CarriageReturnInTripleQuotes", "'''a'''", "a\r\nb", "'''a\\r\nb'''"},
        RewriteCase{"TripleQuoteRunAndTrailingQuote", "\"\"\"a\"\"\"", "\"x\"\"\"y\"",
                    R"(""""x\"\""y\"""")"},
        RewriteCase{"OtherQuoteInTriple", "'''a'''", "\"\"\"", "'''\"\"\"'''"},
        RewriteCase{"TripleSingleQuoteValue", "'''a'''", "'''", R"('''\'\'\'''')"},
        RewriteCase{"NonAsciiAsItIs", "u'a'", "Zur\u00fcck \U0001F3EE",
                    "u'Zur\u00fcck \U0001F3EE'"},
        RewriteCase{"PrefixKept", "U\"\"\"a\"\"\"", "b", "U\"\"\"b\"\"\""},
        RewriteCase{"Empty", "'a'", "", "''"},
        RewriteCase{"RawHoldsBackslashes", "r'a'", "\\d+\\\\", R"(r'\d+\\')"},
        RewriteCase{"RawHoldsAnEscapedQuote", "R\"a\"", "a\\\"b", R"(R"a\"b")"},
        RewriteCase{"RawTripleHoldsLineBreaksAndQuotes", "r\"\"\"a\"\"\"", "say \"hi\"\n\"\"!",
                    "r\"\"\"say \"hi\"\n\"\"!\"\"\""},
        RewriteCase{"RawRefusesItsQuote", "r\"a\"", "say \"hi\"",
                    "refused: the quote \" unless a backslash stands before it"},
        RewriteCase{"RawRefusesALineBreak", "r'a'", "two\nlines",
                    "refused: a line break; keep the translation on one line"},
        RewriteCase{"RawRefusesATrailingBackslash", "R'a'", "a\\\\\\",
                    "refused: a backslash at its end"},
        RewriteCase{"RawTripleRefusesThreeQuotes", "r'''a'''", "x'''y",
                    "refused: three quotes ' in a row"},
        RewriteCase{"RawTripleRefusesATrailingQuote", "r\"\"\"a\"\"\"", "x\"\"",
                    "refused: the quote \" at its end"},
        RewriteCase{"RawRefusesACarriageReturn", "r'''a'''", "a\r\nb",
                    "refused: a carriage return (it would read as a line break)"},
        RewriteCase{"RawRefusesNul", "r'a'", "a\0"s, "refused: a NUL character"},
        RewriteCase{"NotUtf8", "'a'", "\xC3(", "refused: the translation is not valid UTF-8"},
        RewriteCase{"Concatenated", "_('a' \"b\")", "c", "refused: it cannot be replaced as one"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

TEST(RewriteLiteral, RawRefusalNamesTheLiteralsQuotes) {
  CodeScan scan = FindCodeLiterals("r'''x'''");
  LiteralToken token = RewriteLiteral(scan.literals.at(0), "'''");
  // Pins the full message once, including the r'''...''' built from the literal's prefix and
  // quotes; the table above checks endings alone.
  EXPECT_EQ(token.refusal,
            "this text stands in the code as a raw literal (r'''...'''), which cannot hold three "
            "quotes ' in a row");
}

TEST(ReplaceCodeLiterals, ReplacesSeveralAtOnceAndKeepsEveryOtherByte) {
  std::string code = "Person(\"Mira\", color=\"#c8ffc8\")  # \"x\"\n_('Back') + r'''\\n'''\n";
  CodeScan scan = FindCodeLiterals(code);
  // The "x" in the comment is not counted, so index 2 is 'Back' and index 3 the raw literal.
  ASSERT_EQ(scan.literals.size(), 4u);
  // Given out of source order and with lengths that differ from the old tokens. The offsets all
  // refer to the original code, so neither the order nor an earlier change of length may shift
  // another replacement.
  CodeRewrite result = ReplaceCodeLiterals(code, {{&scan.literals[3], "a\nb"},
                                                  {&scan.literals[0], "Mïra \"M\""},
                                                  {&scan.literals[2], "Zurück"}});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.code,
            "Person(\"Mïra \\\"M\\\"\", color=\"#c8ffc8\")  # \"x\"\n_('Zurück') + r'''a\nb'''\n");
  // With nothing to replace the call succeeds and returns the code unchanged.
  CodeRewrite none = ReplaceCodeLiterals(code, {});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.code, code);
}

// One bad replacement refuses the entire request, though the first one here is fine; the remaining
// four are each reported rather than just the first failure.
TEST(ReplaceCodeLiterals, RefusesWholeAndNamesEveryReplacementAtFault) {
  std::string code = "say(r'a', 'b', 'c')";
  CodeScan scan = FindCodeLiterals(code);
  ASSERT_EQ(scan.literals.size(), 3u);
  CodeLiteral outside = scan.literals[2];
  // A copy is altered, which leaves the scan's own literal intact; its end now lies one byte
  // beyond the code.
  outside.end = code.size() + 1;
  CodeRewrite result = ReplaceCodeLiterals(code, {{&scan.literals[1], "fine"},
                                                  {&scan.literals[0], "x\ny"},
                                                  {&outside, "z"},
                                                  {&scan.literals[1], "again"},
                                                  {nullptr, "none"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, "");
  ASSERT_EQ(result.refusals.size(), 4u);
  // The index counts within the list of replacements, not among the literals: the raw r'a' is
  // literal 0 but was passed second.
  EXPECT_EQ(result.refusals[0].index, 1u);
  EXPECT_NE(result.refusals[0].reason.find("line break"), std::string::npos);
  EXPECT_EQ(result.refusals[1].index, 2u);
  EXPECT_EQ(result.refusals[1].reason, "the literal does not lie within the code");
  // Entry 3 names the same literal as entry 0. The earlier entry stands and the later one is
  // reported as overlapping.
  EXPECT_EQ(result.refusals[2].index, 3u);
  EXPECT_EQ(result.refusals[2].reason, "the literal overlaps another replaced one");
  // A null literal is refused under its own index instead of being dereferenced; its wording is
  // left open.
  EXPECT_EQ(result.refusals[3].index, 4u);
}

}  // namespace
}  // namespace jot

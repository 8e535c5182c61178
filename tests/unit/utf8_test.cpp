#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace jot {
namespace {

using namespace std::string_literals;

struct Utf8Case {
  const char* name;
  std::string text;
  size_t validPrefix;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, FindsTheFirstByteThatIsNotWellFormed) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(ValidUtf8Prefix(c.text), c.validPrefix);
  EXPECT_EQ(IsValidUtf8(c.text), c.validPrefix == c.text.size());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Test,
    ::testing::Values(
        Utf8Case{"Empty", "", 0}, Utf8Case{"AsciiWithNul", "abc\0defghijkl"s, 13},
        Utf8Case{"EveryLength", "\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 14},
        Utf8Case{"LongAsciiThenBadByte", "abcdefghijklmnop\xFFq", 16},
        Utf8Case{"LoneContinuation", "a\x80", 1}, Utf8Case{"OverlongTwoBytes", "\xC0\xAF", 0},
        Utf8Case{"OverlongThreeBytes", "\xE0\x9F\xBF", 0},
        Utf8Case{"Surrogate", "ok\xED\xA0\x80", 2},
        Utf8Case{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", 0},
        Utf8Case{"CutShort", "abc\xE2\x82", 3}, Utf8Case{"LeadF5", "\xF5\x80\x80\x80", 0}));

// Each text decoded from its start to its end: the code points and where each one began.
struct DecodeCase {
  const char* name;
  std::string text;
  std::vector<std::pair<char32_t, size_t>> decoded;
};

class DecodeUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, GivesEachCodePointOrABadByteAsItself) {
  const DecodeCase& c = GetParam();
  std::vector<std::pair<char32_t, size_t>> decoded;
  for (size_t at = 0; at < c.text.size();) {
    const size_t start = at;
    decoded.emplace_back(DecodeUtf8(c.text, at), start);
    ASSERT_GT(at, start);
  }
  EXPECT_EQ(decoded, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeUtf8Test,
    ::testing::Values(
        DecodeCase{"EveryLength",
                   "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   {{U'a', 0}, {0xE9, 1}, {0x20AC, 3}, {0x1F600, 6}}},
        DecodeCase{"Limits", "\xC2\x80\xF4\x8F\xBF\xBF", {{0x80, 0}, {0x10FFFF, 2}}},
        // An overlong form, a surrogate and a cut-off sequence are bytes of their own.
        DecodeCase{"OverlongIsBytes", "\xC0\xAFx", {{0xC0, 0}, {0xAF, 1}, {U'x', 2}}},
        DecodeCase{"SurrogateIsBytes", "\xED\xA0\x80", {{0xED, 0}, {0xA0, 1}, {0x80, 2}}},
        DecodeCase{"CutShortIsBytes", "\xE2\x82", {{0xE2, 0}, {0x82, 1}}}));

// Pickle's strings are read as Python reads them with "surrogatepass": encoded surrogates
// (ED A0..BF) are taken, everything else that ValidUtf8Prefix refuses stays refused.
TEST(IsUtf8AllowingSurrogates, TakesEncodedSurrogatesOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain text, long enough for the sixteen-byte steps", true},
      {"\xED\xA0\x80", true},               // the first high surrogate
      {"\xED\xBF\xBF and more", true},      // the last low surrogate
      {"\xED\x9F\xBF", true},               // just below the surrogates
      {"\xED\xC0\x80", false},              // no continuation byte
      {"\xC0\xAF", false},                  // overlong
      {"\xE0\x9F\xBF", false},              // overlong
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"abcdefghijklmnop\xED\xA0", false},  // cut short after a run of ASCII
      {"\xF5\x80\x80\x80", false},
  };
  for (const auto& [text, taken] : cases) {
    EXPECT_EQ(IsUtf8AllowingSurrogates(text), taken) << testing::PrintToString(text);
  }
}

class DecodeLooseUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLooseUtf8Test, DecodesByTheShapeOfTheBytes) {
  const DecodeCase& c = GetParam();
  std::vector<std::pair<char32_t, size_t>> decoded;
  for (size_t at = 0; at < c.text.size();) {
    const size_t start = at;
    decoded.emplace_back(DecodeLooseUtf8(c.text, at), start);
    ASSERT_GT(at, start);
  }
  EXPECT_EQ(decoded, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeLooseUtf8Test,
    ::testing::Values(
        DecodeCase{"EveryLength",
                   "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   {{U'a', 0}, {0xE9, 1}, {0x20AC, 3}, {0x1F600, 6}}},
        // Overlong forms, surrogates and values beyond U+10FFFF are decoded as they stand.
        DecodeCase{"Overlong", "\xC0\xAFx", {{0x2F, 0}, {U'x', 2}}},
        DecodeCase{"Surrogate", "\xED\xA0\x80", {{0xD800, 0}}},
        DecodeCase{"BeyondTheLast", "\xF4\x90\x80\x80", {{0x110000, 0}}},
        // A byte without the continuation bytes it announces stands for itself.
        DecodeCase{"CutShort", "\xE2\x82", {{0xE2, 0}, {0x82, 1}}},
        DecodeCase{"BrokenSequence", "\xC3x", {{0xC3, 0}, {U'x', 1}}},
        DecodeCase{"LoneContinuation", "\x80", {{0x80, 0}}}));

TEST(CutAtCharacter, NeverSplitsACharacter) {
  const std::string text = "ab\xE2\x82\xAC";  // "ab" and a three-byte character
  EXPECT_EQ(CutAtCharacter(text, 10), text);
  EXPECT_EQ(CutAtCharacter(text, 5), text);
  EXPECT_EQ(CutAtCharacter(text, 4), "ab");
  EXPECT_EQ(CutAtCharacter(text, 3), "ab");
  EXPECT_EQ(CutAtCharacter(text, 2), "ab");
  EXPECT_EQ(CutAtCharacter(text, 1), "a");
  EXPECT_EQ(CutAtCharacter("\x80\x80\x80", 2), "");  // continuation bytes only: nothing whole
}

// Stepping over text that need not be valid: a lead byte and every continuation byte after it,
// as a glob's "?" and a cut of shown code take a character.
TEST(CharacterSteps, TakeContinuationBytesWhateverTheirForm) {
  const std::string text = "a\xE2\x82\xAC\xC0\xAF\xAF\x80z";
  EXPECT_EQ(CharacterLength(text, 0), 1u);
  EXPECT_EQ(CharacterLength(text, 1), 3u);
  EXPECT_EQ(CharacterLength(text, 4),
            4u);  // an overlong lead, and more continuations than it takes
  EXPECT_EQ(CharacterLength(text, 8), 1u);
  EXPECT_EQ(CharacterLength("\xE2\x82", 0), 2u);  // cut short at the end of the text
  EXPECT_EQ(CharacterStart(text, 3), 1u);
  EXPECT_EQ(CharacterStart(text, 7), 4u);
  EXPECT_EQ(CharacterStart(text, 8), 8u);
  EXPECT_EQ(CharacterStart(text, text.size()), text.size());
  EXPECT_EQ(CharacterStart("\x80\x80", 1), 0u);
}

}  // namespace
}  // namespace jot

#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace jot

// The contexts of a reading written on several threads: a pickle large enough to be split among
// them reads the same, string by string and context by context, as on one thread, whether every
// string is picked or a few; and a string's contexts are its own, whatever was named before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pickle_reader.h"
#include "record_fixtures.h"

namespace jot {
namespace {

using namespace std::string_literals;

constexpr auto& BinUnicode = testing::StringRecord;

// A chain of `depth` lists, each holding a string and the next list, put in place innermost
// first (APPENDS), so that the deepest string, whose path is cut, is named before the shallower
// ones on its way.
std::string ListChain(int depth, int id) {
  std::string opcodes;
  for (int level = 0; level < depth; ++level) {
    opcodes += "](" + BinUnicode("chain " + std::to_string(id) + " level " + std::to_string(level));
  }
  for (int level = 0; level < depth; ++level) {
    opcodes += "e";
  }
  return opcodes;
}

// A scene of `lines` statements in a list, in batches of APPENDS as a pickler writes them: say
// tuples with the tag memoised once and fetched again (and the speaker, now and then), dictionaries
// naming who speaks, objects of a class with their state, and now and then a chain of lists deeper
// than a path is shown.
std::string Scene(int lines) {
  std::string pickle = "\x80\x02]q\x00("s + BinUnicode("say") + "q\x01" + "0"s +
                       BinUnicode("narrator") + "q\x02" + "0"s;
  for (int i = 0; i < lines; ++i) {
    if (i % 500 == 499) {
      pickle += "e(";
    }
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        // Now and then the narrator, fetched again, whose first uses are spread over the scene.
        pickle += "(h\x01" + (i % 1900 == 0 ? "h\x02"s : BinUnicode("mira")) +
                  BinUnicode("Line " + n + ", said.") + "t";
        break;
      case 1:
        pickle += "}(" + BinUnicode("who") + BinUnicode("oren") + BinUnicode("what") +
                  BinUnicode("Reply " + n + ".") + "u";
        break;
      case 2:
        pickle += "cfable.nodes\nChoice\n)\x81}(" + BinUnicode("caption") + BinUnicode("Go " + n) +
                  BinUnicode("target") + BinUnicode("scene_" + n) + "ub";
        break;
      default:
        pickle += i % 1000 == 3 ? ListChain(30, i) : BinUnicode("Aside " + n + ".");
        break;
    }
  }
  pickle += "e.";
  return pickle;
}

// Every string's contexts, one string a line.
std::vector<std::string> ContextsByString(const PickleReading& reading) {
  std::vector<std::string> told;
  for (const PickleString& string : reading.strings) {
    std::string line = std::to_string(string.start) + ":";
    for (std::string_view context : string.contexts) {
      line += "|";
      line += context;
    }
    told.push_back(line);
  }
  return told;
}

size_t ContextCount(const PickleReading& reading) {
  size_t count = 0;
  for (const PickleString& string : reading.strings) {
    count += string.contexts.size();
  }
  return count;
}

TEST(ContextThreadsTest, ContextsOnSeveralThreadsAreThoseOfOne) {
  const std::string bytes = Scene(60000);
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  const int32_t size = static_cast<int32_t>(data.size());
  const PickleReading unchosen = ReadPickleStrings(data.data(), size);
  ASSERT_TRUE(unchosen.ok) << unchosen.FailureMessage();
  const size_t count = unchosen.strings.size();
  const std::vector<std::string> everyContext = ContextsByString(unchosen);
  // Large enough to be split among every number of threads below, 8 but in fewer ranges.
  ASSERT_GE(ContextCount(unchosen), 4 * kContextsPerThread);

  std::vector<uint8_t> everyThird(count);
  std::vector<uint8_t> fewScattered(count, 0);
  for (size_t i = 0; i < count; ++i) {
    everyThird[i] = i % 3 == 0 ? 1 : 0;
    fewScattered[i] = i % 997 == 5 ? 1 : 0;
  }
  struct Choice {
    const char* name;
    std::vector<uint8_t> flags;
  };
  const std::vector<Choice> choices = {{"every string", {}},
                                       {"every third string", everyThird},
                                       {"a few strings", fewScattered},
                                       {"no string", std::vector<uint8_t>(count, 0)}};
  for (const Choice& choice : choices) {
    auto choose = [&](const PickleReading&) { return choice.flags; };
    const PickleReading one = ReadPickleStrings(data.data(), size, choose, 1);
    ASSERT_TRUE(one.ok);
    const std::vector<std::string> expected = ContextsByString(one);
    // A picked string has the contexts the reading without a choice gives it.
    for (size_t i = 0; i < count; ++i) {
      const bool picked = choice.flags.size() != count || choice.flags[i] != 0;
      ASSERT_EQ(expected[i],
                picked ? everyContext[i] : std::to_string(unchosen.strings[i].start) + ":")
          << choice.name << ", string " << i;
    }
    for (int threads : {2, 3, 8}) {
      const PickleReading several = ReadPickleStrings(data.data(), size, choose, threads);
      ASSERT_TRUE(several.ok);
      EXPECT_EQ(ContextsByString(several), expected) << choice.name << ", " << threads;
      EXPECT_EQ(several.placeNames, one.placeNames);
    }
  }
}

// A string's contexts do not depend on which strings were named before it: picked alone, each
// string of a chain deeper than a path is shown (whose deepest string is named first and has its
// path cut) and of its neighbours gets what it gets among all of them.
TEST(ContextThreadsTest, AStringPickedAloneHasItsContextsAmongAll) {
  const std::string bytes =
      "\x80\x02]q\x00("s + ListChain(40, 1) + BinUnicode("After.") + ListChain(26, 2) + "e.";
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  const int32_t size = static_cast<int32_t>(data.size());
  const PickleReading all = ReadPickleStrings(data.data(), size);
  ASSERT_TRUE(all.ok) << all.FailureMessage();
  const std::vector<std::string> expected = ContextsByString(all);
  // A string of the chain 17 steps down shows its whole way from the top; the deepest is cut.
  std::string way = "[0]";
  for (int level = 0; level < 15; ++level) {
    way += "[1]";
  }
  ASSERT_FALSE(all.strings.at(15).contexts.empty());
  ASSERT_FALSE(all.strings.at(39).contexts.empty());
  ASSERT_EQ(std::string(all.strings.at(15).contexts[0]), way + "[0]");
  ASSERT_EQ(std::string(all.strings.at(39).contexts[0]).rfind("\xE2\x80\xA6[1]", 0), 0u);
  for (size_t i = 0; i < all.strings.size(); ++i) {
    std::vector<uint8_t> alone(all.strings.size(), 0);
    alone[i] = 1;
    const PickleReading picked =
        ReadPickleStrings(data.data(), size, [&](const PickleReading&) { return alone; });
    ASSERT_TRUE(picked.ok);
    EXPECT_EQ(ContextsByString(picked).at(i), expected[i]) << "string " << i;
  }
}

}  // namespace
}  // namespace jot

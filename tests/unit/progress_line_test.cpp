/*
 * Checks the text of a progress line and the exact bytes that reach a terminal while one is shown.
 * FormatProgress is called directly with a state and a width, so its tests compare plain strings.
 * ProgressLine gets a recording output instead, and its tests compare the ordered list of writes.
 */
#include "progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jot {
namespace {

ProgressState State(int done, int total, int64_t bytesDone, int64_t bytesTotal,
                    std::string_view current) {
  return ProgressState{done, total, bytesDone, bytesTotal, current};
}

TEST(FormatProgressTest, CountsBytesInTheTotalsUnitAndTheName) {
  struct Case {
    ProgressState state;
    std::string line;
  };
  // The total picks the unit for both figures: 1536 of 4096 reads 1.5 of 4.0 KiB, and 19293798 /
  // 1048576 gives 18.4 beside 97.0 MiB. An empty name drops the colon too. A line feed and an
  // escape byte each become one question mark, as sent raw they would break the line or start a
  // terminal command.
  const Case cases[] = {
      {State(0, 3, 0, 900, "a.rpyc"), "0/3 scripts, 0 of 900 bytes: a.rpyc"},
      {State(2, 3, 1536, 4096, ""), "2/3 scripts, 1.5 of 4.0 KiB"},
      {State(37, 200, 19293798, 101711872, "chapters/day 1.rpyc"),
       "37/200 scripts, 18.4 of 97.0 MiB: chapters/day 1.rpyc"},
      {State(1, 2, int64_t{3} << 29, int64_t{5} << 30, "x"), "1/2 scripts, 1.5 of 5.0 GiB: x"},
      {State(1, 2, 0, 10, "line\nbreak\x1b[2J"), "1/2 scripts, 0 of 10 bytes: line?break?[2J"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgress(c.state, 80), c.line);
  }
}

TEST(FormatProgressTest, ALongNameLosesItsBeginningAndTheLineNeverFillsTheWidth) {
  const ProgressState state = State(5, 9, 10, 20, "chapters/the long way home.rpyc");
  // "5/9 scripts, 10 of 20 bytes: " is 29 columns.
  EXPECT_EQ(FormatProgress(state, 61),
            "5/9 scripts, 10 of 20 bytes: chapters/the long way home.rpyc");
  // Width 60 allows 59 columns: the counts take 29, and the other 30 hold three dots and the
  // name's last 27 characters.
  EXPECT_EQ(FormatProgress(state, 60),
            "5/9 scripts, 10 of 20 bytes: ...ters/the long way home.rpyc");
  EXPECT_EQ(FormatProgress(state, 34), "5/9 scripts, 10 of 20 bytes: ...c");
  // In 19 columns not even the counts fit, so they are cut as well.
  EXPECT_EQ(FormatProgress(state, 20), "5/9 scripts, 10 of ");
  // Wide characters take two columns each and are never cut in half.
  const ProgressState wide = State(5, 9, 10, 20, "ハル-夜.rpyc");  // 12 columns
  EXPECT_EQ(FormatProgress(wide, 42), "5/9 scripts, 10 of 20 bytes: ハル-夜.rpyc");
  EXPECT_EQ(FormatProgress(wide, 41), "5/9 scripts, 10 of 20 bytes: ...-夜.rpyc");
  EXPECT_EQ(FormatProgress(wide, 40), "5/9 scripts, 10 of 20 bytes: ...夜.rpyc");
}

struct Terminal {
  std::vector<std::string> writes;
  // The write callback holds a pointer to this object, so a Terminal must outlive the ProgressLine
  // that uses it. The zero interval lets each Show draw.
  ProgressOutput Output(bool enabled, int columns = 80) {
    ProgressOutput output;
    output.enabled = enabled;
    output.write = [this](const std::string& bytes) { writes.push_back(bytes); };
    output.columns = [columns] { return columns; };
    output.interval = std::chrono::milliseconds(0);
    return output;
  }
};

TEST(ProgressLineTest, RedrawsInPlaceBlanksWhatALongerLineLeftAndClearsAtTheEnd) {
  Terminal terminal;
  {
    ProgressLine line(terminal.Output(true));
    line.Show(State(0, 2, 0, 30, "chapters/long name.rpyc"));
    line.Show(State(1, 2, 20, 30, "b.rpyc"));
  }
  const std::string first = "0/2 scripts, 0 of 30 bytes: chapters/long name.rpyc";  // 51
  const std::string second = "1/2 scripts, 20 of 30 bytes: b.rpyc";                 // 35
  // The second line is 51 - 35 = 16 columns shorter, so 16 spaces cover the rest; writing it again
  // puts the cursor back behind its text. The last write comes from the destructor, hence the
  // inner scope above.
  EXPECT_EQ(terminal.writes, (std::vector<std::string>{
                                 "\r" + first, "\r" + second + std::string(16, ' ') + "\r" + second,
                                 "\r" + std::string(35, ' ') + "\r"}));
}

TEST(ProgressLineTest, WritesNothingWhenNotOnATerminal) {
  Terminal terminal;
  {
    ProgressLine line(terminal.Output(false));
    line.Show(State(0, 2, 0, 30, "a.rpyc"));
    line.Clear();
  }
  EXPECT_TRUE(terminal.writes.empty());
}

TEST(ProgressLineTest, RedrawsNoMoreOftenThanTheInterval) {
  Terminal terminal;
  ProgressOutput output = terminal.Output(true);
  output.interval = std::chrono::hours(1);
  ProgressLine line(output);
  line.Show(State(0, 3, 0, 3, "a"));
  line.Show(State(1, 3, 1, 3, "b"));
  line.Clear();
  line.Show(State(2, 3, 2, 3, "c"));  // a new line after a clear is drawn at once
  // State b falls within the hour and is dropped. The line is still alive here, so its destructor
  // adds nothing to the list.
  EXPECT_EQ(terminal.writes, (std::vector<std::string>{"\r0/3 scripts, 0 of 3 bytes: a",
                                                       "\r" + std::string(28, ' ') + "\r",
                                                       "\r2/3 scripts, 2 of 3 bytes: c"}));
}

}  // namespace
}  // namespace jot

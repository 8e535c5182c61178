/*
 * Runs CheckMarkup on pairs of a source text and its translation and compares what it reports with
 * lists written by hand. The rows of each table go through ExpectFindings, which compares findings
 * by position, so a row lists them in the order CheckMarkup returns them. An empty list means the
 * translation passes without even a warning. ExpectFindings also holds HasMarkupError to the same
 * rows, so the severities in a table decide what that function must answer.
 */
#include "markup_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jot {
namespace {

// One finding as a case expects it: its rule, its severity and a piece of its message that
// names what is wrong.
struct Expected {
  MarkupRule rule;
  Severity severity;
  std::string names;
};

// One row of a table. The text in what is only printed when a check fails, to tell the rows apart.
struct MarkupCase {
  const char* what;
  std::string source;
  std::string translation;
  std::vector<Expected> findings;
};

constexpr auto kError = Severity::kError;
constexpr auto kWarning = Severity::kWarning;

void ExpectFindings(const MarkupCase& c) {
  const std::vector<MarkupFinding> found = CheckMarkup(c.source, c.translation);
  // ASSERT_EQ returns from this function when the counts differ, because the loop below uses one
  // index for both lists. The caller's loop still goes on to its next row. The lambda runs only on
  // a failure and lists every message found, which shows the finding that is extra or lacking.
  ASSERT_EQ(found.size(), c.findings.size()) << c.what << [&] {
    std::string all;
    for (const MarkupFinding& f : found) {
      all += "\n  " + f.message;
    }
    return all;
  }();
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].rule, c.findings[i].rule) << c.what << ": " << found[i].message;
    EXPECT_EQ(found[i].severity, c.findings[i].severity) << c.what << ": " << found[i].message;
    // The expected text may stand anywhere in the message, so a row quotes just the part that
    // tells its finding from others.
    EXPECT_NE(found[i].message.find(c.findings[i].names), std::string::npos)
        << c.what << ": " << found[i].message;
  }
  // True is expected exactly when the row lists at least one error: a row with warnings alone, or
  // with no findings, must give false.
  EXPECT_EQ(HasMarkupError(found),
            std::any_of(c.findings.begin(), c.findings.end(),
                        [](const Expected& e) { return e.severity == kError; }))
      << c.what;
}

// Substitutions are compared by their whole text and by how often each occurs, not by their order.
// A changed conversion is therefore two findings: [score!u] is missing and [score] is new. In the
// row with "[[note] [who]", the source holds only [who], since "[[" is an escaped bracket, so
// writing it single adds [note]. An open bracket is an error only if the source has none.
TEST(MarkupCheckTest, Substitutions) {
  const MarkupCase cases[] = {
      {"kept", "Hello [player]!", "Bonjour [player] !", {}},
      {"renamed",
       "Hello [player]!",
       "Bonjour [joueur] !",
       {{MarkupRule::kSubstitution, kError, "[player] is missing"},
        {MarkupRule::kSubstitution, kError, "[joueur] is not in the original"}}},
      {"several in another order",
       "[a] gives [b.name] to [c!u]",
       "[c!u] reçoit [b.name] de [a]",
       {}},
      {"one of two dropped",
       "[who] and [who]",
       "[who]",
       {{MarkupRule::kSubstitution, kError, "[who] stands twice in the original and once"}}},
      {"conversion changed",
       "[score!u]",
       "[score]",
       {{MarkupRule::kSubstitution, kError, "[score!u] is missing"},
        {MarkupRule::kSubstitution, kError, "[score] is not in the original"}}},
      {"indexed with brackets of its own", "[items[0]] here", "ici [items[0]]", {}},
      {"an escaped bracket is no substitution", "[[not one]", "[[pas une]", {}},
      {"an escaped bracket written single",
       "[[note] [who]",
       "[note] [who]",
       {{MarkupRule::kSubstitution, kError, "[note] is not in the original"}}},
      {"a bracket left open",
       "[who] waits",
       "[who] attend [",
       {{MarkupRule::kSubstitution, kError, "a square bracket [ that no ] closes"}}},
      {"a bracket open in the source too", "[who] waits [", "[who] attend [", {}},
      {"non-ASCII names", "Привет, [имя]!", "こんにちは、[имя]！", {}},
  };
  // A row that fails does not stop the loop, so one run shows every row that is wrong.
  for (const MarkupCase& c : cases) {
    ExpectFindings(c);
  }
}

// A field runs from the percent sign through its conversion letter, so a change of flags, width or
// letter makes another field: %(p)5d turned into %(p)d gives one missing and one new. "%%" and
// positional fields such as %s take no part. A field cut short still counts, with the text it has.
TEST(MarkupCheckTest, FormatFields) {
  const MarkupCase cases[] = {
      {"kept in another order", "%(a)s has %(n)d coins", "%(n)d pièces pour %(a)s", {}},
      {"renamed",
       "%(count)d left",
       "%(nombre)d restants",
       {{MarkupRule::kFormatField, kError, "%(count)d is missing"},
        {MarkupRule::kFormatField, kError, "%(nombre)d is not in the original"}}},
      {"conversion changed",
       "%(count)d left",
       "%(count)s restants",
       {{MarkupRule::kFormatField, kError, "%(count)d is missing"},
        {MarkupRule::kFormatField, kError, "%(count)s is not in the original"}}},
      {"flags, width and precision belong to the field", "%(p)-8.2f%%", "%(p)-8.2f %%", {}},
      {"width dropped",
       "%(p)5d",
       "%(p)d",
       {{MarkupRule::kFormatField, kError, "%(p)5d is missing"},
        {MarkupRule::kFormatField, kError, "%(p)d is not in the original"}}},
      {"a percent sign is no field", "100%% sure, %(who)s", "%(who)s, sûr à 100%%", {}},
      {"positional fields are not compared", "%s and %d", "%d et", {}},
      {"a field cut short",
       "%(who)s",
       "%(who",
       {{MarkupRule::kFormatField, kError, "%(who)s is missing"},
        {MarkupRule::kFormatField, kError, "%(who is not in the original"}}},
  };
  for (const MarkupCase& c : cases) {
    ExpectFindings(c);
  }
}

// Two rules meet here: kTextTag reports broken nesting as errors, kTagNames reports added or
// missing tags as warnings. Tags are compared without their values, so {w=0.5} matches {w=1.5}. A
// dropped {/b} gives only the nesting error, without a second finding for the missing name. In the
// crossing row, {/b} arrives while {i} is open and is reported, and the {/i} after it causes no
// further finding.
TEST(MarkupCheckTest, TextTags) {
  const MarkupCase cases[] = {
      {"paired and alone, kept", "{b}Bold{/b} then{w} more", "{b}Gras{/b} puis{w} encore", {}},
      {"values may change",
       "{color=#f00}red{/color}{w=0.5}",
       "{color=#c00}rouge{/color}{w=1.5}",
       {}},
      {"a link keeps its value apart",
       "{a=https://example.org/x}here{/a}",
       "{a=https://example.org/fr}ici{/a}",
       {}},
      {"closing tag dropped",
       "{b}Bold{/b} word",
       "{b}Gras mot",
       {{MarkupRule::kTextTag, kError, "{b} is never closed: add {/b}"}}},
      {"closing tag without its opening",
       "Plain",
       "Simple{/i}",
       {{MarkupRule::kTextTag, kError, "{/i} closes a text tag that is not open"}}},
      {"crossing tags",
       "{b}{i}both{/i}{/b}",
       "{b}{i}les deux{/b}{/i}",
       {{MarkupRule::kTextTag, kError, "{/b} closes {b} while {i}, opened after it"}}},
      {"nested deeper, properly", "{b}a {i}b {u}c{/u}{/i}{/b}", "{b}{i}{u}c{/u} b{/i} a{/b}", {}},
      {"a standalone tag dropped",
       "Wait{w} for it",
       "Attends ça",
       {{MarkupRule::kTagNames, kWarning, "({w} missing)"}}},
      {"a pair added",
       "Plain",
       "{i}Simple{/i}",
       {{MarkupRule::kTagNames, kWarning, "({i} added, {/i} added)"}}},
      {"a tag that is closed only in the translation must be closed there",
       "{b}Bold",
       "{b}Gras{/b}",
       {{MarkupRule::kTagNames, kWarning, "({/b} added)"}}},
      {"one of two dropped",
       "{w}a{w}b",
       "{w}ab",
       {{MarkupRule::kTagNames, kWarning, "{w} once instead of twice"}}},
      {"escaped braces are no tags", "{{b} is literal", "{{b} est littéral", {}},
      {"an escaped brace written single",
       "{{not a tag}",
       "{not a tag}",
       {{MarkupRule::kTagNames, kWarning, "{not a tag} added"}}},
      {"a brace left open",
       "{b}x{/b}",
       "{b}x{/b} {",
       {{MarkupRule::kTextTag, kError, "a brace { that no } closes"}}},
      {"non-ASCII inside and around", "{b}Größe{/b} — 大", "{b}大きさ{/b} — Größe", {}},
  };
  for (const MarkupCase& c : cases) {
    ExpectFindings(c);
  }
}

// A translation is never refused for a nesting fault its source has too: only the faults it
// adds are errors, each kind counted as a multiset against the source's.
TEST(MarkupCheckTest, NestingFaultsOfTheSourceToo) {
  // Only the surplus over the source is reported. With one stray {/i} in the source and two in the
  // translation, one finding remains, and its message carries no count. A crossing is told apart
  // by the tags in it: the source has {/b} closing {b} over {i}, so {/i} closing {i} over {b} is a
  // new fault.
  const MarkupCase cases[] = {
      {"a stray closing tag kept exactly", "Then{/i} it stopped.", "Then{/i} it stopped.", {}},
      {"a stray closing tag kept, translated", "Then{/i} it stopped.", "Puis{/i} ça s'arrête.", {}},
      {"a stray closing tag doubled",
       "Then{/i} it stopped.",
       "Puis{/i} ça{/i} s'arrête.",
       {{MarkupRule::kTextTag, kError, "{/i} closes a text tag that is not open: add {i}"}}},
      {"an unclosed tag kept", "{b}a{/b} {b}b", "{b}un{/b} {b}deux", {}},
      {"a second unclosed tag",
       "{b}a{/b} {b}b",
       "{b}un {b}deux",
       {{MarkupRule::kTextTag, kError, "{b} is never closed: add {/b}"}}},
      {"crossing tags kept", "{b}{i}both{/b}{/i}", "{b}{i}les deux{/b}{/i}", {}},
      {"the source's crossing mended", "{b}{i}both{/b}{/i}", "{b}{i}les deux{/i}{/b}", {}},
      {"another crossing than the source's",
       "{b}{i}both{/b}{/i}",
       "{i}{b}les deux{/i}{/b}",
       {{MarkupRule::kTextTag, kError, "{/i} closes {i} while {b}, opened after it"}}},
  };
  for (const MarkupCase& c : cases) {
    ExpectFindings(c);
  }
}

// A flood of one fault is one finding with its count, and the nesting is followed in one pass
// (a translation of 30,000 open tags and 30,000 stray closing ones took seconds).
TEST(MarkupCheckTest, RepeatedNestingFaultsReportedOnceWithTheirCount) {
  // All 30,000 {b} are still open when the {/c} begin, and none of them matches. Searching the
  // open tags anew for each closing one would take 30,000 times 30,000, or 900 million, steps.
  std::string translation;
  for (int i = 0; i < 30000; ++i) {
    translation += "{b}";
  }
  for (int i = 0; i < 30000; ++i) {
    translation += "{/c}";
  }
  // The source's only pair is properly nested, so it has no fault to set against those of the
  // translation and both counts stay at the full 30,000.
  const std::vector<MarkupFinding> found = CheckMarkup("{b}x{/b}", translation);
  // The tag names' warning leaves out the names whose nesting has its error.
  ASSERT_EQ(found.size(), 2u);
  // rfind with position 0 can match only at the start, so this checks how the message begins and
  // leaves its end open.
  EXPECT_EQ(found[0].message.rfind("{/c} closes a text tag that is not open (30000 times): ", 0),
            0u)
      << found[0].message;
  EXPECT_EQ(found[1].message.rfind("{b} is never closed (30000 times): add {/b}", 0), 0u)
      << found[1].message;
  // Two of the same fault are worded "(twice)" instead of with a number, and the added {/c} brings
  // no tag warning beside its error.
  ExpectFindings(
      {"twice",
       "x",
       "{/c}x{/c}",
       {{MarkupRule::kTextTag, kError, "{/c} closes a text tag that is not open (twice)"}}});
}

// Each end has its own rule, and both give only warnings. The message names the text that has the
// break, which tells an added one from a dropped one. "\r\n" counts as a line break too.
TEST(MarkupCheckTest, LineBreaksAtTheEnds) {
  const MarkupCase cases[] = {
      {"both end in one", "Line\n", "Ligne\n", {}},
      {"inner line breaks are free", "one\ntwo", "un deux", {}},
      {"a trailing one dropped",
       "Line\n",
       "Ligne",
       {{MarkupRule::kTrailingLineBreak, kWarning, "the original ends with a line break"}}},
      {"a trailing one added",
       "Line",
       "Ligne\r\n",
       {{MarkupRule::kTrailingLineBreak, kWarning, "the translation ends with a line break"}}},
      {"a leading one added",
       "Line",
       "\nLigne",
       {{MarkupRule::kLeadingLineBreak, kWarning, "the translation begins with a line break"}}},
      {"a leading one dropped",
       "\nLine",
       "Ligne",
       {{MarkupRule::kLeadingLineBreak, kWarning, "the original begins with a line break"}}},
  };
  for (const MarkupCase& c : cases) {
    ExpectFindings(c);
  }
}

// Fixes the order across the rules: substitutions, format fields, nesting, tag names, then the
// leading and the trailing line break. The tag warning lists {w} alone, because the missing {/b}
// already has its error.
TEST(MarkupCheckTest, EveryRuleInOneText) {
  ExpectFindings({"all at once",
                  "[who] has {b}%(n)d{/b} coins{w}\n",
                  "\n[qui] a {b}%(n)s pièces",
                  {{MarkupRule::kSubstitution, kError, "[who] is missing"},
                   {MarkupRule::kSubstitution, kError, "[qui] is not in the original"},
                   {MarkupRule::kFormatField, kError, "%(n)d is missing"},
                   {MarkupRule::kFormatField, kError, "%(n)s is not in the original"},
                   {MarkupRule::kTextTag, kError, "{b} is never closed"},
                   {MarkupRule::kTagNames, kWarning, "({w} missing)"},
                   {MarkupRule::kLeadingLineBreak, kWarning, "begins"},
                   {MarkupRule::kTrailingLineBreak, kWarning, "the original ends"}}});
}

TEST(MarkupCheckTest, ShowsALongItemCutBeforeACharacterThatWouldNotFit) {
  // The two bytes of "é" stand at bytes 39 and 40: the cut after 40 bytes would split it.
  const std::string name = "[" + std::string(38, 'x') + "\xC3\xA9]";
  // The name is 42 bytes long: the bracket, 38 letters, two bytes of "é" and the closing bracket.
  // The message therefore keeps 39 bytes, not 40, before the dots. The empty translation makes the
  // item missing and causes no other finding.
  const std::vector<MarkupFinding> found = CheckMarkup(name, "");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(
      found[0].message.rfind("the substitution [" + std::string(38, 'x') + "... is missing", 0), 0u)
      << found[0].message;
}

}  // namespace
}  // namespace jot

/*
 * Turns the argument list into a checked CommandLine, or raises UsageError with the text to show
 * the user. ParseCommandLine walks the arguments once: OptionOf looks each option up in the
 * kOptions table, the row's apply function stores the value in a shared Reading, and other
 * arguments go to TakeOperand. Rules that involve several arguments wait for CheckCombination at
 * the end, so options may stand before or after the command. Whether SCRIPT is a folder takes a
 * look at the file system, so NamesAFolder and RefuseSingleScriptOptionsOnAFolder are separate
 * calls that need an already parsed line.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <thread>

#include "platform.h"

namespace jotpo {

// The limits and lists in this text are written by hand, so a change to kOptions, JobCount or the
// class names has to be repeated here. The escapes \xC2\xB7 are the UTF-8 bytes of a middle dot. A
// hex escape takes in every hex digit that follows it, so a letter from a to f or a digit directly
// after one would change the byte.
const char* const kUsage =
    "Usage: jotpo export [OPTION]... SCRIPT\n"
    "  or:  jotpo import -o OUTPUT [OPTION]... SCRIPT TRANSLATIONS.po\n"
    "  or:  jotpo places [OPTION]... SCRIPT\n"
    "Translate a compiled script (.rpyc) or a binary part with gettext PO files.\n"
    "\n"
    "SCRIPT is a compiled script when its name ends in .rpyc or .rpymc (in any\n"
    "case), and otherwise a binary part as jotsplit writes it. A compiled script in\n"
    "a container has every slot that holds a pickle listed and translated; its\n"
    "references are NAME:SLOT:OFFSET.\n"
    "\n"
    "export writes a PO template of the strings of SCRIPT that a translator should\n"
    "translate: one entry per distinct text, every occurrence a reference\n"
    "NAME:OFFSET, and as extracted comments (#.) the text said before it, its\n"
    "speaker, its places and where it stands (at most 8 lines, then how many uses\n"
    "are left). A place (Line.what, (\"say\", _, \xC2\xB7, _), Code(\xC2\xB7, _)) is the role a\n"
    "string plays; its class comes from all the strings that stand there: in a\n"
    "place of text every non-blank string is listed, in a place of keys, names,\n"
    "identifiers, paths or code none is, and only in a place of fewer than 5\n"
    "distinct texts does a string's own look decide. Left out, and counted by\n"
    "class: dictionary keys, names, identifiers, file names and paths, code, blank\n"
    "strings. When SCRIPT does not read as a pickle, every string record is\n"
    "listed, and a line says why.\n"
    "  -o, --output=FILE         write to FILE (default: SCRIPT with .pot in place of\n"
    "                            its extension; - for standard output)\n"
    "      --from-text-part=FILE fill each msgstr from FILE, a text part of the same\n"
    "                            binary part, where its text was edited\n"
    "      --per-occurrence      an entry of its own for every occurrence, with the\n"
    "                            msgctxt \"offset N\", so that equal texts can be\n"
    "                            translated differently\n"
    "      --include=CLASS[,CLASS...]\n"
    "                            also list the strings of these classes: key, name,\n"
    "                            identifier, path, code, blank\n"
    "      --all                 list every string of the script (every class)\n"
    "      --keep=PATTERN        also list the strings that stand in a place whose\n"
    "                            name or context (a #. line) matches the glob\n"
    "                            PATTERN, whatever their class; may be repeated\n"
    "      --drop=PATTERN        leave out the strings that stand in a place whose\n"
    "                            name or context matches PATTERN, even text and\n"
    "                            strings kept by --keep or --all; may be repeated\n"
    "      --add-location=full|file|never\n"
    "                            references as NAME:OFFSET (full, the default),\n"
    "                            the script's name alone (file), or none (never)\n"
    "      --source-language=LANG\n"
    "                            the language the game is written in, for the\n"
    "                            header's X-Source-Language (de, ja, pt_BR, ...)\n"
    "\n"
    "import puts every translated entry (a non-empty msgstr, not fuzzy) in place of\n"
    "the strings of its text that an export with the same --all, --include, --keep\n"
    "and --drop lists, and writes a new compiled script to OUTPUT, which must not be\n"
    "SCRIPT. Bytes that only look like a string record are never changed.\n"
    "An entry with the msgctxt \"offset N\" applies to the string at offset N; other\n"
    "strings take the entry of their text without msgctxt.\n"
    "Each translation is checked against its msgid: the same substitutions [name]\n"
    "and named format fields %(name)s, text tags {b}...{/b} closed and nested, and\n"
    "the same tags and line breaks at either end (warnings). With an error nothing\n"
    "is written.\n"
    "  -o, --output=FILE         the new compiled script (required)\n"
    "      --skip-invalid        leave the entries with errors out (their strings\n"
    "                            keep the original text) and import the rest\n"
    "\n"
    "SCRIPT may also be a game folder: export then puts every compiled script under\n"
    "it, in subfolders too, into one template, whose references name each script by\n"
    "its path in the folder (default output: the folder's name with .pot, beside\n"
    "it); import writes every script that the translation changes to the same path\n"
    "under OUTPUT, a directory outside the folder, so that copying OUTPUT over the\n"
    "folder installs the translation. A script that an earlier import wrote there\n"
    "and this one does not is removed; OUTPUT must hold nothing but what jotpo wrote\n"
    "(listed in OUTPUT/.jotpo-manifest) and no link, and one import at a time may\n"
    "write into it.\n"
    "The places are decided over the whole folder, for export and import alike.\n"
    "  -j, --jobs=N              work on N scripts at a time (default: one per core)\n"
    "      --exclude=GLOB        leave out the scripts whose path in the folder\n"
    "                            matches GLOB (* within a name, ** across folders;\n"
    "                            --exclude='tl/**' leaves out the translations a game\n"
    "                            ships); may be repeated\n"
    "      --keep-going          skip a script that cannot be read, go on (exit\n"
    "                            status 1)\n"
    "      --all-scripts         import: write every script, changed or not\n"
    "\n"
    "places lists every place of SCRIPT (or of a folder): its class, whether it is\n"
    "listed, its strings, distinct texts and three examples, and what decided it.\n"
    "\n"
    "  -v, --verbose             also list the strings that a PO file cannot carry\n"
    "                            (export), and the entries skipped as fuzzy and those\n"
    "                            not found in SCRIPT (import)\n"
    "      --help                show this help and exit\n"
    "      --version             show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on a failure (nothing is written), 2 on a usage\n"
    "error. The template's POT-Creation-Date is SOURCE_DATE_EPOCH when it is set,\n"
    "and otherwise the time the newest script was modified.\n";

namespace {

// The N of -j N: a whole number from 1 to 1024, in at most as many digits as 1024 has.
int JobCount(const std::string& value) {
  // The length is tested before the conversion, so at most four digits reach from_chars and the
  // int cannot overflow. The digit test refuses "-4", which from_chars would read as a number. An
  // empty value passes both tests but leaves jobs at 0, which is below 1. "0008" gives 8, while
  // "00008" is too long and "1025" too large.
  constexpr int kMost = 1024;
  constexpr std::string_view kMostWritten = "1024";
  int jobs = 0;
  const char* end = value.data() + value.size();
  if (value.size() > kMostWritten.size() ||
      value.find_first_not_of("0123456789") != std::string::npos ||
      std::from_chars(value.data(), end, jobs).ptr != end || jobs < 1 || jobs > kMost) {
    throw UsageError{"invalid number of jobs '" + value + "' (1 to 1024)"};
  }
  return jobs;
}

// The classes of --include=CLASS[,CLASS...], by their tags.
void IncludeClasses(const std::string& value, jot::StringSelection& selection) {
  // For "key,path" the first round finds the comma at 3 and takes "key", then from becomes 4. The
  // second finds no comma, takes the rest, "path", and returns. A trailing comma leaves an empty
  // last tag, which is looked up like the others.
  size_t from = 0;
  for (;;) {
    const size_t comma = value.find(',', from);
    // Without a further comma the count is npos, which substr reads as up to the end of the value.
    const std::string tag = value.substr(from, comma == std::string::npos ? comma : comma - from);
    bool known = false;
    for (int c = 0; c < jot::kStringClassCount; ++c) {
      if (tag == jot::StringClassTag(static_cast<jot::StringClass>(c))) {
        // Classes are only switched on here, so several --include options add up. Classes set
        // before an unknown tag do no harm, because the exception discards the whole reading.
        selection.included[c] = true;
        known = true;
      }
    }
    if (!known) {
      throw UsageError{"invalid class '" + tag +
                       "' for --include (key, name, identifier, path, code, blank)"};
    }
    if (comma == std::string::npos) {
      return;
    }
    from = comma + 1;
  }
}

// A language code as PO headers write them: "de", "pt_BR", "sr@latin", "zh-Hans".
std::string SourceLanguage(const std::string& value) {
  // Only the length and the characters are checked, not whether such a language exists. The
  // allowed set has no quote, backslash, space or line break, so the value cannot break up a
  // quoted header line.
  constexpr size_t kLongest = 32;
  if (value.empty() || value.size() > kLongest ||
      value.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-@") !=
          std::string::npos) {
    throw UsageError{"invalid language '" + value +
                     "' for --source-language (a code such as de, pt_BR or sr@latin)"};
  }
  return value;
}

// The match is exact and case-sensitive, so "Full" is refused. Without the option, CommandLine's
// own default, kFull, stands.
jot::ReferenceForm ReferenceFormOf(const std::string& value) {
  if (value == "full") {
    return jot::ReferenceForm::kFull;
  }
  if (value == "file") {
    return jot::ReferenceForm::kFile;
  }
  if (value == "never") {
    return jot::ReferenceForm::kNever;
  }
  throw UsageError{"invalid value '" + value + "' for --add-location (full, file or never)"};
}

// Shared by --keep, --drop and --exclude, which is why the option's name is passed in for the
// message. Only emptiness is checked; a pattern's glob syntax is not looked at here.
std::string ContextPattern(const std::string& value, std::string_view option) {
  if (value.empty()) {
    throw UsageError{"the pattern of " + std::string(option) + " is empty"};
  }
  return value;
}

// What the options given so far say, beyond the command line itself.
struct Reading {
  CommandLine line;
  // Tells -o with an empty name from no -o at all, since line.output is empty in both cases. The
  // first is an error, the second means the default name for export. textPartGiven does the same
  // for --from-text-part.
  bool outputGiven = false;
  bool textPartGiven = false;
  // Once set by one export-only option it stays set, so the later checks need not know which
  // option it was.
  bool exportOnlyOption = false;
};

// An option: its short name ("-o", or empty), its long name ("--output"), whether it takes a
// value, whether it belongs to export alone, and what it does (`name` as the argument wrote it).
struct Option {
  std::string_view shortName;
  std::string_view longName;
  bool takesValue;
  bool exportOnly;
  // A plain function pointer: the lambdas in the table capture nothing and so convert to it, which
  // lets the table be constexpr. It may raise UsageError for a bad value.
  void (*apply)(Reading& reading, const std::string& value, std::string_view name);
};

// Giving an option twice overwrites a single value, so the last -o or -j counts, while --keep,
// --drop and --exclude collect their patterns. The rows that are export-only are also named in
// CheckImport's message, so a new one has to be added there. --help and --version act by replacing
// the command, which TakeOption then notices.
constexpr Option kOptions[] = {
    {"-o", "--output", true, false,
     [](Reading& r, const std::string& value, std::string_view) {
       r.line.output = value;
       r.outputGiven = true;
     }},
    {"", "--from-text-part", true, true,
     [](Reading& r, const std::string& value, std::string_view) {
       r.line.textPart = value;
       r.textPartGiven = true;
     }},
    {"", "--per-occurrence", false, true,
     [](Reading& r, const std::string&, std::string_view) { r.line.perOccurrence = true; }},
    {"", "--all", false, false,
     [](Reading& r, const std::string&, std::string_view) {
       r.line.selection.IncludeEveryClass();
     }},
    {"", "--include", true, false,
     [](Reading& r, const std::string& value, std::string_view) {
       IncludeClasses(value, r.line.selection);
     }},
    {"", "--keep", true, false,
     [](Reading& r, const std::string& value, std::string_view name) {
       r.line.selection.keep.push_back(ContextPattern(value, name));
     }},
    {"", "--drop", true, false,
     [](Reading& r, const std::string& value, std::string_view name) {
       r.line.selection.drop.push_back(ContextPattern(value, name));
     }},
    {"", "--source-language", true, true,
     [](Reading& r, const std::string& value, std::string_view) {
       r.line.sourceLanguage = SourceLanguage(value);
     }},
    {"", "--add-location", true, true,
     [](Reading& r, const std::string& value, std::string_view) {
       r.line.references = ReferenceFormOf(value);
     }},
    {"", "--exclude", true, false,
     [](Reading& r, const std::string& value, std::string_view name) {
       r.line.excluded.push_back(ContextPattern(value, name));
     }},
    {"-v", "--verbose", false, false,
     [](Reading& r, const std::string&, std::string_view) { r.line.verbose = true; }},
    {"-j", "--jobs", true, false,
     [](Reading& r, const std::string& value, std::string_view) { r.line.jobs = JobCount(value); }},
    {"", "--keep-going", false, false,
     [](Reading& r, const std::string&, std::string_view) { r.line.keepGoing = true; }},
    {"", "--all-scripts", false, false,
     [](Reading& r, const std::string&, std::string_view) { r.line.allScripts = true; }},
    {"", "--skip-invalid", false, false,
     [](Reading& r, const std::string&, std::string_view) { r.line.skipInvalid = true; }},
    {"", "--help", false, false,
     [](Reading& r, const std::string&, std::string_view) { r.line.command = Command::kHelp; }},
    {"", "--version", false, false,
     [](Reading& r, const std::string&, std::string_view) { r.line.command = Command::kVersion; }},
};

// substr cuts the count to what is there, so a text shorter than start compares unequal instead of
// being read past its end. An empty start matches everything.
bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// An option as the argument names it, and where its value begins in the argument (npos: the
// value is the next argument, or there is none).
struct OptionFound {
  const Option* option = nullptr;
  // Views a string literal of the table and not the argument, so it stays valid however long the
  // argument lives.
  std::string_view name;
  size_t valueAt = std::string_view::npos;
};

// A short option takes its value joined ("-oFILE", also "-o=FILE"), a long one after "="
// ("--output=FILE"); either takes the next argument. A name is never shortened.
OptionFound OptionOf(std::string_view argument) {
  for (const Option& option : kOptions) {
    for (const std::string_view name : {option.shortName, option.longName}) {
      // An option without a short name has an empty one here. It would match every argument as a
      // prefix, so the next test has to skip it.
      const bool isShort = !StartsWith(name, "--");
      if (name.empty() || !StartsWith(argument, name) || (isShort && StartsWith(argument, "--"))) {
        continue;
      }
      const std::string_view rest = argument.substr(name.size());
      // A prefix match alone settles nothing. "--keep-going" starts with "--keep", but its rest
      // "-going" is neither empty nor begins with "=", so the search goes on to the right row. The
      // order of the rows therefore does not matter for such names.
      if (rest.empty()) {
        return {&option, name};
      }
      // "-j8" gives a value at 2, "-j=8" at 3 and "--jobs=8" at 7. For "--output=" the position
      // equals the argument's length, which yields an empty value and does not fetch the next
      // argument. A flag with anything after it matches no row, so "-vj8" and "--verbose=1" are
      // refused.
      if (option.takesValue && (isShort || rest.front() == '=')) {
        return {&option, name, name.size() + (rest.front() == '=' ? 1 : 0)};
      }
    }
  }
  return {};
}

// The checks of places: a folder's or a script's places, as they are.
void CheckPlaces(const Reading& reading) {
  const CommandLine& line = reading.line;
  // A fresh selection serves as the yardstick: a class counts as chosen when its setting differs
  // from the default. An --include that changes nothing therefore goes unnoticed, whereas a single
  // --keep or --drop pattern is enough.
  const jot::StringSelection byDefault;
  const bool selectionGiven =
      !line.selection.keep.empty() || !line.selection.drop.empty() ||
      !std::equal(std::begin(line.selection.included), std::end(line.selection.included),
                  std::begin(byDefault.included));
  // Tests outputGiven and not the name, so that -o with an empty name is refused here as well;
  // CheckCombination does not reach its own test of the name for places.
  if (reading.outputGiven || reading.exportOnlyOption || selectionGiven || line.allScripts ||
      line.keepGoing) {
    throw UsageError{"places takes only --exclude, -j and -v"};
  }
  if (line.operands.size() != 1) {
    throw UsageError{line.operands.empty() ? "missing SCRIPT" : "places takes one SCRIPT"};
  }
}

void CheckExport(const CommandLine& line) {
  if (line.allScripts || line.skipInvalid) {
    throw UsageError{std::string(line.allScripts ? "--all-scripts" : "--skip-invalid") +
                     " belongs to import"};
  }
  // Exactly one operand must remain, because NamesAFolder reads operands[0] without looking at the
  // size.
  if (line.operands.size() != 1) {
    throw UsageError{line.operands.empty() ? "missing SCRIPT" : "export takes one SCRIPT"};
  }
}

void CheckImport(const Reading& reading) {
  const CommandLine& line = reading.line;
  // A single flag stands for four options, so the message names them all and not the one that was
  // given.
  if (reading.exportOnlyOption) {
    throw UsageError{
        "--from-text-part, --per-occurrence, --source-language and --add-location belong to "
        "export"};
  }
  if (line.operands.size() != 2) {
    throw UsageError{line.operands.size() < 2 ? "missing SCRIPT or TRANSLATIONS.po"
                                              : "import takes SCRIPT and TRANSLATIONS.po"};
  }
  if (!reading.outputGiven) {
    throw UsageError{"import needs -o OUTPUT"};
  }
  // An empty output name was refused before this check, so "-" is the one special name left.
  // Export accepts it.
  if (line.output == kStandardStream) {
    throw UsageError{"import cannot write a compiled script to standard output"};
  }
}

// The checks of the whole line, once every argument is read.
void CheckCombination(const Reading& reading) {
  const CommandLine& line = reading.line;
  // Reached when there were no arguments, or only options. An unknown word in the command's place
  // has already raised an error in TakeOperand.
  if (line.command == Command::kNone) {
    throw UsageError{"missing command (export, import or places)"};
  }
  if (line.command == Command::kPlaces) {
    CheckPlaces(reading);
    return;
  }
  // This comes after the branch for places, which refuses -o whatever its value.
  if (reading.outputGiven && line.output.empty()) {
    throw UsageError{"the output name is empty"};
  }
  if (reading.textPartGiven && line.textPart.empty()) {
    throw UsageError{"the text part's name is empty"};
  }
  if (line.command == Command::kExport) {
    CheckExport(line);
  } else {
    // Only import can be left: a missing command and places are dealt with above, and --help and
    // --version return from ParseCommandLine before any of these checks.
    CheckImport(reading);
  }
}

// An operand: the command first, then the command's SCRIPT and other files. Once "--" has ended
// the options, a command is no longer read as one.
void TakeOperand(CommandLine& line, const std::string& argument, bool optionsEnded) {
  // Once a command is set, every later operand is a file, even one spelled like a command: in
  // "export import" the script is named "import".
  if (line.command != Command::kNone) {
    line.operands.push_back(argument);
    return;
  }
  for (const auto& [name, command] :
       {std::pair{"export", Command::kExport}, std::pair{"import", Command::kImport},
        std::pair{"places", Command::kPlaces}}) {
    // After "--" no name matches, so "jotpo -- export a.rpyc" ends in the unknown command error
    // below.
    if (!optionsEnded && argument == name) {
      line.command = command;
      return;
    }
  }
  throw UsageError{"unknown command '" + argument + "' (export, import or places)"};
}

// The option that arguments[i] gives, with its value (moving `i` past a value in the next
// argument). Gives true when the option ends the reading (--help, --version).
bool TakeOption(Reading& reading, const std::vector<std::string>& arguments, size_t& i) {
  // The reference stays valid when i moves on, because the vector itself is not changed.
  const std::string& argument = arguments[i];
  const OptionFound found = OptionOf(argument);
  if (found.option == nullptr) {
    throw UsageError{(StartsWith(argument, "--") ? "unrecognized option '" : "invalid option '") +
                     argument + "'"};
  }
  std::string value;
  if (found.option->takesValue && found.valueAt != std::string::npos) {
    value = argument.substr(found.valueAt);
  } else if (found.option->takesValue) {
    if (i + 1 >= arguments.size()) {
      throw UsageError{"option '" + std::string(found.name) + "' requires an argument"};
    }
    // The next argument is taken whatever it looks like: "-o -v" names the output "-v" and does
    // not turn on verbose. Moving i here keeps the caller's loop from reading the value again as
    // an operand or option.
    value = arguments[++i];
  }
  found.option->apply(reading, value, found.name);
  reading.exportOnlyOption = reading.exportOnlyOption || found.option->exportOnly;
  // The command can have these values only through their options, since TakeOperand never sets
  // them.
  return reading.line.command == Command::kHelp || reading.line.command == Command::kVersion;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  Reading reading;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is an operand although it starts with a dash, and so is an empty argument. After
    // "--" everything is, which allows "export -- -a.rpyc"; a second "--" would then be a file
    // name too.
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == kStandardStream) {
      TakeOperand(reading.line, argument, optionsEnded);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (TakeOption(reading, arguments, i)) {
      // Leaves without CheckCombination, so --help works with no command or an incomplete one, and
      // arguments after it are not read. A mistake before it has already raised its error.
      return reading.line;
    }
  }
  CheckCombination(reading);
  return reading.line;
}

// The command is tested first because a line with --help or --version skipped the operand checks
// and may have no operands, which would make operands[0] invalid. Each call asks the file system
// anew.
bool NamesAFolder(const CommandLine& line) {
  return (line.command == Command::kExport || line.command == Command::kImport ||
          line.command == Command::kPlaces) &&
         jot::platform::IsExistingDirectory(line.operands[0]);
}

// The commands are tested here too, because NamesAFolder is false for --help and "--exclude=x
// --help" would otherwise be refused. -j passes with a single script, where WalkAhead makes use of
// it.
void RefuseSingleScriptOptionsOnAFolder(const CommandLine& line) {
  if ((line.command == Command::kExport || line.command == Command::kImport ||
       line.command == Command::kPlaces) &&
      !line.excluded.empty() && !NamesAFolder(line)) {
    throw UsageError{"--exclude applies to a game folder"};
  }
  // An offset names a place in one script, and a text part belongs to one script.
  if (NamesAFolder(line) && (!line.textPart.empty() || line.perOccurrence)) {
    throw UsageError{"--from-text-part and --per-occurrence apply to a single script"};
  }
}

// JobCount never gives less than 1, so 0 can only mean that -j was not given. hardware_concurrency
// may return 0 when the number of cores is unknown, hence the lower bound of 1.
int Threads(const CommandLine& line) {
  if (line.jobs > 0) {
    return line.jobs;
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Goes by Threads and not by line.jobs, so a machine that reports one core, or none, gets no walk
// ahead either unless -j asks for 2 or more.
std::optional<jot::PickleDetail> WalkAhead(const CommandLine& line, jot::PickleDetail detail) {
  if (Threads(line) < 2) {
    return std::nullopt;
  }
  return jot::ReadingDetail(&line.selection, detail);
}

}  // namespace jotpo

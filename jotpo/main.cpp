// jotpo: translates a compiled script with gettext PO files. `export` lists the script's strings
// as a PO template, `import` puts the translations of a PO file into a new compiled script.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "byte_buffer.h"
#include "file_names.h"
#include "folder_overlap.h"
#include "game_folder.h"
#include "input_error.h"
#include "kept_until_exit.h"
#include "platform.h"
#include "po_export.h"
#include "po_file.h"
#include "po_import.h"
#include "progress_line.h"
#include "script_codec.h"
#include "script_input.h"
#include "script_slots.h"
#include "string_source.h"
#include "version.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;
constexpr const char* kStandardStream = "-";

enum class Command { kNone, kExport, kImport, kPlaces, kHelp, kVersion };

struct CommandLine {
  Command command = Command::kNone;
  std::string output;  // empty: the default (export only)
  std::string textPart;
  bool perOccurrence = false;
  bool verbose = false;
  bool skipInvalid = false;        // import: leave out the entries whose markup holds an error
  jot::StringSelection selection;  // which real strings are listed (export) or changed (import)
  std::string sourceLanguage;      // export: the header's X-Source-Language
  jot::ReferenceForm references = jot::ReferenceForm::kFull;
  std::vector<std::string> operands;
  std::vector<std::string> excluded;  // a game folder: paths left out
  // A game folder only:
  int jobs = 0;  // scripts worked on at a time; 0: one per core
  bool keepGoing = false;
  bool allScripts = false;
};

// A mistake on the command line: reported with a hint at --help, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Text with LF line ends, written with the system's line end.
std::string NativeLines(const std::string& text) {
  const std::string lineEnd = jot::platform::NativeLineEnd();
  if (lineEnd == "\n") {
    return text;
  }
  std::string converted;
  for (char c : text) {
    if (c == '\n') {
      converted += lineEnd;
    } else {
      converted += c;
    }
  }
  return converted;
}

// One diagnostic on standard error: "jotpo: " and the text.
void Diagnose(const std::string& text) {
  std::fflush(stdout);
  jot::platform::WriteStandardError("jotpo: " + text + jot::platform::NativeLineEnd());
}

std::string Located(const std::string& file, int line, const std::string& text) {
  return line > 0 ? file + ":" + std::to_string(line) + ": " + text : file + ": " + text;
}

// The N of -j N: a whole number from 1 to 1024.
int JobCount(const std::string& value) {
  if (value.empty() || value.size() > 4 ||
      value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 1 ||
      std::stoi(value) > 1024) {
    throw UsageError{"invalid number of jobs '" + value + "' (1 to 1024)"};
  }
  return std::stoi(value);
}

// Takes the value of an option: "--name=VALUE", "-oVALUE", or the next argument.
std::string OptionValue(const std::vector<std::string>& arguments, size_t& i, size_t nameLength,
                        const std::string& name) {
  const std::string& argument = arguments[i];
  if (argument.size() > nameLength) {
    return argument.substr(nameLength + (argument[nameLength] == '=' ? 1 : 0));
  }
  if (i + 1 >= arguments.size()) {
    throw UsageError{"option '" + name + "' requires an argument"};
  }
  return arguments[++i];
}

bool IsLongOption(const std::string& argument, const std::string& name) {
  return argument == name || argument.rfind(name + "=", 0) == 0;
}

// The classes of --include=CLASS[,CLASS...], by their tags.
void IncludeClasses(const std::string& value, jot::StringSelection& selection) {
  size_t from = 0;
  for (;;) {
    const size_t comma = value.find(',', from);
    const std::string tag = value.substr(from, comma == std::string::npos ? comma : comma - from);
    bool known = false;
    for (int c = 0; c < jot::kStringClassCount; ++c) {
      if (tag == jot::StringClassTag(static_cast<jot::StringClass>(c))) {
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
  if (value.empty() || value.size() > 32 ||
      value.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-@") !=
          std::string::npos) {
    throw UsageError{"invalid language '" + value +
                     "' for --source-language (a code such as de, pt_BR or sr@latin)"};
  }
  return value;
}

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

std::string ContextPattern(const std::string& value, const std::string& option) {
  if (value.empty()) {
    throw UsageError{"the pattern of " + option + " is empty"};
  }
  return value;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool optionsEnded = false;
  bool outputGiven = false;
  bool textPartGiven = false;
  bool exportOnlyOption = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == kStandardStream) {
      if (line.command == Command::kNone && !optionsEnded && argument == "export") {
        line.command = Command::kExport;
      } else if (line.command == Command::kNone && !optionsEnded && argument == "import") {
        line.command = Command::kImport;
      } else if (line.command == Command::kNone && !optionsEnded && argument == "places") {
        line.command = Command::kPlaces;
      } else if (line.command == Command::kNone) {
        throw UsageError{"unknown command '" + argument + "' (export, import or places)"};
      } else {
        line.operands.push_back(argument);
      }
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help") {
      line.command = Command::kHelp;
      return line;
    } else if (argument == "--version") {
      line.command = Command::kVersion;
      return line;
    } else if (argument.rfind("-o", 0) == 0 && argument.rfind("--", 0) != 0) {
      line.output = OptionValue(arguments, i, 2, "-o");
      outputGiven = true;
    } else if (IsLongOption(argument, "--output")) {
      line.output = OptionValue(arguments, i, 8, "--output");
      outputGiven = true;
    } else if (IsLongOption(argument, "--from-text-part")) {
      line.textPart = OptionValue(arguments, i, 16, "--from-text-part");
      textPartGiven = true;
      exportOnlyOption = true;
    } else if (argument == "--per-occurrence") {
      line.perOccurrence = true;
      exportOnlyOption = true;
    } else if (argument == "--all") {
      line.selection.IncludeEveryClass();
    } else if (IsLongOption(argument, "--include")) {
      IncludeClasses(OptionValue(arguments, i, 9, "--include"), line.selection);
    } else if (IsLongOption(argument, "--keep")) {
      line.selection.keep.push_back(
          ContextPattern(OptionValue(arguments, i, 6, "--keep"), "--keep"));
    } else if (IsLongOption(argument, "--drop")) {
      line.selection.drop.push_back(
          ContextPattern(OptionValue(arguments, i, 6, "--drop"), "--drop"));
    } else if (IsLongOption(argument, "--source-language")) {
      line.sourceLanguage = SourceLanguage(OptionValue(arguments, i, 17, "--source-language"));
      exportOnlyOption = true;
    } else if (IsLongOption(argument, "--add-location")) {
      line.references = ReferenceFormOf(OptionValue(arguments, i, 14, "--add-location"));
      exportOnlyOption = true;
    } else if (IsLongOption(argument, "--exclude")) {
      line.excluded.push_back(
          ContextPattern(OptionValue(arguments, i, 9, "--exclude"), "--exclude"));
    } else if (argument == "-v" || argument == "--verbose") {
      line.verbose = true;
    } else if ((argument.rfind("-j", 0) == 0) || IsLongOption(argument, "--jobs")) {
      const bool isShort = argument.rfind("-j", 0) == 0;
      line.jobs = JobCount(OptionValue(arguments, i, isShort ? 2 : 6, isShort ? "-j" : "--jobs"));
    } else if (argument == "--keep-going") {
      line.keepGoing = true;
    } else if (argument == "--all-scripts") {
      line.allScripts = true;
    } else if (argument == "--skip-invalid") {
      line.skipInvalid = true;
    } else {
      throw UsageError{
          (argument.rfind("--", 0) == 0 ? "unrecognized option '" : "invalid option '") + argument +
          "'"};
    }
  }
  if (line.command == Command::kNone) {
    throw UsageError{"missing command (export, import or places)"};
  }
  if (line.command == Command::kPlaces) {
    const jot::StringSelection byDefault;
    const bool selectionGiven =
        !line.selection.keep.empty() || !line.selection.drop.empty() ||
        !std::equal(std::begin(line.selection.included), std::end(line.selection.included),
                    std::begin(byDefault.included));
    if (outputGiven || exportOnlyOption || selectionGiven || line.allScripts || line.keepGoing) {
      throw UsageError{"places takes only --exclude, -j and -v"};
    }
    if (line.operands.size() != 1) {
      throw UsageError{line.operands.empty() ? "missing SCRIPT" : "places takes one SCRIPT"};
    }
    return line;
  }
  if (outputGiven && line.output.empty()) {
    throw UsageError{"the output name is empty"};
  }
  if (textPartGiven && line.textPart.empty()) {
    throw UsageError{"the text part's name is empty"};
  }
  if (line.command == Command::kExport) {
    if (line.allScripts || line.skipInvalid) {
      throw UsageError{std::string(line.allScripts ? "--all-scripts" : "--skip-invalid") +
                       " belongs to import"};
    }
    if (line.operands.size() != 1) {
      throw UsageError{line.operands.empty() ? "missing SCRIPT" : "export takes one SCRIPT"};
    }
  } else {
    if (exportOnlyOption) {
      throw UsageError{
          "--from-text-part, --per-occurrence, --source-language and --add-location belong to "
          "export"};
    }
    if (line.operands.size() != 2) {
      throw UsageError{line.operands.size() < 2 ? "missing SCRIPT or TRANSLATIONS.po"
                                                : "import takes SCRIPT and TRANSLATIONS.po"};
    }
    if (!outputGiven) {
      throw UsageError{"import needs -o OUTPUT"};
    }
    if (line.output == kStandardStream) {
      throw UsageError{"import cannot write a compiled script to standard output"};
    }
  }
  return line;
}

// A time in seconds since 1970 as a PO header's date in UTC: "2026-12-24 10:30+0000". Days to a
// civil date (proleptic Gregorian) without the C library's time zones.
std::string HeaderDate(int64_t seconds) {
  int64_t days = seconds / 86400;
  const int64_t secondOfDay = seconds % 86400;
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char date[64];
  std::snprintf(date, sizeof date, "%04lld-%02lld-%02lld %02lld:%02lld+0000",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(secondOfDay / 3600),
                static_cast<long long>(secondOfDay % 3600 / 60));
  return date;
}

// The POT-Creation-Date: SOURCE_DATE_EPOCH (seconds since 1970 in UTC) when it is set, as
// reproducible builds ask, refusing a value that is not such a number; otherwise the time the
// newest script was modified, so that the same game gives the same template. Empty when neither
// is known.
std::string CreationDate(int64_t newestScript) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    return newestScript > 0 ? HeaderDate(newestScript) : "";
  }
  const std::string value = epoch;
  if (value.empty() || value.size() > 15 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    throw jot::InputError("SOURCE_DATE_EPOCH", 0, "not a number of seconds: '" + value + "'");
  }
  return HeaderDate(std::stoll(value));
}

// Refuses, before anything is read, an output that would replace one of the inputs.
void RefuseOutputOverInput(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (!input.empty() && (output == input || jot::platform::IsSameFile(output, input))) {
      throw jot::InputError(
          output, 0, "the output would replace the input " + input + "; give another output name");
    }
  }
}

void SaveOutput(const std::string& output, const jot::ByteBuffer& bytes) {
  if (output != kStandardStream) {
    jot::platform::WriteFileReplacing(output, bytes);
    return;
  }
  if (bytes.Size() > 0) {
    std::fwrite(bytes.Data(), 1, static_cast<size_t>(bytes.Size()), stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    jot::RaiseStreamWriteError("standard output", std::strerror(errno));
  }
}

const char* ReasonText(jot::LeftOutReason reason) {
  switch (reason) {
    case jot::LeftOutReason::kEmpty:
      return "empty";
    case jot::LeftOutReason::kInvalidUtf8:
      return "not valid UTF-8";
    case jot::LeftOutReason::kNul:
      return "holds a NUL byte";
  }
  return "";
}

// A msgid for a message: in double quotes with the file's escapes, cut after 60 bytes, never
// inside a character (the line would not be UTF-8).
std::string Excerpt(std::string_view id) {
  size_t cut = std::min<size_t>(id.size(), 60);
  // A character has at most three bytes after its first.
  for (int back = 0;
       back < 3 && cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return "msgid " + jot::QuotePoString(id.substr(0, cut)) + (id.size() > cut ? "..." : "");
}

// "1 string", "2 strings".
std::string Counted(int64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// The strings left out by class and by --drop, for the summary: "3 keys, 12 names, ..., ".
std::string ClassCounts(const int64_t (&byClass)[jot::kStringClassCount], int64_t dropped) {
  // Code and blank are said of one string as of many.
  static const char* const kCounted[jot::kStringClassCount][2] = {
      {"", ""},          {"key", "keys"},  {"name", "names"}, {"identifier", "identifiers"},
      {"path", "paths"}, {"code", "code"}, {"blank", "blank"}};
  std::string counts;
  for (int c = 1; c < jot::kStringClassCount; ++c) {
    counts += Counted(byClass[c], kCounted[c][0], kCounted[c][1]) + ", ";
  }
  return counts + std::to_string(dropped) + " dropped, ";
}

// Writes the messages of an export: to standard output, or to standard error when the template
// went to standard output.
void ShowExportMessages(const std::string& output, const std::string& messages) {
  if (output == kStandardStream) {
    std::fflush(stdout);
    jot::platform::WriteStandardError(NativeLines(messages));
  } else {
    WriteOut(NativeLines(messages));
  }
}

// The export of a container: the strings of all its pickle slots in one template.
void ExportContainer(const CommandLine& line, const jot::LoadedScript& loaded,
                     const jot::ExportOptions& options, const std::string& output) {
  if (!line.textPart.empty()) {
    // A text part describes one binary part, and a container holds several.
    throw jot::InputError(line.operands[0], 0,
                          "a container of slots: --from-text-part applies to a bare compiled "
                          "script only");
  }
  jot::SlotsTemplate merged = jot::ContainerTemplateEntries(
      loaded, [&](uint32_t slot) { return jot::SlotReferenceName(options.scriptName, slot); },
      options, line.selection);
  std::string written;
  jot::AppendPoEntry(written, jot::TemplateHeader(options), true);
  for (size_t i = 0; i < merged.entries.size(); ++i) {
    jot::PoEntry& entry = merged.entries[i];
    entry.extractedComments = merged.entryNotes[i].Lines();
    jot::AppendPoEntry(written, entry, false);
  }
  jot::ByteBuffer pot;
  pot.Write(written.data(), static_cast<int32_t>(written.size()));
  pot.SetCursor(0);
  SaveOutput(output, pot);

  std::string messages;
  for (const std::string& note : merged.notes) {
    messages += options.scriptName + ": " + note + "\n";
  }
  int64_t counts[3] = {0, 0, 0};
  for (const jot::LeftOutString& left : merged.leftOut) {
    ++counts[static_cast<int>(left.reason)];
    if (line.verbose) {
      messages += jot::ReferenceName(jot::SlotReferenceName(options.scriptName, left.slot)) + ":" +
                  std::to_string(left.start) + ": left out: " + ReasonText(left.reason) + "\n";
    }
  }
  messages += (output == kStandardStream ? std::string("standard output") : output) + ": " +
              Counted(merged.listed, "string", "strings") + " in " +
              Counted(static_cast<int64_t>(merged.entries.size()), "entry", "entries") +
              "; left out: " +
              (merged.anyPickle ? ClassCounts(merged.leftOutByClass, merged.dropped) : "") +
              std::to_string(counts[0]) + " empty, " + std::to_string(counts[1]) +
              " not valid UTF-8, " + std::to_string(counts[2]) + " holding a NUL byte\n";
  ShowExportMessages(output, messages);
}

void Export(const CommandLine& line) {
  const std::string& script = line.operands[0];
  const std::string output =
      line.output.empty() ? jot::ReplaceExtension(script, ".pot") : line.output;
  if (output != kStandardStream) {
    RefuseOutputOverInput(output, {script, line.textPart});
  }
  jot::ExportOptions options;
  // The file's own name, as the system reads the path (a ":" is part of a name on POSIX).
  options.scriptName = script.substr(jot::platform::DirectoryPartLength(script));
  options.perOccurrence = line.perOccurrence;
  options.creationDate = CreationDate(jot::platform::ModificationTime(script));
  options.sourceLanguage = line.sourceLanguage;
  options.references = line.references;

  jot::LoadedScript loaded;
  jot::LoadScript(script, loaded);
  if (loaded.container) {
    jot::NamingOnOutOfMemory(script, [&] { ExportContainer(line, loaded, options, output); });
    return;
  }
  const jot::ByteBuffer& binary = loaded.binary;
  const jot::ScriptStrings strings = jot::NamingOnOutOfMemory(
      script, [&] { return jot::ReadScriptStrings(binary, &line.selection); });
  jot::TextPartTranslations translations;
  std::vector<jot::ExportWarning> warnings;
  if (!line.textPart.empty()) {
    jot::ByteBuffer textPart;
    jot::LoadInputFile(line.textPart, textPart);
    // A text part lists every string record, so its records are checked against the scan.
    translations = jot::ReadTextPartTranslations(binary, jot::ListStringOccurrences(binary),
                                                 textPart, line.textPart);
    warnings = jot::EditsNotCarriedOver(translations, strings);
  }
  jot::ByteBuffer pot;
  jot::ExportResult result = jot::NamingOnOutOfMemory(script, [&] {
    return jot::WriteTemplate(binary, jot::ListedOccurrences(strings), translations, options, pot);
  });
  SaveOutput(output, pot);

  // With the template on standard output the messages go to standard error.
  std::string messages;
  if (!strings.ReadAsPickle()) {
    messages += options.scriptName + ": " + jot::NotAPickleNote(strings.reading) + "\n";
  }
  const std::string after = jot::BytesAfterStreamNote(loaded.after);
  if (!after.empty()) {
    messages += options.scriptName + ": " + after + "\n";
  }
  const std::string trailing = jot::TrailingBytesNote(strings.reading, binary);
  if (!trailing.empty()) {
    messages += options.scriptName + ": " + trailing + "\n";
  }
  warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  std::stable_sort(
      warnings.begin(), warnings.end(),
      [](const jot::ExportWarning& a, const jot::ExportWarning& b) { return a.line < b.line; });
  for (const jot::ExportWarning& warning : warnings) {
    Diagnose(Located(line.textPart, warning.line, "warning: " + warning.text));
  }
  int64_t counts[3] = {0, 0, 0};
  for (const jot::LeftOutString& left : result.leftOut) {
    ++counts[static_cast<int>(left.reason)];
    if (line.verbose) {
      messages += jot::ReferenceName(options.scriptName) + ":" + std::to_string(left.start) +
                  ": left out: " + ReasonText(left.reason) + "\n";
    }
  }
  messages += (output == kStandardStream ? std::string("standard output") : output) + ": " +
              Counted(result.listed, "string", "strings") + " in " +
              Counted(result.entries, "entry", "entries");
  if (!line.textPart.empty()) {
    messages += ", " + std::to_string(result.filled) + " translated from " + line.textPart;
  }
  messages += "; left out: " +
              (strings.ReadAsPickle() ? ClassCounts(strings.leftOutByClass, strings.dropped) : "") +
              std::to_string(counts[0]) + " empty, " + std::to_string(counts[1]) +
              " not valid UTF-8, " + std::to_string(counts[2]) + " holding a NUL byte\n";
  if (output == kStandardStream) {
    std::fflush(stdout);
    jot::platform::WriteStandardError(NativeLines(messages));
  } else {
    WriteOut(NativeLines(messages));
  }
}

// Reports a markup finding at its entry's msgstr line.
void ReportMarkup(const std::string& poName, const jot::PoCatalogue& catalogue,
                  const jot::EntryMarkup& found) {
  Diagnose(Located(poName, catalogue.TranslationLine(found.entry),
                   (found.finding.severity == jot::Severity::kError ? "error: " : "warning: ") +
                       found.finding.message));
}

// "from fr.po, 28 entries: 1 translated and applied, ..., 1 obsolete ignored": every entry of
// the file counted once.
std::string EntrySummary(const CommandLine& line, const std::string& poName,
                         const jot::EntryCounts& counts, const char* notFound) {
  return "from " + poName + ", " + Counted(counts.Total(), "entry", "entries") + ": " +
         std::to_string(counts.applied) + " translated and applied, " +
         std::to_string(counts.untranslated) + " untranslated, " + std::to_string(counts.fuzzy) +
         " fuzzy skipped, " +
         (line.skipInvalid ? std::to_string(counts.invalid) + " left out for errors, " : "") +
         std::to_string(counts.notFound) + " " + notFound + ", " + std::to_string(counts.obsolete) +
         " obsolete ignored";
}

// With -v: the entries skipped as fuzzy and those that apply to no string, in the file's order.
std::string ListedEntries(const std::string& poName, const jot::PoCatalogue& catalogue,
                          const std::vector<bool>& used, const std::string& notFound) {
  std::string listed;
  for (size_t i = 0; i < catalogue.Size(); ++i) {
    // As counted: a fuzzy entry is skipped as fuzzy, found in a script or not.
    if (jot::IsSkippedAsFuzzy(catalogue, i)) {
      listed +=
          Located(poName, catalogue.Line(i), "fuzzy, skipped: " + Excerpt(catalogue.Id(i))) + "\n";
    } else if (!used[i]) {
      listed +=
          Located(poName, catalogue.Line(i), notFound + ": " + Excerpt(catalogue.Id(i))) + "\n";
    }
  }
  return listed;
}

// Checks the markup of the catalogue's translations on `threads` threads and reports each
// finding as it comes; leaves out the entries with errors when the import goes on. Gives false
// when an error stops the import: then a last line says that nothing is written and what to do.
bool CheckMarkupOf(const CommandLine& line, const std::string& poName, int threads,
                   jot::PoCatalogue& catalogue) {
  const jot::MarkupReport markup = jot::NamingOnOutOfMemory(poName, [&] {
    return jot::CheckTranslationMarkup(catalogue, threads, [&](const jot::EntryMarkup& found) {
      ReportMarkup(poName, catalogue, found);
    });
  });
  if (markup.invalidEntries > 0 && !line.skipInvalid) {
    // After every finding: what stops the import, and what to do.
    Diagnose(Located(poName, 0,
                     Counted(markup.invalidEntries, "entry", "entries") + " with errors; nothing " +
                         "written: correct the translations, or import the others with " +
                         "--skip-invalid"));
    return false;
  }
  jot::LeaveOutInvalidEntries(catalogue, markup);
  return true;
}

// Reports each translation that a literal inside code cannot hold at its entry's msgstr line.
// Gives false when that stops the import (then a last line says that nothing is written);
// with --skip-invalid, leaves those entries out for the import to be made again.
bool RefuseLiteralTranslations(const CommandLine& line, const std::string& poName,
                               const std::vector<jot::ImportResult::Refusal>& refusals,
                               jot::PoCatalogue& catalogue) {
  std::vector<jot::ImportResult::Refusal> ordered = refusals;
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.entry < b.entry; });
  for (const jot::ImportResult::Refusal& refusal : ordered) {
    Diagnose(Located(poName, catalogue.TranslationLine(refusal.entry),
                     "error: inside code: " + refusal.reason));
  }
  if (!line.skipInvalid) {
    Diagnose(Located(poName, 0,
                     Counted(static_cast<int64_t>(ordered.size()), "entry", "entries") +
                         " with errors; nothing written: correct the translations, or import "
                         "the others with --skip-invalid"));
    return false;
  }
  for (const jot::ImportResult::Refusal& refusal : ordered) {
    catalogue.LeaveOut(refusal.entry);
  }
  return true;
}

int Threads(const CommandLine& line);

int Import(const CommandLine& line) {
  const std::string& script = line.operands[0];
  const std::string& poName = line.operands[1];
  RefuseOutputOverInput(line.output, {script, poName});

  // Each buffer is released as soon as the next step no longer needs it; the catalogue keeps
  // only what an import needs of the PO file.
  jot::PoCatalogue catalogue;
  {
    jot::ByteBuffer poBytes;
    jot::LoadInputFile(poName, poBytes);
    // A large PO file is read on the threads as for a folder: the script's own work has no use
    // for them yet.
    catalogue = jot::NamingOnOutOfMemory(poName, [&] {
      return jot::ReadPoCatalogueOnThreads(
          {reinterpret_cast<const char*>(poBytes.Data()), static_cast<size_t>(poBytes.Size())},
          poName, Threads(line));
    });
  }
  jot::NamingOnOutOfMemory(poName,
                           [&] { jot::IndexPoCatalogue(catalogue, poName, Threads(line)); });
  if (!CheckMarkupOf(line, poName, Threads(line), catalogue)) {
    return kFailure;
  }
  jot::ImportResult result;
  jot::ByteBuffer compressed;
  std::vector<std::string> notes;
  // A second round only when --skip-invalid has left out the entries that literals refused.
  for (bool again = true; again;) {
    again = false;
    notes.clear();
    {
      jot::ByteBuffer newBinary;
      bool container = false;
      {
        jot::LoadedScript loaded;
        jot::LoadScript(script, loaded);
        container = loaded.container;
        jot::NamingOnOutOfMemory(script, [&] {
          if (container) {
            bool changed = false;
            result = jot::ImportIntoContainer(loaded, catalogue, line.selection, nullptr,
                                              compressed, changed, &notes);
            return;
          }
          const jot::ByteBuffer& binary = loaded.binary;
          // The strings that an export with the same selection lists, and no others.
          const jot::ScriptStrings strings = jot::ReadScriptStrings(
              binary, &line.selection, nullptr, jot::PickleDetail::kOffsetsOnly);
          if (!strings.ReadAsPickle()) {
            notes.push_back(jot::NotAPickleImportNote(strings.reading));
          }
          result = jot::ImportTranslations(binary, strings.strings, catalogue, newBinary,
                                           strings.reading.frames, &strings.literals);
        });
        if (!container) {
          jot::NamingOnOutOfMemory(script, [&] {
            jot::CompressScript(newBinary, compressed);
            jot::AppendBytesAfterStream(loaded, compressed);
          });
          const std::string after = jot::BytesAfterStreamNote(loaded.after);
          if (!after.empty()) {
            notes.push_back(after);
          }
        }
      }
    }
    if (!result.refusals.empty()) {
      if (!RefuseLiteralTranslations(line, poName, result.refusals, catalogue)) {
        return kFailure;
      }
      again = true;
    }
  }
  jot::platform::WriteFileReplacing(line.output, compressed);

  for (const size_t entry : result.longEntries) {
    Diagnose(Located(poName, catalogue.Line(entry),
                     "warning: a translation of " +
                         std::to_string(catalogue.Translation(entry).size()) +
                         " bytes; jotsplit will not list its string in " + line.output + " again"));
  }
  std::string messages;
  for (const std::string& note : notes) {
    messages += std::string(jot::FinalComponent(script)) + ": " + note + "\n";
  }
  const std::string notFound = "not found in " + std::string(jot::FinalComponent(script));
  if (line.verbose) {
    messages += ListedEntries(poName, catalogue, result.used, notFound);
  }
  messages +=
      line.output + ": " + Counted(result.changed, "string", "strings") + " changed; " +
      EntrySummary(line, poName, jot::CountEntries(catalogue, result.used), notFound.c_str()) +
      "\n";
  WriteOut(NativeLines(messages));
  // Freeing the catalogue would only delay the end.
  jot::KeepUntilExit(std::move(catalogue));
  return kSuccess;
}

// ---- A whole game folder: one template for every script, one import into every script ----

bool NamesAFolder(const CommandLine& line) {
  return (line.command == Command::kExport || line.command == Command::kImport ||
          line.command == Command::kPlaces) &&
         jot::platform::IsExistingDirectory(line.operands[0]);
}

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

int Threads(const CommandLine& line) {
  if (line.jobs > 0) {
    return line.jobs;
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int ExportGameFolder(const CommandLine& line) {
  const std::string& folder = line.operands[0];
  const std::string output = line.output.empty() ? jot::FolderTemplateName(folder) : line.output;
  const std::vector<jot::ScriptInFolder> scripts = jot::CompiledScriptsUnder(folder, line.excluded);
  if (output != kStandardStream) {
    std::vector<std::string> inputs;
    for (const jot::ScriptInFolder& script : scripts) {
      inputs.push_back(script.path);
    }
    RefuseOutputOverInput(output, inputs);
  }
  int64_t newest = 0;
  for (const jot::ScriptInFolder& script : scripts) {
    newest = std::max(newest, script.modified);
  }
  jot::ExportOptions options;
  options.scriptName = jot::FolderName(folder);
  options.creationDate = CreationDate(newest);
  options.sourceLanguage = line.sourceLanguage;
  options.references = line.references;
  options.selection = line.selection;

  jot::ProgressLine progress;
  jot::FolderTemplate merged =
      jot::ExportFolder(scripts, options, line.keepGoing, {Threads(line), &progress},
                        [](const jot::ScriptInFolder& script, const std::string& reason) {
                          Diagnose(Located(script.path, 0, reason + "; skipped"));
                        });
  const size_t entries = merged.entries.size();
  jot::ByteBuffer pot;
  jot::WriteFolderTemplate(
      jot::TemplateHeader(options), merged, {Threads(line)},
      [&](std::string_view chunk) { pot.Write(chunk.data(), static_cast<int32_t>(chunk.size())); });
  SaveOutput(output, pot);

  std::string messages;
  for (const auto& [script, note] : merged.notPickles) {
    messages += script->path + ": " + note + "\n";
  }
  for (const auto& [script, note] : merged.trailingBytes) {
    messages += script->path + ": " + note + "\n";
  }
  if (line.verbose) {
    for (const auto& [name, left] : merged.leftOutStrings) {
      messages +=
          name + ":" + std::to_string(left.start) + ": left out: " + ReasonText(left.reason) + "\n";
    }
  }
  messages += (output == kStandardStream ? std::string("standard output") : output) + ": " +
              Counted(merged.listed, "string", "strings") + " in " +
              Counted(static_cast<int64_t>(entries), "entry", "entries") + " from " +
              Counted(merged.scriptsRead, "script", "scripts");
  if (merged.skipped > 0) {
    messages += " (" + std::to_string(merged.skipped) + " skipped)";
  }
  messages += "; left out: " + ClassCounts(merged.leftOutByClass, merged.dropped) +
              std::to_string(merged.leftOut[0]) + " empty, " + std::to_string(merged.leftOut[1]) +
              " not valid UTF-8, " + std::to_string(merged.leftOut[2]) + " holding a NUL byte\n";
  if (output == kStandardStream) {
    std::fflush(stdout);
    jot::platform::WriteStandardError(NativeLines(messages));
  } else {
    WriteOut(NativeLines(messages));
  }
  // Freeing the entries one by one would only delay the end.
  jot::KeepUntilExit(std::move(merged.scriptEntries));
  jot::KeepUntilExit(std::move(merged.scriptNotes));
  jot::KeepUntilExit(std::move(pot));
  return merged.skipped > 0 ? kFailure : kSuccess;
}

// Refuses, before anything is read or written, an output directory that overlaps the folder.
void RefuseOutputFolder(const std::string& outdir, const std::string& folder) {
  const char* where = nullptr;
  switch (jot::OverlapOf(outdir, folder)) {
    case jot::FolderOverlap::kSame:
      where = "is the game folder ";
      break;
    case jot::FolderOverlap::kInside:
      where = "lies inside the game folder ";
      break;
    case jot::FolderOverlap::kContains:
      where = "contains the game folder ";
      break;
    case jot::FolderOverlap::kSeparate:
      return;
  }
  throw jot::InputError(
      outdir, 0,
      std::string("the output directory ") + where + folder + "; give a directory outside it");
}

int ImportGameFolder(const CommandLine& line) {
  const std::string& folder = line.operands[0];
  const std::string& poName = line.operands[1];
  const std::string& outdir = line.output;
  RefuseOutputFolder(outdir, folder);

  // The file's bytes are released once read, before the index is made: a whole game's
  // translations are large, and the catalogue keeps only what an import needs of them.
  jot::PoCatalogue catalogue = [&] {
    jot::ByteBuffer poBytes;
    jot::LoadInputFile(poName, poBytes);
    return jot::NamingOnOutOfMemory(poName, [&] {
      return jot::ReadPoCatalogueOnThreads(
          {reinterpret_cast<const char*>(poBytes.Data()), static_cast<size_t>(poBytes.Size())},
          poName, Threads(line));
    });
  }();
  jot::NamingOnOutOfMemory(poName,
                           [&] { jot::IndexPoCatalogue(catalogue, poName, Threads(line)); });
  if (!CheckMarkupOf(line, poName, Threads(line), catalogue)) {
    return kFailure;
  }
  const std::vector<jot::ScriptInFolder> scripts = jot::CompiledScriptsUnder(folder, line.excluded);
  // Removes, should the run fail, the directories it made and left empty.
  jot::OutputFolder output(outdir);
  const std::vector<jot::OutputRefusal> refusals = output.Prepare(scripts, poName);
  if (!refusals.empty()) {
    for (const jot::OutputRefusal& refusal : refusals) {
      Diagnose(refusal.name + ": " + refusal.reason);
    }
    return kFailure;
  }

  jot::ProgressLine progress;
  jot::FolderImport result;
  auto summary = [&] {
    return Counted(result.scriptsRead, "script", "scripts") + " read" +
           (result.skipped > 0 ? " (" + std::to_string(result.skipped) + " skipped)" : "") + ", " +
           std::to_string(result.written) + " written, " +
           Counted(result.changed, "string", "strings") + " changed";
  };
  try {
    // Again only when --skip-invalid has left out the entries that literals refused.
    for (bool again = true; again;) {
      again = false;
      result = jot::FolderImport();
      jot::ImportFolder(
          scripts, catalogue, line.selection, output, line.allScripts, line.keepGoing,
          {Threads(line), &progress},
          [&](const jot::ScriptInFolder& script, const jot::ImportResult& counts) {
            WriteOut(NativeLines(jot::platform::PathInDirectory(outdir, script.relative) + ": " +
                                 Counted(counts.changed, "string", "strings") + " changed\n"));
          },
          [](const jot::ScriptInFolder& script, const std::string& reason) {
            Diagnose(Located(script.path, 0, reason + "; skipped"));
          },
          result);
      if (!result.refusals.empty()) {
        if (!RefuseLiteralTranslations(line, poName, result.refusals, catalogue)) {
          return kFailure;
        }
        again = true;
      }
    }
  } catch (const jot::Failure&) {
    WriteOut(NativeLines(outdir + ": stopped, " + summary() + "\n"));
    throw;
  }
  output.Finish([](const std::string& name) {
    WriteOut(NativeLines(name + ": removed: an earlier import wrote it, this one does not\n"));
  });
  for (const size_t entry : result.longTranslations) {
    Diagnose(Located(poName, catalogue.Line(entry),
                     "warning: a translation of " +
                         std::to_string(catalogue.Translation(entry).size()) +
                         " bytes; jotsplit will not list its string in the scripts "
                         "under " +
                         outdir + " again"));
  }
  std::string messages;
  for (const auto& [script, note] : result.notPickles) {
    messages += script->path + ": " + note + "\n";
  }
  if (line.verbose) {
    messages += ListedEntries(poName, catalogue, result.used, "found in no script");
  }
  messages +=
      outdir + ": " + summary() + "; " +
      EntrySummary(line, poName, jot::CountEntries(catalogue, result.used), "found in no script") +
      "\n";
  WriteOut(NativeLines(messages));
  // Freeing the catalogue would only delay the end.
  jot::KeepUntilExit(std::move(catalogue));
  return result.skipped > 0 ? kFailure : kSuccess;
}

// A folder run whose memory ran out says that the threads share it, and how to need less.
int WithJobsNamedOnOutOfMemory(const CommandLine& line, int (*run)(const CommandLine&)) {
  try {
    return run(line);
  } catch (const jot::InputError& error) {
    if (!error.OutOfMemory() || Threads(line) == 1) {
      throw;
    }
    const std::string jobs = std::to_string(Threads(line));
    throw jot::InputError(error.File(), error.Line(),
                          error.Message() + " (with -j " + jobs + ", " + jobs +
                              " scripts are worked on at a time and share it: try a smaller -j)",
                          true);
  }
}

// ---- jotpo places: what stands where, and what is listed ----

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string Listing(const std::string& name, const jot::PlaceStats& stats,
                    const jot::PlaceVerdict& verdict) {
  // The places of literals inside code that LiteralIsText lists or leaves whatever the verdict.
  if (!stats.codePlace.empty()) {
    if (EndsWith(name, " \xE2\x80\xBA _(\xC2\xB7)") ||
        EndsWith(name, " \xE2\x80\xBA __(\xC2\xB7)")) {
      return "marked with _(), listed but for colours, paths and numbers";
    }
    if (EndsWith(name, " \xE2\x80\xBA \xC2\xB7")) {
      return "no argument of a call, not listed";
    }
    if (!verdict.byPlace) {
      return "undecided, each literal by its own look";
    }
  }
  if (!verdict.byPlace) {
    const int64_t text = stats.byLook[static_cast<int>(jot::StringClass::kText)];
    return "undecided, " + std::to_string(text) + " listed by their own look";
  }
  return std::string(jot::StringClassTag(verdict.placeClass)) +
         (verdict.placeClass == jot::StringClass::kText ? ", listed" : ", not listed");
}

// For a container, which of its slots the places come from: "NAME: a container of 3 slots:
// slot 1 (a pickle), slot 2 (a pickle), slot 3 (other bytes, left as they are)".
std::string SlotsLine(const std::string& name, const jot::LoadedScript& loaded) {
  std::string line = name + ": a container of " + std::to_string(loaded.layout.slots.size()) +
                     (loaded.layout.slots.size() == 1 ? " slot:" : " slots:");
  std::vector<jot::ContainerSlot> slots = loaded.layout.slots;
  std::sort(slots.begin(), slots.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  for (size_t i = 0; i < slots.size(); ++i) {
    const jot::DecompressedSlot* decompressed = nullptr;
    for (const jot::DecompressedSlot& slot : loaded.slots) {
      if (slot.number == slots[i].number) {
        decompressed = &slot;
      }
    }
    std::string what = "other bytes, left as they are";
    if (decompressed != nullptr && !decompressed->failure.empty()) {
      what = "does not decompress, left as it is";
    } else if (decompressed != nullptr) {
      what = jot::ReadPickleStrings(decompressed->binary, jot::PickleDetail::kOffsetsOnly).ok
                 ? "a pickle"
                 : "not a pickle";
    }
    line += std::string(i == 0 ? " " : ", ") + "slot " + std::to_string(slots[i].number) + " (" +
            what + ")";
  }
  return line + "\n";
}

int ListPlaces(const CommandLine& line) {
  const std::string& operand = line.operands[0];
  jot::PlaceTable table;
  std::string out;
  if (NamesAFolder(line)) {
    const std::vector<jot::ScriptInFolder> scripts =
        jot::CompiledScriptsUnder(operand, line.excluded);
    table = jot::FolderPlaces(scripts, true, false, {Threads(line)});
  } else {
    jot::LoadedScript loaded;
    jot::LoadScript(operand, loaded);
    jot::AddScriptPlaces(loaded, true, table);
    if (loaded.container) {
      out += SlotsLine(operand, loaded);
    }
  }
  std::vector<const std::pair<const std::string, jot::PlaceStats>*> places;
  places.reserve(table.places.size());
  for (const auto& place : table.places) {
    places.push_back(&place);
  }
  // The fullest places first: they hold most of the script.
  std::sort(places.begin(), places.end(), [](const auto* a, const auto* b) {
    return a->second.strings != b->second.strings ? a->second.strings > b->second.strings
                                                  : a->first < b->first;
  });
  const jot::PlaceClasses classes = jot::PlaceClasses::Decide(table);
  int64_t counts[3] = {0, 0, 0};  // text, not text, by look
  int64_t strings = 0;
  size_t shown = 0;
  int64_t literalPlaces = 0;
  int64_t literals = 0;
  for (const auto* place : places) {
    const jot::PlaceStats& stats = place->second;
    const jot::PlaceVerdict verdict = classes.verdicts.at(place->first);
    // Literals stand in code only where their strings are code: not in a place of text.
    if (!stats.codePlace.empty()) {
      const jot::PlaceVerdict& code = classes.verdicts.at(stats.codePlace);
      if (code.byPlace && code.placeClass != jot::StringClass::kCode) {
        continue;
      }
    }
    if (stats.codePlace.empty()) {
      ++counts[!verdict.byPlace ? 2 : verdict.placeClass == jot::StringClass::kText ? 0 : 1];
      ++shown;
      strings += stats.strings;
    } else {
      ++literalPlaces;
      literals += stats.strings;
    }
    out += place->first + "\n    " + Listing(place->first, stats, verdict) + ": " +
           std::to_string(stats.strings) + (stats.strings == 1 ? " string, " : " strings, ") +
           std::to_string(stats.texts.size()) +
           (stats.texts.size() == 1 ? " distinct text; " : " distinct texts; ") +
           jot::VerdictReason(stats, verdict) + "\n";
    for (const std::string& example : stats.examples) {
      out += "    " + jot::QuotePoString(std::string_view(example).substr(0, 70)) +
             (example.size() > 70 ? "..." : "") + "\n";
    }
  }
  out += std::to_string(shown) + " places of " + std::to_string(strings) +
         " strings: " + std::to_string(counts[0]) + " of text (listed), " +
         std::to_string(counts[1]) + " of keys, names, identifiers, paths or code (not listed), " +
         std::to_string(counts[2]) + " with too few strings to tell (each string by its look)" +
         (literalPlaces > 0 ? "; and " + Counted(literalPlaces, "place", "places") + " of " +
                                  Counted(literals, "literal", "literals") + " inside code"
                            : std::string()) +
         "\n";
  WriteOut(NativeLines(out));
  return kSuccess;
}

int JotpoMain(const std::vector<std::string>& arguments) {
  CommandLine line;
  try {
    line = ParseCommandLine(arguments);
    RefuseSingleScriptOptionsOnAFolder(line);
  } catch (const UsageError& error) {
    Diagnose(error.what());
    jot::platform::WriteStandardError(std::string("Try 'jotpo --help' for more information.") +
                                      jot::platform::NativeLineEnd());
    return kUsageError;
  }
  if (line.command == Command::kHelp) {
    WriteOut(NativeLines(kUsage));
    return kSuccess;
  }
  if (line.command == Command::kVersion) {
    WriteOut(NativeLines("jotpo (jottools) " JOT_VERSION "\n"));
    return kSuccess;
  }
  if (line.command == Command::kPlaces) {
    return ListPlaces(line);
  }
  if (NamesAFolder(line)) {
    // The scripts in work at once share one bound, so that several large ones cannot together
    // take more than the machine has.
    const int64_t budget = jot::platform::MemoryForBuffers();
    if (budget > 0) {
      jot::ByteBuffer::SetSharedBudget(budget);
    }
    return WithJobsNamedOnOutOfMemory(
        line, line.command == Command::kExport ? ExportGameFolder : ImportGameFolder);
  }
  if (line.command == Command::kExport) {
    Export(line);
    return kSuccess;
  }
  return Import(line);
}

}  // namespace

int main(int argc, char** argv) {
  int status = kFailure;
  try {
    status = JotpoMain(jot::platform::CommandLineArguments(argc, argv));
  } catch (const jot::PoFileError& error) {
    Diagnose(Located(error.File(), error.Line(), error.Reason()));
  } catch (const jot::InputError& error) {
    Diagnose(Located(error.File(), error.Line(), error.Message()));
  } catch (const jot::StreamWriteError& error) {
    Diagnose(error.File().empty() ? error.Message()
                                  : error.File() + ": cannot write: " + error.Reason());
  } catch (const jot::Failure& failure) {
    Diagnose(failure.Message());
  } catch (const std::bad_alloc&) {
    Diagnose("Out of memory");
  } catch (const std::exception& unexpected) {
    Diagnose(unexpected.what());
  }
  if (std::fflush(stdout) != 0 && status == kSuccess) {
    status = kFailure;
  }
  return status;
}

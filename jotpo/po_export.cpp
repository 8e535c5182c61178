#include "po_export.h"

#include <optional>
#include <string_view>

#include "file_names.h"
#include "input_error.h"
#include "po_file.h"
#include "text_part.h"
#include "utf8.h"

namespace jot {

namespace {

std::string_view TextOf(const ByteBuffer& binary, const StringOccurrence& string) {
  return {reinterpret_cast<const char*>(binary.Data()) + string.start,
          static_cast<size_t>(string.end - string.start)};
}

std::string_view BufferText(const ByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.Data()), static_cast<size_t>(buffer.Size())};
}

// The line on which the byte at `offset` stands, counting on from an earlier known position.
struct LineCounter {
  const ByteBuffer& text;
  int32_t counted = 0;
  int line = 1;

  int LineAt(int32_t offset) {
    for (; counted < offset && counted < text.Size(); ++counted) {
      line += text.Data()[counted] == '\n' ? 1 : 0;
    }
    return line;
  }
};

// Where the next record header begins: the first "<" from the cursor on.
int32_t NextHeaderOffset(const ByteBuffer& textPart) {
  for (int32_t at = std::max(textPart.Cursor(), 0); at < textPart.Size(); ++at) {
    if (textPart.Data()[at] == '<') {
      return at;
    }
  }
  return textPart.Size();
}

std::string HeaderText(const ExportOptions& options) {
  const std::string project = ReplaceExtension(options.scriptName, "");
  std::string header = "Project-Id-Version: " + project + "\n";
  if (!options.creationDate.empty()) {
    header += "POT-Creation-Date: " + options.creationDate + "\n";
  }
  header +=
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=UTF-8\n"
      "Content-Transfer-Encoding: 8bit\n"
      "X-Generator: jotpo 1.1\n";
  return header;
}

}  // namespace

std::string OccurrenceContext(int32_t start) {
  return "offset " + std::to_string(start);
}

std::optional<LeftOutReason> WhyLeftOut(std::string_view text) {
  if (text.empty()) {
    return LeftOutReason::kEmpty;
  }
  if (text.find('\0') != std::string_view::npos) {
    return LeftOutReason::kNul;
  }
  if (!IsValidUtf8(text)) {
    return LeftOutReason::kInvalidUtf8;
  }
  return std::nullopt;
}

TextPartTranslations ReadTextPartTranslations(const ByteBuffer& binary,
                                              const std::vector<StringOccurrence>& strings,
                                              ByteBuffer& textPart,
                                              const std::string& textPartName) {
  std::unordered_map<int32_t, int32_t> endOfString;
  for (const StringOccurrence& string : strings) {
    endOfString.emplace(string.start, string.end);
  }
  TextPartTranslations translations;
  ByteBuffer textBuffer;
  LineCounter lines{textPart};
  textPart.SetCursor(0);
  for (;;) {
    const int line = lines.LineAt(NextHeaderOffset(textPart));
    TextRecordOffsets record;
    try {
      record = ReadTextRecord(textPart, textBuffer);
    } catch (const ConversionError& error) {
      throw InputError(textPartName, line, "a broken record header: " + error.Message());
    }
    if (record.start == kNoRecord) {
      break;
    }
    auto string = endOfString.find(record.start);
    if (string == endOfString.end() || string->second != record.end) {
      char header[32];
      std::snprintf(header, sizeof header, "<%08X:%08X>", static_cast<unsigned>(record.start),
                    static_cast<unsigned>(record.end));
      throw InputError(textPartName, line,
                       std::string("the record ") + header +
                           " names no string of the script (a text part of another script?)");
    }
    if (textBuffer.Size() == 0 || IsUneditedText(binary, record, textBuffer)) {
      continue;
    }
    const std::string_view text = BufferText(textBuffer);
    if (std::optional<LeftOutReason> reason = WhyLeftOut(text)) {
      throw InputError(textPartName, line,
                       *reason == LeftOutReason::kNul
                           ? "the text holds a NUL byte, which a PO file cannot carry"
                           : "the text is not valid UTF-8, which a PO file cannot carry");
    }
    translations.emplace(record.start, TextPartTranslation{std::string(text), line});
  }
  return translations;
}

ExportResult ExportTemplate(const ByteBuffer& binary, const std::vector<StringOccurrence>& strings,
                            const TextPartTranslations& translations,
                            const ExportOptions& options) {
  ExportResult result;
  const std::vector<PoEntry> entries =
      TemplateEntries(binary, strings, translations, options, result);
  AppendPoEntry(result.po, TemplateHeader(options), true);
  for (const PoEntry& entry : entries) {
    AppendPoEntry(result.po, entry, false);
  }
  return result;
}

PoEntry TemplateHeader(const ExportOptions& options) {
  PoEntry header;
  header.translation = HeaderText(options);
  return header;
}

std::vector<PoEntry> TemplateEntries(const ByteBuffer& binary,
                                     const std::vector<StringOccurrence>& strings,
                                     const TextPartTranslations& translations,
                                     const ExportOptions& options, ExportResult& result) {
  std::vector<PoEntry> entries;
  // The entry of each distinct text, and which text part line gave it its msgstr.
  std::unordered_map<std::string_view, size_t> entryOfText;
  std::vector<int> filledFromLine;
  const std::string referencePrefix = options.scriptName + ":";
  for (const StringOccurrence& string : strings) {
    const std::string_view text = TextOf(binary, string);
    if (std::optional<LeftOutReason> reason = WhyLeftOut(text)) {
      result.leftOut.push_back(LeftOutString{string.start, *reason});
      continue;
    }
    ++result.listed;
    size_t index = entries.size();
    if (!options.perOccurrence) {
      auto [found, added] = entryOfText.emplace(text, index);
      index = found->second;
    }
    if (index == entries.size()) {
      entries.emplace_back();
      entries.back().id = text;
      if (options.perOccurrence) {
        entries.back().context = OccurrenceContext(string.start);
      }
      filledFromLine.push_back(0);
    }
    PoEntry& entry = entries[index];
    entry.references.push_back(referencePrefix + std::to_string(string.start));
    if (!string.context.empty()) {
      entry.extractedComments.push_back(string.context);
    }
    auto translation = translations.find(string.start);
    if (translation == translations.end()) {
      continue;
    }
    const TextPartTranslation& edited = translation->second;
    if (filledFromLine[index] == 0) {
      entry.translation = edited.text;
      filledFromLine[index] = edited.line;
    } else if (edited.text != entry.translation) {
      result.warnings.push_back(
          ExportWarning{edited.line, "another translation of the same text (line " +
                                         std::to_string(filledFromLine[index]) +
                                         ") is kept; export with --per-occurrence to keep both"});
    }
  }
  for (const PoEntry& entry : entries) {
    result.filled += entry.translation.empty() ? 0 : 1;
  }
  result.entries = static_cast<int64_t>(entries.size());
  return entries;
}

}  // namespace jot

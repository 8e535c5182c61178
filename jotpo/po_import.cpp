/*
 * Puts the translations of a PO catalogue into a binary part. Each string or code literal is
 * looked up in the catalogue, the ones that apply become a list of edits, and the output is copied
 * from the old bytes with the edited records and the lengths that depend on them rewritten. A
 * markup check can run first; its report takes effect only once LeaveOutInvalidEntries has marked
 * the catalogue, so that must happen before the import. Entries are known by their index
 * throughout, so `used` flags and reports belong to one catalogue and mean nothing for another.
 */
#include "po_import.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "ordered_pool.h"
#include "po_export.h"
#include "string_record.h"

namespace jot {

void StringCounts::Add(const StringCounts& more) {
  translated += more.translated;
  changed += more.changed;
  invalid += more.invalid;
  untranslated += more.untranslated;
  fuzzy += more.fuzzy;
  leftOut += more.leftOut;
}

// `used` must be at least as long as `more`, as nothing grows it here; flags already set stay set.
void AddUsedEntries(std::vector<bool>& used, const std::vector<bool>& more) {
  for (size_t i = 0; i < more.size(); ++i) {
    if (more[i]) {
      used[i] = true;
    }
  }
}

namespace {

void Append(ByteBuffer& buffer, const void* bytes, size_t size) {
  if (size > 0) {
    buffer.Write(bytes, static_cast<int32_t>(size));
  }
}

}  // namespace

// Collects what the streaming overload hands out, for callers that want all findings at once. That
// overload leaves `report.findings` empty, so the list is moved in afterwards.
MarkupReport CheckTranslationMarkup(const PoCatalogue& catalogue, int threads) {
  std::vector<EntryMarkup> findings;
  MarkupReport report = CheckTranslationMarkup(
      catalogue, threads, [&](const EntryMarkup& found) { findings.push_back(found); });
  report.findings = std::move(findings);
  return report;
}

MarkupReport CheckTranslationMarkup(const PoCatalogue& catalogue, int threads,
                                    const std::function<void(const EntryMarkup&)>& found) {
  // Pieces of the file's entries, checked on the threads and merged in the file's order.
  constexpr size_t kEntriesPerPiece = 4096;
  struct Piece {
    std::vector<EntryMarkup> findings;
    // Indexes rather than flags set directly: a vector<bool> packs several flags into one byte, so
    // pieces on different threads must not write to `report.invalid` themselves.
    std::vector<size_t> invalid;
  };
  MarkupReport report;
  report.invalid.assign(catalogue.Size(), false);
  // Rounded up, so that a last, partly filled piece counts: 4097 entries give 2 pieces, none give
  // 0.
  const size_t pieces = (catalogue.Size() + kEntriesPerPiece - 1) / kEntriesPerPiece;
  RunInOrder<Piece>(
      static_cast<int>(pieces), {threads, 2 * threads},
      [&](int k) {
        Piece piece;
        const size_t end =
            std::min(catalogue.Size(), (static_cast<size_t>(k) + 1) * kEntriesPerPiece);
        for (size_t i = static_cast<size_t>(k) * kEntriesPerPiece; i < end; ++i) {
          // The import applies neither an empty nor a fuzzy translation, so they are not checked
          // and never count as invalid.
          if (catalogue.Translation(i).empty() || catalogue.IsFuzzy(i)) {
            continue;
          }
          std::vector<MarkupFinding> findings =
              CheckMarkup(catalogue.Id(i), catalogue.Translation(i));
          // Asked before the loop below, which moves the findings away.
          if (HasMarkupError(findings)) {
            piece.invalid.push_back(i);
          }
          for (MarkupFinding& finding : findings) {
            piece.findings.push_back({i, std::move(finding)});
          }
        }
        return piece;
      },
      [&](int, Piece& piece) {
        for (size_t i : piece.invalid) {
          report.invalid[i] = true;
        }
        report.invalidEntries += static_cast<int64_t>(piece.invalid.size());
        for (const EntryMarkup& finding : piece.findings) {
          found(finding);
        }
      });
  return report;
}

// Marks the entries that the import then counts as invalid instead of applying. The report must
// come from this same catalogue, since only the indexes link the two.
void LeaveOutInvalidEntries(PoCatalogue& catalogue, const MarkupReport& report) {
  for (size_t i = 0; i < report.invalid.size(); ++i) {
    if (report.invalid[i]) {
      catalogue.LeaveOut(i);
    }
  }
}

// A fuzzy flag on an empty translation does not count here: such an entry is merely untranslated.
bool IsSkippedAsFuzzy(const PoCatalogue& catalogue, size_t entry) {
  return !catalogue.Translation(entry).empty() && catalogue.IsFuzzy(entry);
}

// Puts each entry in exactly one class, the first that fits, so the order of the tests matters: an
// unused entry with an empty translation is "not found", not "untranslated". An entry beyond the
// end of `used` counts as unused. Obsolete entries are counted apart.
EntryCounts CountEntries(const PoCatalogue& catalogue, const std::vector<bool>& used) {
  EntryCounts counts;
  counts.obsolete = catalogue.ObsoleteEntries();
  for (size_t i = 0; i < catalogue.Size(); ++i) {
    // A fuzzy translation is not ready, whether or not its msgid is in a script.
    if (IsSkippedAsFuzzy(catalogue, i)) {
      ++counts.fuzzy;
    } else if (i >= used.size() || !used[i]) {
      ++counts.notFound;
    } else if (catalogue.Translation(i).empty()) {
      ++counts.untranslated;
    } else if (catalogue.IsLeftOut(i)) {
      ++counts.invalid;
    } else {
      ++counts.applied;
    }
  }
  return counts;
}

ImportResult ImportTranslations(const ByteBuffer& binary,
                                const std::vector<StringOccurrence>& strings, const PoFile& po,
                                ByteBuffer& newBinary, const std::vector<PickleFrame>& frames,
                                const std::vector<CodeTextLiteral>* literals) {
  // The catalogue made here is gone after this statement. Its indexes are then used on
  // `po.entries`, so both must keep the same order. The pointers stored below point into `po`,
  // which must outlive the result with its entries unmoved.
  ImportResult result =
      ImportTranslations(binary, strings, CatalogueOf(po), newBinary, frames, literals);
  for (size_t i = 0; i < po.entries.size(); ++i) {
    if (!result.used[i]) {
      result.notFound.push_back(&po.entries[i]);
    }
  }
  for (size_t i : result.longEntries) {
    result.longTranslations.push_back(&po.entries[i]);
  }
  return result;
}

// Keeps one refusal per entry, the first one met. The test runs against the growing list, so
// duplicates within `more` are dropped too.
void AddRefusals(std::vector<ImportResult::Refusal>& refusals,
                 const std::vector<ImportResult::Refusal>& more) {
  for (const ImportResult::Refusal& refusal : more) {
    if (std::none_of(refusals.begin(), refusals.end(), [&](const ImportResult::Refusal& had) {
          return had.entry == refusal.entry;
        })) {
      refusals.push_back(refusal);
    }
  }
}

namespace {

// What becomes of one string or literal: its entry found, counted, and the translation that
// applies, if any.
struct Lookup {
  const PoCatalogue& catalogue;
  ImportResult& result;
  bool anyContext;

  // Tries the entry with the msgctxt of this place first, then falls back to the one without.
  // `found` names the entry even when nothing is returned because it is empty, fuzzy or left out;
  // it is kNone only when there is no entry.
  std::optional<std::string_view> Apply(std::string_view text, const std::string* context,
                                        size_t& found) {
    found = PoCatalogue::kNone;
    if (anyContext && context != nullptr) {
      const std::string_view key = *context;
      found = catalogue.Find(&key, text);
    }
    if (found == PoCatalogue::kNone) {
      found = catalogue.Find(nullptr, text);
    }
    if (found == PoCatalogue::kNone) {
      ++result.untranslated;
      return std::nullopt;
    }
    const std::string_view translation = catalogue.Translation(found);
    const bool leftOut = catalogue.IsLeftOut(found);
    // Must be tested before `used` is set below: that flag is what lists a long translation once,
    // however many strings share it.
    if (!result.used[found] && translation.size() >= kLongTranslation &&
        !catalogue.IsFuzzy(found) && !leftOut) {
      result.longEntries.push_back(found);
    }
    result.used[found] = true;
    if (translation.empty()) {
      ++result.untranslated;
    } else if (catalogue.IsFuzzy(found)) {
      ++result.fuzzy;
    } else if (leftOut) {
      ++result.invalid;
    } else {
      return translation;
    }
    return std::nullopt;
  }

  // A literal inside code, by the msgctxt of its own place when the file has any msgctxt.
  std::optional<std::string_view> ApplyToLiteral(const CodeTextLiteral& literal, size_t& found) {
    const std::string context =
        anyContext ? LiteralOccurrenceContext(literal.codeStart, literal.number) : "";
    return Apply(literal.literal.value, &context, found);
  }
};

// A change of the binary part: the text of the string record at [start, end).
struct Edit {
  // The offsets are those of the text itself, without the length field before it. The text is only
  // a view, so its owner must live until the new binary is written.
  int32_t start;
  int32_t end;
  std::string_view text;
};

}  // namespace

// A trial run that changes no binary: each literal is rewritten on its own just to learn whether
// that is refused. The lookup needs somewhere to count, so it gets a throwaway result.
std::vector<ImportResult::Refusal> LiteralRefusals(const std::vector<CodeTextLiteral>& literals,
                                                   const PoCatalogue& catalogue) {
  ImportResult counts;
  counts.used.assign(catalogue.Size(), false);
  Lookup lookup{catalogue, counts, catalogue.AnyContext()};
  std::vector<ImportResult::Refusal> refusals;
  for (const CodeTextLiteral& literal : literals) {
    size_t found = PoCatalogue::kNone;
    const std::optional<std::string_view> translation = lookup.ApplyToLiteral(literal, found);
    if (!translation || *translation == literal.literal.value) {
      continue;
    }
    LiteralToken token = RewriteLiteral(literal.literal, *translation);
    if (!token.ok) {
      AddRefusals(refusals, {{found, std::move(token.refusal)}});
    }
  }
  return refusals;
}

// A cheap test over the whole catalogue, fuzzy and left-out entries included, so true does not
// mean that a literal will be refused. The length 6 is given because the set ends in a NUL, which
// a plain C string would lose.
bool AnyLiteralMayRefuse(const PoCatalogue& catalogue) {
  for (size_t i = 0; i < catalogue.Size(); ++i) {
    if (catalogue.Translation(i).find_first_of(std::string_view("'\"\\\r\n\0", 6)) !=
        std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Works in four steps: edits for strings, edits for code, growth of the frames, then one copying
// pass. `strings` and `frames` must be in ascending order, as the later steps only move forward.
// `newBinary` must not be `binary`, since it is cleared while the old bytes are still needed.
ImportResult ImportTranslations(const ByteBuffer& binary,
                                const std::vector<StringOccurrence>& strings,
                                const PoCatalogue& catalogue, ByteBuffer& newBinary,
                                const std::vector<PickleFrame>& frames,
                                const std::vector<CodeTextLiteral>* literals) {
  ImportResult result;
  result.used.assign(catalogue.Size(), false);
  Lookup lookup{catalogue, result, catalogue.AnyContext()};
  const uint8_t* data = binary.Data();
  int64_t extra = 0;
  std::vector<Edit> edits;
  for (const StringOccurrence& string : strings) {
    const std::string_view text(reinterpret_cast<const char*>(data) + string.start,
                                static_cast<size_t>(string.end - string.start));
    // Skipped before the lookup, so such a string does not mark an entry as used.
    if (WhyLeftOut(text)) {
      ++result.leftOut;
      continue;
    }
    const std::string context = lookup.anyContext ? OccurrenceContext(string.start) : "";
    size_t found = PoCatalogue::kNone;
    const std::optional<std::string_view> translation = lookup.Apply(text, &context, found);
    if (!translation) {
      continue;
    }
    ++result.translated;
    result.changed += *translation == text ? 0 : 1;
    edits.push_back(Edit{string.start, string.end, *translation});
  }
  // The code strings whose literals change: each rewritten whole, in the order of offsets.
  std::deque<std::string> newCodes;
  if (literals != nullptr) {
    bool anyCode = false;
    for (size_t l = 0; l < literals->size();) {
      const CodeTextLiteral& first = (*literals)[l];
      const std::string_view code(reinterpret_cast<const char*>(data) + first.codeStart,
                                  static_cast<size_t>(first.codeEnd - first.codeStart));
      std::vector<LiteralReplacement> replacements;
      std::vector<size_t> entries;
      int64_t translated = 0;
      int64_t changed = 0;
      // Takes all literals of one code string and moves the outer loop past them. They must stand
      // side by side in the list, or the same code would get two edits.
      for (; l < literals->size() && (*literals)[l].codeStart == first.codeStart; ++l) {
        const CodeTextLiteral& literal = (*literals)[l];
        size_t found = PoCatalogue::kNone;
        const std::optional<std::string_view> translation = lookup.ApplyToLiteral(literal, found);
        if (!translation) {
          continue;
        }
        ++translated;
        // A literal translated as it reads keeps its bytes: written again, its escapes might
        // differ.
        if (*translation == literal.literal.value) {
          continue;
        }
        ++changed;
        replacements.push_back(LiteralReplacement{&literal.literal, *translation});
        // Runs parallel to `replacements`, so that a refusal's index leads back to its catalogue
        // entry.
        entries.push_back(found);
      }
      if (replacements.empty()) {
        result.translated += translated;
        continue;
      }
      CodeRewrite rewrite = ReplaceCodeLiterals(code, replacements);
      // All or nothing: one refused literal leaves the whole code string as it was. With three
      // translated literals and one refusal, `invalid` grows by 3 and no edit is made.
      if (!rewrite.ok) {
        std::vector<ImportResult::Refusal> refused;
        for (const CodeRewrite::Refusal& refusal : rewrite.refusals) {
          refused.push_back({entries[refusal.index], refusal.reason});
        }
        AddRefusals(result.refusals, refused);
        result.invalid += translated;
        continue;
      }
      result.translated += translated;
      result.changed += changed;
      newCodes.push_back(std::move(rewrite.code));
      // The view stays good as more codes follow, because a deque does not move its elements on
      // push_back.
      edits.push_back(Edit{first.codeStart, first.codeEnd, newCodes.back()});
      anyCode = true;
    }
    // A code string lies apart from every listed string: the edits only need sorting.
    if (anyCode) {
      std::sort(edits.begin(), edits.end(),
                [](const Edit& a, const Edit& b) { return a.start < b.start; });
    }
  }
  for (const Edit& edit : edits) {
    extra += static_cast<int64_t>(edit.text.size()) - (edit.end - edit.start);
  }
  // How much longer each frame grows: the changes of the strings that begin inside it.
  std::vector<int64_t> frameGrowth(frames.size(), 0);
  if (!frames.empty()) {
    size_t f = 0;
    for (const Edit& edit : edits) {
      // Frames are half-open, [start, end). For a frame from 100 to 200, an edit at 120 that turns
      // 5 bytes into 8 adds 3; an edit at 200 belongs to a later frame or to none.
      while (f < frames.size() && frames[f].end <= edit.start) {
        ++f;
      }
      if (f < frames.size() && frames[f].start <= edit.start) {
        frameGrowth[f] += static_cast<int64_t>(edit.text.size()) - (edit.end - edit.start);
      }
    }
  }
  newBinary.Clear();
  newBinary.Reserve(
      static_cast<int32_t>(std::clamp<int64_t>(binary.Size() + extra, 0, kByteBufferMaxSize)));
  // The changes in the order of their offsets: a frame's length field stands before every
  // string the frame holds, so the two lists are merged as they go.
  int32_t copied = 0;
  size_t f = 0;
  // Writes the new length field of each grown frame that begins before `offset`. `f` and `copied`
  // live outside and carry on from call to call. Frames that did not grow are passed over, and
  // their bytes go out with the next stretch copied.
  auto rewriteFramesBefore = [&](int32_t offset) {
    for (; f < frames.size() && frames[f].lengthField < offset; ++f) {
      if (frameGrowth[f] == 0) {
        continue;
      }
      const PickleFrame& frame = frames[f];
      Append(newBinary, data + copied, static_cast<size_t>(frame.lengthField - copied));
      const uint64_t length =
          static_cast<uint64_t>(static_cast<int64_t>(frame.end - frame.start) + frameGrowth[f]);
      uint8_t field[8];
      for (int i = 0; i < 8; ++i) {
        // Lowest byte first: a frame of 100 bytes that grew by 3 gets 103, then seven zero bytes.
        field[i] = static_cast<uint8_t>(length >> (8 * i));
      }
      Append(newBinary, field, sizeof field);
      copied = frame.lengthField + static_cast<int32_t>(sizeof field);
    }
  };
  for (const Edit& edit : edits) {
    // The record's length stands right before its text and is replaced with it. Frame fields
    // before it must go out first, as `copied` can only move forward.
    const int32_t lengthField = edit.start - kLengthFieldSize;
    rewriteFramesBefore(lengthField);
    Append(newBinary, data + copied, static_cast<size_t>(lengthField - copied));
    uint8_t length[kLengthFieldSize];
    WriteLittleEndian32(static_cast<uint32_t>(edit.text.size()), length);
    Append(newBinary, length, sizeof length);
    Append(newBinary, edit.text.data(), edit.text.size());
    copied = edit.end;
  }
  // The rest is unchanged: a frame whose length field comes after the last edit holds no edit, so
  // it has not grown.
  Append(newBinary, data + copied, static_cast<size_t>(binary.Size() - copied));
  newBinary.SetCursor(0);
  return result;
}

}  // namespace jot

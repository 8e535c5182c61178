#include "po_import.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "ordered_pool.h"
#include "po_export.h"
#include "string_record.h"

namespace jot {

namespace {

void Append(ByteBuffer& buffer, const void* bytes, size_t size) {
  if (size > 0) {
    buffer.Write(bytes, static_cast<int32_t>(size));
  }
}

}  // namespace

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
    std::vector<size_t> invalid;
  };
  MarkupReport report;
  report.invalid.assign(catalogue.Size(), false);
  const size_t pieces = (catalogue.Size() + kEntriesPerPiece - 1) / kEntriesPerPiece;
  RunInOrder<Piece>(
      static_cast<int>(pieces), {threads, 2 * threads},
      [&](int k) {
        Piece piece;
        const size_t end =
            std::min(catalogue.Size(), (static_cast<size_t>(k) + 1) * kEntriesPerPiece);
        for (size_t i = static_cast<size_t>(k) * kEntriesPerPiece; i < end; ++i) {
          if (catalogue.Translation(i).empty() || catalogue.IsFuzzy(i)) {
            continue;
          }
          std::vector<MarkupFinding> findings =
              CheckMarkup(catalogue.Id(i), catalogue.Translation(i));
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

void LeaveOutInvalidEntries(PoCatalogue& catalogue, const MarkupReport& report) {
  for (size_t i = 0; i < report.invalid.size(); ++i) {
    if (report.invalid[i]) {
      catalogue.LeaveOut(i);
    }
  }
}

bool IsSkippedAsFuzzy(const PoCatalogue& catalogue, size_t entry) {
  return !catalogue.Translation(entry).empty() && catalogue.IsFuzzy(entry);
}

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
                                ByteBuffer& newBinary, const std::vector<PickleFrame>& frames) {
  ImportResult result = ImportTranslations(binary, strings, CatalogueOf(po), newBinary, frames);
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

ImportResult ImportTranslations(const ByteBuffer& binary,
                                const std::vector<StringOccurrence>& strings,
                                const PoCatalogue& catalogue, ByteBuffer& newBinary,
                                const std::vector<PickleFrame>& frames) {
  ImportResult result;
  const bool anyContext = catalogue.AnyContext();
  std::vector<bool>& used = result.used;
  used.assign(catalogue.Size(), false);
  const uint8_t* data = binary.Data();
  int64_t extra = 0;
  // The translation that applies to each string, or none.
  std::vector<std::optional<std::string_view>> applied(strings.size());
  for (size_t s = 0; s < strings.size(); ++s) {
    const StringOccurrence& string = strings[s];
    const std::string_view text(reinterpret_cast<const char*>(data) + string.start,
                                static_cast<size_t>(string.end - string.start));
    if (WhyLeftOut(text)) {
      ++result.leftOut;
      continue;
    }
    size_t found = PoCatalogue::kNone;
    if (anyContext) {
      const std::string context = OccurrenceContext(string.start);
      const std::string_view key = context;
      found = catalogue.Find(&key, text);
    }
    if (found == PoCatalogue::kNone) {
      found = catalogue.Find(nullptr, text);
    }
    if (found == PoCatalogue::kNone) {
      ++result.untranslated;
      continue;
    }
    const std::string_view translation = catalogue.Translation(found);
    const bool leftOut = catalogue.IsLeftOut(found);
    if (!used[found] && translation.size() >= kLongTranslation && !catalogue.IsFuzzy(found) &&
        !leftOut) {
      result.longEntries.push_back(found);
    }
    used[found] = true;
    if (translation.empty()) {
      ++result.untranslated;
    } else if (catalogue.IsFuzzy(found)) {
      ++result.fuzzy;
    } else if (leftOut) {
      ++result.invalid;
    } else {
      ++result.translated;
      result.changed += translation == text ? 0 : 1;
      applied[s] = translation;
      extra += static_cast<int64_t>(translation.size()) - (string.end - string.start);
    }
  }
  // How much longer each frame grows: the changes of the strings that begin inside it.
  std::vector<int64_t> frameGrowth(frames.size(), 0);
  if (!frames.empty()) {
    size_t f = 0;
    for (size_t s = 0; s < strings.size(); ++s) {
      if (!applied[s]) {
        continue;
      }
      while (f < frames.size() && frames[f].end <= strings[s].start) {
        ++f;
      }
      if (f < frames.size() && frames[f].start <= strings[s].start) {
        frameGrowth[f] +=
            static_cast<int64_t>(applied[s]->size()) - (strings[s].end - strings[s].start);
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
        field[i] = static_cast<uint8_t>(length >> (8 * i));
      }
      Append(newBinary, field, sizeof field);
      copied = frame.lengthField + static_cast<int32_t>(sizeof field);
    }
  };
  for (size_t s = 0; s < strings.size(); ++s) {
    if (!applied[s]) {
      continue;
    }
    const std::string_view translation = *applied[s];
    const int32_t lengthField = strings[s].start - kLengthFieldSize;
    rewriteFramesBefore(lengthField);
    Append(newBinary, data + copied, static_cast<size_t>(lengthField - copied));
    uint8_t length[kLengthFieldSize];
    WriteLittleEndian32(static_cast<uint32_t>(translation.size()), length);
    Append(newBinary, length, sizeof length);
    Append(newBinary, translation.data(), translation.size());
    copied = strings[s].end;
  }
  Append(newBinary, data + copied, static_cast<size_t>(binary.Size() - copied));
  newBinary.SetCursor(0);
  return result;
}

}  // namespace jot

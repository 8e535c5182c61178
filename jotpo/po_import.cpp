#include "po_import.h"

#include <algorithm>
#include <iterator>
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

TranslationIndex IndexTranslations(const PoFile& po) {
  TranslationIndex index;
  index.po = &po;
  index.entryOfKey.reserve(po.entries.size());
  for (size_t i = 0; i < po.entries.size(); ++i) {
    const PoEntry& entry = po.entries[i];
    index.entryOfKey.emplace(TranslationKey{entry.context ? &*entry.context : nullptr, entry.id},
                             i);
    index.anyContext = index.anyContext || entry.context.has_value();
  }
  return index;
}

MarkupReport CheckTranslationMarkup(const PoFile& po, int threads) {
  // Pieces of the file's entries, checked on the threads and merged in the file's order.
  constexpr size_t kEntriesPerPiece = 4096;
  struct Piece {
    std::vector<EntryMarkup> findings;
    std::vector<size_t> invalid;
  };
  MarkupReport report;
  report.invalid.assign(po.entries.size(), false);
  const size_t pieces = (po.entries.size() + kEntriesPerPiece - 1) / kEntriesPerPiece;
  RunInOrder<Piece>(
      static_cast<int>(pieces), {threads, 2 * threads},
      [&](int k) {
        Piece piece;
        const size_t end =
            std::min(po.entries.size(), (static_cast<size_t>(k) + 1) * kEntriesPerPiece);
        for (size_t i = static_cast<size_t>(k) * kEntriesPerPiece; i < end; ++i) {
          const PoEntry& entry = po.entries[i];
          if (entry.translation.empty() || entry.IsFuzzy()) {
            continue;
          }
          std::vector<MarkupFinding> findings = CheckMarkup(entry.id, entry.translation);
          if (HasMarkupError(findings)) {
            piece.invalid.push_back(i);
          }
          for (MarkupFinding& finding : findings) {
            piece.findings.push_back({&entry, std::move(finding)});
          }
        }
        return piece;
      },
      [&](int, Piece& piece) {
        for (size_t i : piece.invalid) {
          report.invalid[i] = true;
        }
        report.invalidEntries += static_cast<int64_t>(piece.invalid.size());
        std::move(piece.findings.begin(), piece.findings.end(),
                  std::back_inserter(report.findings));
      });
  return report;
}

bool IsSkippedAsFuzzy(const PoEntry& entry) {
  return !entry.translation.empty() && entry.IsFuzzy();
}

EntryCounts CountEntries(const PoFile& po, const std::vector<bool>& used,
                         const std::vector<bool>* invalid) {
  EntryCounts counts;
  counts.obsolete = po.obsoleteEntries;
  for (size_t i = 0; i < po.entries.size(); ++i) {
    const PoEntry& entry = po.entries[i];
    if (i >= used.size() || !used[i]) {
      ++counts.notFound;
    } else if (entry.translation.empty()) {
      ++counts.untranslated;
    } else if (entry.IsFuzzy()) {
      ++counts.fuzzy;
    } else if (invalid != nullptr && (*invalid)[i]) {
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
  ImportResult result =
      ImportTranslations(binary, strings, IndexTranslations(po), newBinary, frames);
  for (size_t i = 0; i < po.entries.size(); ++i) {
    if (!result.used[i]) {
      result.notFound.push_back(&po.entries[i]);
    }
  }
  return result;
}

ImportResult ImportTranslations(const ByteBuffer& binary,
                                const std::vector<StringOccurrence>& strings,
                                const TranslationIndex& index, ByteBuffer& newBinary,
                                const std::vector<PickleFrame>& frames) {
  ImportResult result;
  const PoFile& po = *index.po;
  const auto& entryOfKey = index.entryOfKey;
  const bool anyContext = index.anyContext;
  std::vector<bool>& used = result.used;
  used.assign(po.entries.size(), false);
  const uint8_t* data = binary.Data();
  int64_t extra = 0;
  // The entry that applies to each string, or none.
  std::vector<const PoEntry*> applied(strings.size(), nullptr);
  for (size_t s = 0; s < strings.size(); ++s) {
    const StringOccurrence& string = strings[s];
    const std::string_view text(reinterpret_cast<const char*>(data) + string.start,
                                static_cast<size_t>(string.end - string.start));
    if (WhyLeftOut(text)) {
      ++result.leftOut;
      continue;
    }
    auto found = entryOfKey.end();
    if (anyContext) {
      const std::string context = OccurrenceContext(string.start);
      found = entryOfKey.find(TranslationKey{&context, text});
    }
    if (found == entryOfKey.end()) {
      found = entryOfKey.find(TranslationKey{nullptr, text});
    }
    if (found == entryOfKey.end()) {
      ++result.untranslated;
      continue;
    }
    const PoEntry& entry = po.entries[found->second];
    const bool leftOut = index.leftOut != nullptr && (*index.leftOut)[found->second];
    if (!used[found->second] && entry.translation.size() >= kLongTranslation && !entry.IsFuzzy() &&
        !leftOut) {
      result.longTranslations.push_back(&entry);
    }
    used[found->second] = true;
    if (entry.translation.empty()) {
      ++result.untranslated;
    } else if (entry.IsFuzzy()) {
      ++result.fuzzy;
    } else if (leftOut) {
      ++result.invalid;
    } else {
      ++result.translated;
      result.changed += entry.translation == text ? 0 : 1;
      applied[s] = &entry;
      extra += static_cast<int64_t>(entry.translation.size()) - (string.end - string.start);
    }
  }
  // How much longer each frame grows: the changes of the strings that begin inside it.
  std::vector<int64_t> frameGrowth(frames.size(), 0);
  if (!frames.empty()) {
    size_t f = 0;
    for (size_t s = 0; s < strings.size(); ++s) {
      if (applied[s] == nullptr) {
        continue;
      }
      while (f < frames.size() && frames[f].end <= strings[s].start) {
        ++f;
      }
      if (f < frames.size() && frames[f].start <= strings[s].start) {
        frameGrowth[f] += static_cast<int64_t>(applied[s]->translation.size()) -
                          (strings[s].end - strings[s].start);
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
    if (applied[s] == nullptr) {
      continue;
    }
    const std::string& translation = applied[s]->translation;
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

#include "po_threads.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "ordered_pool.h"
#include "po_entry_table.h"

namespace jot {

namespace {

// Where a piece of a PO file may begin at or after `from`: the start of a line that begins an
// entry ("#", "msgctxt", "msgid") right after an empty line that follows the end of a msgstr (a
// "msgstr" line or a string continuing it). Gives the end of the file when there is none.
size_t NextPieceStart(std::string_view bytes, size_t from) {
  size_t line = bytes.find('\n', from);
  std::string_view previous;
  while (line != std::string_view::npos && line + 1 < bytes.size()) {
    const size_t start = line + 1;
    size_t end = bytes.find('\n', start);
    std::string_view text = bytes.substr(start, end == std::string_view::npos ? end : end - start);
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
    }
    if (text.empty() && end != std::string_view::npos &&
        (previous.rfind("msgstr", 0) == 0 || previous.rfind("\"", 0) == 0)) {
      const std::string_view next = bytes.substr(end + 1);
      if (next.rfind("#", 0) == 0 || next.rfind("msgid", 0) == 0 || next.rfind("msgctxt", 0) == 0) {
        return end + 1;
      }
    }
    if (!text.empty()) {
      previous = text;
    }
    line = end;
  }
  return bytes.size();
}

// Where each thread's piece of the PO file begins: one piece per thread, none smaller than
// `smallestPiece`, each starting at an entry. A single start means the file is read whole.
std::vector<size_t> PieceStarts(std::string_view bytes, int threads, size_t smallestPiece) {
  const size_t pieceCount = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)),
                                             bytes.size() / std::max<size_t>(smallestPiece, 1));
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < pieceCount; ++k) {
    const size_t start =
        NextPieceStart(bytes, std::max(starts.back(), bytes.size() * k / pieceCount));
    if (start >= bytes.size()) {
      break;
    }
    starts.push_back(start);
  }
  return starts;
}

bool DeclaresUtf8(const std::optional<PoEntry>& header) {
  const std::optional<HeaderCharset> charset =
      header ? FindHeaderCharset(header->translation) : std::nullopt;
  return charset && charset->IsUtf8();
}

// Ends the reading of the pieces when they cannot decide about the file alone.
struct Undecided : std::exception {};

struct PoPiece {
  PoFile file;
  int64_t lines = 0;  // line ends in the piece
};

}  // namespace

PoFile ReadPoFileOnThreads(std::string_view bytes, const std::string& fileName, int threads,
                           size_t smallestPiece, bool translationsOnly) {
  const auto readWhole = [&](std::string_view piece) {
    return translationsOnly ? ReadPoTranslations(piece, fileName) : ReadPoFile(piece, fileName);
  };
  std::vector<size_t> starts = PieceStarts(bytes, threads, smallestPiece);
  if (starts.size() < 2) {
    return readWhole(bytes);
  }
  starts.push_back(bytes.size());
  PoFile whole;
  int64_t linesBefore = 0;
  bool decided = true;
  try {
    RunInOrder<PoPiece>(
        static_cast<int>(starts.size() - 1), {threads, threads},
        [&](int item) {
          const auto k = static_cast<size_t>(item);
          const std::string_view piece = bytes.substr(starts[k], starts[k + 1] - starts[k]);
          PoPiece read{readWhole(piece), 0};
          read.lines = std::count(piece.begin(), piece.end(), '\n');
          return read;
        },
        [&](int k, PoPiece& piece) {
          // Only the first piece may hold the header, and only a UTF-8 one: the charset decides
          // how the bytes of every other piece are to be read.
          if (k == 0 ? !DeclaresUtf8(piece.file.header) : piece.file.header.has_value()) {
            throw Undecided{};
          }
          if (k == 0) {
            whole.header = std::move(piece.file.header);
            // Room for every piece's entries at once (an estimate from above), so that the
            // array never grows while the pieces are still held.
            whole.entries.reserve(
                static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n') / 3 + 1));
          }
          for (PoEntry& entry : piece.file.entries) {
            entry.line += static_cast<int>(linesBefore);
            entry.translationLine += static_cast<int>(linesBefore);
            whole.entries.push_back(std::move(entry));
          }
          whole.obsoleteEntries += piece.file.obsoleteEntries;
          // Each piece is released once merged: the pieces and the whole are never held twice.
          std::vector<PoEntry>().swap(piece.file.entries);
          linesBefore += piece.lines;
        });
  } catch (const PoFileError&) {
    decided = false;  // the whole file decides how to refuse it
  } catch (const Undecided&) {
    decided = false;
  }
  if (!decided) {
    return readWhole(bytes);
  }
  // A second entry with the same msgctxt and msgid in another piece: the whole file is read
  // again, to be refused with both lines.
  PoEntryTable seen(whole.entries);
  for (size_t i = 0; i < whole.entries.size(); ++i) {
    if (seen.Insert(i) != PoEntryTable::kNone) {
      return readWhole(bytes);
    }
  }
  return whole;
}

namespace {

struct CataloguePiece {
  std::optional<PoEntry> header;
  PoCatalogue catalogue;
  int64_t lines = 0;
};

}  // namespace

PoCatalogue ReadPoCatalogueOnThreads(std::string_view bytes, const std::string& fileName,
                                     int threads, size_t smallestPiece) {
  std::vector<size_t> starts = PieceStarts(bytes, threads, smallestPiece);
  if (starts.size() < 2) {
    return ReadPoCatalogue(bytes, fileName);
  }
  starts.push_back(bytes.size());
  std::vector<CataloguePiece> pieces;
  pieces.reserve(starts.size() - 1);
  bool decided = true;
  try {
    RunInOrder<CataloguePiece>(
        static_cast<int>(starts.size() - 1), {threads, threads},
        [&](int item) {
          const auto k = static_cast<size_t>(item);
          const std::string_view piece = bytes.substr(starts[k], starts[k + 1] - starts[k]);
          CataloguePiece read;
          // All the room the piece's texts can take, at once: the threads reading the other
          // pieces never wait for this one to be given memory.
          read.catalogue.Reserve(CountPoEntriesAtMost(piece), piece.size());
          PoFile rest =
              ReadPoEntries(piece, fileName, [&](PoEntry& entry) { read.catalogue.Add(entry); });
          read.header = std::move(rest.header);
          read.catalogue.AddObsoleteEntries(rest.obsoleteEntries);
          read.lines = std::count(piece.begin(), piece.end(), '\n');
          return read;
        },
        [&](int k, CataloguePiece& piece) {
          // As for ReadPoFileOnThreads: only the first piece may hold the header, a UTF-8 one.
          if (k == 0 ? !DeclaresUtf8(piece.header) : piece.header.has_value()) {
            throw Undecided{};
          }
          pieces.push_back(std::move(piece));
        });
  } catch (const PoFileError&) {
    decided = false;  // the whole file decides how to refuse it
  } catch (const Undecided&) {
    decided = false;
  }
  if (!decided) {
    pieces.clear();
    return ReadPoCatalogue(bytes, fileName);
  }
  // The pieces' entries are joined once all are read, into room for exactly all of them; their
  // keys' hashes come along. A second entry with the same msgctxt and msgid, in one piece or two,
  // is refused by the index with both lines, as the whole file refuses it.
  size_t entries = 0;
  for (const CataloguePiece& piece : pieces) {
    entries += piece.catalogue.Size();
  }
  PoCatalogue whole;
  whole.Reserve(entries);
  int64_t linesBefore = 0;
  for (CataloguePiece& piece : pieces) {
    whole.Append(std::move(piece.catalogue), static_cast<int>(linesBefore));
    linesBefore += piece.lines;
  }
  return whole;
}

}  // namespace jot

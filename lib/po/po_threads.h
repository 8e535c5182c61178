// A PO file read on several threads, with the result and the refusals of reading it whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "po_catalogue.h"
#include "po_file.h"

namespace jot {

// Reads a PO file as ReadPoFile does, with the same result and the same refusals, but on
// several threads: the file is cut where one entry ends and the next begins, and the pieces are
// read at once. Anything that the pieces cannot decide alone (a refusal, a header that is not
// UTF-8, an entry that might stand in two pieces) reads the whole file again in one piece.
// Files below `smallestPiece` bytes per thread are read in one piece. With `translationsOnly`
// it reads as ReadPoTranslations does, keeping of the comments only the flags (an import needs
// no more).
PoFile ReadPoFileOnThreads(std::string_view bytes, const std::string& fileName, int threads,
                           size_t smallestPiece = size_t{1} << 20, bool translationsOnly = false);

// Reads a PO file into a catalogue as ReadPoCatalogue does, with the same result and the same
// refusals, on several threads as ReadPoFileOnThreads reads it. IndexPoCatalogue comes after.
PoCatalogue ReadPoCatalogueOnThreads(std::string_view bytes, const std::string& fileName,
                                     int threads, size_t smallestPiece = size_t{1} << 20);

}  // namespace jot

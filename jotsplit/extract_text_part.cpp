/*
 * Turns a binary part into a text part in one forward scan. The scan hands the start and end
 * offsets of each string to a callback, which appends one record to the output, and the offset
 * where the scan stops becomes the binary's cursor.
 */
#include "extract_text_part.h"

#include <cstring>

#include "string_record.h"
#include "string_scan.h"
#include "text_part.h"

namespace jot {

namespace {

// Appends "<SSSSSSSS:EEEEEEEE>" CR LF, the text and CR LF CR LF in one step.
void AppendTextRecord(ByteBuffer& textPart, int32_t start, const uint8_t* text, int32_t length) {
  const int32_t recordSize = kHeaderLineSize + length + static_cast<int32_t>(kRecordTrailer.size());
  // AppendSpace may move the storage, so the pointer is fetched anew for each record, and the size
  // grows only once the bytes are in place.
  uint8_t* out = textPart.AppendSpace(recordSize);
  // The end is exclusive: 5 bytes at offset 16 give 16 and 21.
  FormatRecordHeader({start, start + length}, reinterpret_cast<char*>(out));
  std::memcpy(out + kRecordHeaderSize, "\r\n", 2);
  if (length > 0) {
    std::memcpy(out + kHeaderLineSize, text, static_cast<size_t>(length));
  }
  std::memcpy(out + kHeaderLineSize + length, kRecordTrailer.data(), kRecordTrailer.size());
  textPart.CommitAppend(recordSize);
}

}  // namespace

void ExtractTextPart(ByteBuffer& binary, ByteBuffer& textPart) {
  textPart.Clear();
  std::memcpy(textPart.AppendSpace(static_cast<int32_t>(kByteOrderMark.size())),
              kByteOrderMark.data(), kByteOrderMark.size());
  textPart.CommitAppend(static_cast<int32_t>(kByteOrderMark.size()));

  const uint8_t* data = binary.Data();
  const int64_t stopped =
      ScanForStringRecords(data, binary.Size(), [&](int32_t start, int32_t end) {
        AppendTextRecord(textPart, start, data + start, end - start);
      });
  binary.SetCursor(static_cast<int32_t>(stopped));
}

}  // namespace jot

#include "extract_text_part.h"

#include <cstring>

#include "string_record.h"
#include "text_part.h"

namespace jot {

namespace {

// Appends "<SSSSSSSS:EEEEEEEE>" CR LF, the text and CR LF CR LF in one step.
void AppendTextRecord(ByteBuffer& textPart, int32_t start, const uint8_t* text, int32_t length) {
  const int32_t recordSize = kHeaderLineSize + length + static_cast<int32_t>(kRecordTrailer.size());
  uint8_t* out = textPart.AppendSpace(recordSize);
  out[0] = '<';
  FormatHexOffset(static_cast<uint32_t>(start), reinterpret_cast<char*>(out + 1));
  out[1 + kOffsetFieldSize] = ':';
  FormatHexOffset(static_cast<uint32_t>(start + length),
                  reinterpret_cast<char*>(out + 2 + kOffsetFieldSize));
  std::memcpy(out + kRecordHeaderSize - 1, ">\r\n", 3);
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
  const int64_t size = binary.Size();
  // The last position examined is size - 6: a record there still has a text byte after it.
  const int64_t lastPosition = size - kStringRecordHeaderSize - 1;
  int64_t position = 0;
  while (position <= lastPosition) {
    // Positions whose byte is not the type byte are rejected one by one; skip them at once.
    const void* found = std::memchr(data + position, kStringRecordType,
                                    static_cast<size_t>(lastPosition - position + 1));
    if (found == nullptr) {
      break;
    }
    position = static_cast<const uint8_t*>(found) - data;
    const uint32_t length = ReadLittleEndian32(data + position + 1);
    const int64_t start = position + kStringRecordHeaderSize;
    // A length that promises more bytes than the binary part holds marks no string record.
    if (length < kRecordLengthLimit && length <= size - start) {
      AppendTextRecord(textPart, static_cast<int32_t>(start), data + start,
                       static_cast<int32_t>(length));
      position = start + length;  // the bytes of a text are never examined as positions
    } else {
      ++position;
    }
  }
  binary.SetCursor(static_cast<int32_t>(std::max(position, int64_t{0})));
}

}  // namespace jot

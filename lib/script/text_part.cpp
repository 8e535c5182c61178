/*
 * Reads a text part one record per call, and turns offsets into header text and back.
 * ReadTextRecord finds a header, converts its two fields and copies the text area into a separate
 * buffer; the text part's cursor is what carries the position from one call to the next.
 * TextAreaEnd decides where a text stops, and TrimLineBreaks then drops the line breaks before the
 * next header. IsUneditedText trims the binary part's bytes by the same rule, so that both sides
 * of its comparison are alike.
 */
#include "text_part.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "failure.h"
#include "hex_digit.h"

namespace jot {

namespace {

constexpr uint8_t kHeaderOpen = '<';
constexpr uint8_t kHeaderClose = '>';
constexpr uint8_t kLineFeed = '\n';
constexpr uint8_t kCarriageReturn = '\r';
// The bytes skipped between the two offset fields, and after the end offset as written
// (">" CR LF).
constexpr int32_t kSeparatorSize = 1;
constexpr int32_t kHeaderTailSize = 3;

[[noreturn]] void RaiseNotAnInteger(std::string_view field) {
  throw ConversionError("'$" + std::string(field) + "' is not a valid integer value");
}

// Moves the cursor on by up to n bytes, never past the end.
void Skip(ByteBuffer& buffer, int32_t n) {
  buffer.SetCursor(
      static_cast<int32_t>(std::min<int64_t>(int64_t{buffer.Cursor()} + n, buffer.Size())));
}

int32_t ReadOffsetField(ByteBuffer& textPart) {
  // Near the end of the text part this gives a field shorter than 8 bytes, even an empty one,
  // which ParseOffsetField refuses.
  int32_t available = std::clamp(textPart.Size() - textPart.Cursor(), 0, kOffsetFieldSize);
  std::string_view field(reinterpret_cast<const char*>(textPart.Data()) + textPart.Cursor(),
                         static_cast<size_t>(available));
  // The cursor moves before the conversion, so it already stands past the field when that raises
  // an error.
  Skip(textPart, available);
  return ParseOffsetField(field);
}

}  // namespace

int32_t TextAreaEnd(const ByteBuffer& textPart, int32_t from) {
  const uint8_t* data = textPart.Data();
  const int32_t size = textPart.Size();
  from = std::max(from, 0);
  while (from < size) {
    const void* found = std::memchr(data + from, kLineFeed, static_cast<size_t>(size - from));
    if (found == nullptr) {
      break;
    }
    int32_t lineFeed = static_cast<int32_t>(static_cast<const uint8_t*>(found) - data);
    // A line of the text that itself begins with "<" ends the area too. In "a", LF, LF, "<" the
    // first LF is passed over and the second, at offset 2, is the end.
    if (lineFeed + 1 < size && data[lineFeed + 1] == kHeaderOpen) {
      return lineFeed;
    }
    from = lineFeed + 1;
  }
  return size;
}

void FormatHexOffset(uint32_t value, char digits[kOffsetFieldSize]) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // Digits are filled from the right: 0x1A3 gives 3, A, 1 and then five zeros, so "000001A3". No
  // NUL is added.
  for (int i = kOffsetFieldSize - 1; i >= 0; --i) {
    digits[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
}

void FormatRecordHeader(TextRecordOffsets offsets, char header[kRecordHeaderSize]) {
  header[0] = static_cast<char>(kHeaderOpen);
  FormatHexOffset(static_cast<uint32_t>(offsets.start), header + 1);
  // The start's digits take places 1 to 8, the colon 9, the end's digits 10 to 17 and ">" 18.
  header[1 + kOffsetFieldSize] = ':';
  FormatHexOffset(static_cast<uint32_t>(offsets.end), header + 2 + kOffsetFieldSize);
  header[kRecordHeaderSize - 1] = '>';
}

int32_t ParseOffsetField(std::string_view field) {
  if (field.size() < static_cast<size_t>(kOffsetFieldSize) || field.front() == '\0') {
    RaiseNotAnInteger(field);
  }
  uint32_t value = 0;
  for (char c : field) {
    // "1F" followed by a NUL gives 0x1F, and the bytes after the NUL are not looked at.
    if (c == '\0') {
      break;
    }
    int digit = HexDigitValue(static_cast<uint8_t>(c));
    if (digit < 0) {
      RaiseNotAnInteger(field);
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  // Fields from 80000000 up come out negative; IsUneditedText answers false for such offsets.
  return static_cast<int32_t>(value);
}

bool AtRecordEnd(const ByteBuffer& textPart) {
  const int32_t cursor = textPart.Cursor();
  const int32_t size = textPart.Size();
  if (cursor >= size) {
    return true;
  }
  // A single byte left can't be an LF with "<" after it, and the test keeps the read of the next
  // byte within the buffer.
  if (cursor < 0 || size - cursor < 2) {
    return false;
  }
  return textPart.Data()[cursor] == kLineFeed && textPart.Data()[cursor + 1] == kHeaderOpen;
}

void TrimLineBreaks(ByteBuffer& textBuffer) {
  int32_t size = textBuffer.Size();
  while (size > 0 && (textBuffer.Data()[size - 1] == kCarriageReturn ||
                      textBuffer.Data()[size - 1] == kLineFeed)) {
    --size;
  }
  textBuffer.Truncate(size);
  textBuffer.SetCursor(0);
}

bool IsUneditedText(const ByteBuffer& binary, TextRecordOffsets record,
                    const ByteBuffer& textBuffer) {
  if (record.start < 0 || record.start > record.end || record.end > binary.Size()) {
    return false;
  }
  int32_t end = record.end;
  // For a string "Hi" CR LF at offsets 5 to 9, `end` goes back to 7 and two bytes are compared.
  // Stopping at the start offset makes a string of line breaks alone equal to an empty text.
  while (end > record.start &&
         (binary.Data()[end - 1] == kCarriageReturn || binary.Data()[end - 1] == kLineFeed)) {
    --end;
  }
  const int32_t length = end - record.start;
  return textBuffer.Size() == length &&
         (length == 0 || std::memcmp(textBuffer.Data(), binary.Data() + record.start,
                                     static_cast<size_t>(length)) == 0);
}

TextRecordOffsets ReadTextRecord(ByteBuffer& textPart, ByteBuffer& textBuffer) {
  TextRecordPlace place;
  return ReadTextRecord(textPart, textBuffer, place);
}

TextRecordOffsets ReadTextRecord(ByteBuffer& textPart, ByteBuffer& textBuffer,
                                 TextRecordPlace& place) {
  // The two buffers must be different ones, since this empties `textBuffer` before the text part
  // is read.
  textBuffer.Clear();
  const uint8_t* data = textPart.Data();
  const int32_t size = textPart.Size();
  int32_t cursor = std::max(textPart.Cursor(), 0);

  // Everything before the next "<" is passed over.
  const void* open =
      cursor < size ? std::memchr(data + cursor, kHeaderOpen, static_cast<size_t>(size - cursor))
                    : nullptr;
  if (open == nullptr) {
    textPart.SetCursor(size);
    place = {size, size, size};
    return {kNoRecord, kNoRecord};
  }
  place.header = static_cast<int32_t>(static_cast<const uint8_t*>(open) - data);
  textPart.SetCursor(place.header + 1);

  TextRecordOffsets offsets;
  offsets.start = ReadOffsetField(textPart);
  Skip(textPart, kSeparatorSize);
  offsets.end = ReadOffsetField(textPart);
  // A header line saved with a bare LF ends in ">" LF: only those two bytes belong to it, so
  // the text's first byte is kept.
  cursor = textPart.Cursor();
  bool bareLineFeed =
      size - cursor >= 2 && data[cursor] == kHeaderClose && data[cursor + 1] == kLineFeed;
  Skip(textPart, bareLineFeed ? 2 : kHeaderTailSize);

  cursor = textPart.Cursor();
  // In "<00000005:00000007>" CR LF "Hi" CR LF CR LF "<" the area begins at 21 and ends at 26, the
  // last LF. The five bytes "Hi" CR LF CR are copied and trimmed to "Hi".
  int32_t textEnd = TextAreaEnd(textPart, cursor);
  place.textArea = cursor;
  place.textAreaEnd = textEnd;
  if (textEnd > cursor) {
    std::memcpy(textBuffer.AppendSpace(textEnd - cursor), data + cursor,
                static_cast<size_t>(textEnd - cursor));
    textBuffer.CommitAppend(textEnd - cursor);
  }
  // The cursor stays before the next "<", so that the next call's search finds that header.
  textPart.SetCursor(textEnd);
  TrimLineBreaks(textBuffer);
  return offsets;
}

}  // namespace jot

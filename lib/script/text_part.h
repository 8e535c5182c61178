// The text part: the UTF-8 file in which the translator edits the strings.
//
// As written: the byte order mark EF BB BF, then for each string record
//   "<" SSSSSSSS ":" EEEEEEEE ">" CR LF  text  CR LF CR LF
// with the start and end offsets in 8 upper-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "byte_buffer.h"

namespace jot {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// "<", two 8-digit offsets, the separator and ">": the record header.
inline constexpr int32_t kOffsetFieldSize = 8;
inline constexpr int32_t kRecordHeaderSize = 19;
// The record header and its CR LF.
inline constexpr int32_t kHeaderLineSize = kRecordHeaderSize + 2;
// What follows each text as written.
inline constexpr std::string_view kRecordTrailer = "\r\n\r\n";
// The start offset by which the reading reports that no record is left.
inline constexpr int32_t kNoRecord = -1;

struct TextRecordOffsets {
  int32_t start;
  int32_t end;
};

// Writes `value` as upper-case hexadecimal, zero-padded to 8 digits, into `digits`.
void FormatHexOffset(uint32_t value, char digits[kOffsetFieldSize]);

// Writes the record header "<SSSSSSSS:EEEEEEEE>" for the offsets into `header`, as the unpacker
// writes it and as the checker shows what it expected.
void FormatRecordHeader(TextRecordOffsets offsets, char header[kRecordHeaderSize]);

// Converts an offset field of up to 8 bytes: hexadecimal digits in either case, a NUL ending
// the number early. Raises ConversionError "'$<the bytes>' is not a valid integer value" for an
// empty or short field, a NUL in the first place or any other byte.
int32_t ParseOffsetField(std::string_view field);

// Where a record stands in the text part, for telling the translator the line.
struct TextRecordPlace {
  int32_t header;       // the "<" that opens the record header
  int32_t textArea;     // the first byte of the text area, just after the header line
  int32_t textAreaEnd;  // just past the text area: the LF that ends it, or the end
};

// Reads the next text record from the text part's cursor on: gives its two offsets and leaves
// its text, without trailing CR and LF bytes, in `textBuffer`. The cursor ends on the LF that
// ends the record's text area, or at the end. Gives {-1, -1} and an empty text buffer when no
// record is left.
TextRecordOffsets ReadTextRecord(ByteBuffer& textPart, ByteBuffer& textBuffer);

// The same reading, which also tells where the record stands. `place.header` is set before the
// offset fields are converted, so it also names the "<" of a header that fails to convert. When
// no record is left, all three are the text part's size.
TextRecordOffsets ReadTextRecord(ByteBuffer& textPart, ByteBuffer& textBuffer,
                                 TextRecordPlace& place);

// Where the text area that begins at `from` ends: the first LF directly followed by "<", or the
// end of the text part.
int32_t TextAreaEnd(const ByteBuffer& textPart, int32_t from);

// True at the end of the text part, or where the byte at the cursor is LF and the next one "<".
// No program calls it today (they find the end with TextAreaEnd); it stays as the text part's
// documented rule for where a record ends, which its tests pin down.
bool AtRecordEnd(const ByteBuffer& textPart);

// Removes the CR and LF bytes at the end of the buffer and sets its cursor to 0.
void TrimLineBreaks(ByteBuffer& textBuffer);

// True when the record's text, as read into `textBuffer`, equals the bytes of `binary` from its
// start offset to its end offset without their trailing CR and LF bytes: the record stands as
// the unpacker wrote it, so its string is to stay exactly as it is, trailing line breaks
// included. False whenever the offsets do not lie in order within the binary part.
bool IsUneditedText(const ByteBuffer& binary, TextRecordOffsets record,
                    const ByteBuffer& textBuffer);

}  // namespace jot

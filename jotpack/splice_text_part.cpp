#include "splice_text_part.h"

#include <algorithm>

#include "failure.h"
#include "string_record.h"
#include "text_part.h"

namespace jot {

namespace {

// Appends the binary part's bytes from its cursor up to `until` and moves the cursor there.
// Nothing happens when the cursor already stands there; a cursor outside the binary part, or a
// target before the cursor or past the end, is a read error.
void CopyUpTo(ByteBuffer& binary, ByteBuffer& newBinary, int32_t until) {
  if (until == binary.Cursor()) {
    return;
  }
  if (binary.Cursor() < 0 || until < binary.Cursor() || until > binary.Size()) {
    RaiseStreamReadError();
  }
  newBinary.CopyFrom(binary, until - binary.Cursor());
}

// Overwrites the last 4 bytes of the new binary part, the string's old length field, with the
// text's length and appends the text. With fewer than 4 bytes there, nothing is stored and the
// append fails with a write error.
void AppendText(ByteBuffer& newBinary, ByteBuffer& textBuffer) {
  uint8_t length[kLengthFieldSize];
  WriteLittleEndian32(static_cast<uint32_t>(textBuffer.Size()), length);
  newBinary.SetCursor(newBinary.Size() - kLengthFieldSize);
  newBinary.Write(length, kLengthFieldSize);
  newBinary.CopyFrom(textBuffer, textBuffer.Size());
}

}  // namespace

void SpliceTextPart(ByteBuffer& binary, ByteBuffer& textPart, ByteBuffer& textBuffer,
                    ByteBuffer& newBinary) {
  binary.SetCursor(0);
  textPart.SetCursor(0);
  newBinary.Clear();
  // The new binary part is about as large as the binary part; the texts may make it longer.
  newBinary.Reserve(static_cast<int32_t>(
      std::min<int64_t>(int64_t{binary.Size()} + textPart.Size(), kByteBufferMaxSize)));
  for (;;) {
    TextRecordOffsets record = ReadTextRecord(textPart, textBuffer);
    if (record.start == kNoRecord) {
      break;
    }
    CopyUpTo(binary, newBinary, record.start);
    // An unedited text is left alone like an emptied one, so that a string that ends in line
    // breaks keeps them: the reading trims them from every text.
    if (textBuffer.Size() > 0 && !IsUneditedText(binary, record, textBuffer)) {
      AppendText(newBinary, textBuffer);
      binary.SetCursor(record.end);  // the old text is not copied
    }
  }
  CopyUpTo(binary, newBinary, binary.Size());
}

}  // namespace jot

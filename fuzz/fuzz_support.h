// What the fuzz targets share: filling buffers from the fuzzer's bytes, a check that aborts
// so that libFuzzer records the input, and plain byte-by-byte models of the scan, the reading
// of a text record and the splice. The models follow the rules one step at a time, without the
// shortcuts (memchr, bulk copies) of the real routines, so that the two can be compared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "byte_buffer.h"

namespace jot::fuzz {

inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

inline void Fill(ByteBuffer& buffer, std::string_view bytes) {
  buffer.Clear();
  if (!bytes.empty()) {
    std::memcpy(buffer.AppendSpace(static_cast<int32_t>(bytes.size())), bytes.data(), bytes.size());
    buffer.CommitAppend(static_cast<int32_t>(bytes.size()));
  }
  buffer.SetCursor(0);
}

inline std::string_view Bytes(const ByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.Data()), static_cast<size_t>(buffer.Size())};
}

// The binary part and the text part of an input laid out as two bytes giving the binary part's
// length (little-endian, cut to what is there), the binary part, then the text part. False for
// an input too short to hold the two bytes.
inline bool SplitBinaryAndText(const uint8_t* data, size_t size, std::string_view& binary,
                               std::string_view& text) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) {
    return false;
  }
  size_t binarySize = static_cast<uint8_t>(input[0]) | (static_cast<uint8_t>(input[1]) << 8);
  input.remove_prefix(2);
  binarySize = binarySize < input.size() ? binarySize : input.size();
  binary = input.substr(0, binarySize);
  text = input.substr(binarySize);
  return true;
}

inline uint32_t LittleEndianAt(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

struct FoundString {
  int64_t start;
  int64_t end;
};

// Every position p < N - 5 in turn: a 0x58 with a length below 5000 that fits in the bytes
// after the length field is a string record, and the scan goes on after its text.
template <typename OnString>
void ScanForStrings(std::string_view binary, OnString onString) {
  const int64_t size = static_cast<int64_t>(binary.size());
  int64_t position = 0;
  while (position < size - 5) {
    uint32_t length = LittleEndianAt(binary, static_cast<size_t>(position) + 1);
    int64_t start = position + 5;
    if (static_cast<uint8_t>(binary[static_cast<size_t>(position)]) == 0x58 && length < 5000 &&
        length <= size - start) {
      onString(FoundString{start, start + length});
      position = start + length;
    } else {
      ++position;
    }
  }
}

// The text part as the unpacker must write it for this binary part.
inline std::string ExpectedTextPart(std::string_view binary) {
  std::string textPart = "\xEF\xBB\xBF";
  ScanForStrings(binary, [&](FoundString found) {
    char header[32];
    std::snprintf(header, sizeof header, "<%08X:%08X>\r\n", static_cast<unsigned>(found.start),
                  static_cast<unsigned>(found.end));
    textPart += header;
    textPart += binary.substr(static_cast<size_t>(found.start),
                              static_cast<size_t>(found.end - found.start));
    textPart += "\r\n\r\n";
  });
  return textPart;
}

// How a model run ended: with a result, or with the message of the failure it raised.
struct Outcome {
  bool failed = false;
  std::string bytes;  // the new binary part, or the failure's message
};

struct ModelFailure {
  std::string message;
};

// Reads text records one byte at a time from a cursor into the text part.
class TextPartModel {
 public:
  explicit TextPartModel(std::string_view textPart) : text_(textPart) {}

  // Gives false when no record is left; raises ModelFailure for an offset field that does not
  // convert.
  bool ReadRecord(int32_t& start, int32_t& end, std::string& recordText) {
    recordText.clear();
    for (;;) {
      if (AtEnd()) {
        return false;
      }
      if (text_[cursor_++] == '<') {
        break;
      }
    }
    start = ReadOffsetField();
    SkipBytes(1);
    end = ReadOffsetField();
    bool bareLineFeed = Left() >= 2 && text_[cursor_] == '>' && text_[cursor_ + 1] == '\n';
    SkipBytes(bareLineFeed ? 2 : 3);
    while (!AtEnd() && !(Left() >= 2 && text_[cursor_] == '\n' && text_[cursor_ + 1] == '<')) {
      recordText += text_[cursor_++];
    }
    while (!recordText.empty() && (recordText.back() == '\r' || recordText.back() == '\n')) {
      recordText.pop_back();
    }
    return true;
  }

 private:
  bool AtEnd() const { return cursor_ >= text_.size(); }
  size_t Left() const { return text_.size() - cursor_; }
  void SkipBytes(size_t n) { cursor_ += n < Left() ? n : Left(); }

  int32_t ReadOffsetField() {
    std::string field(text_.substr(cursor_, 8));
    SkipBytes(8);
    std::string failure = "'$" + field + "' is not a valid integer value";
    if (field.size() < 8 || field[0] == '\0') {
      throw ModelFailure{failure};
    }
    uint32_t value = 0;
    for (char c : field) {
      if (c == '\0') {
        break;
      }
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
      if (digit < 0) {
        throw ModelFailure{failure};
      }
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
  }

  std::string_view text_;
  size_t cursor_ = 0;
};

// An unedited text: the offsets lie in order within the binary part, and the text equals the
// bytes between them without their trailing CR and LF bytes.
inline bool IsUnedited(std::string_view binary, int32_t start, int32_t end,
                       const std::string& text) {
  if (start < 0 || start > end || static_cast<size_t>(end) > binary.size()) {
    return false;
  }
  std::string_view string =
      binary.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  while (!string.empty() && (string.back() == '\r' || string.back() == '\n')) {
    string.remove_suffix(1);
  }
  return string == text;
}

// The splice, step by step: copies from the cursor up to each record's start offset, the
// length field overwritten in the last 4 bytes, the text appended, the cursor set to the end
// offset; an empty or unedited text leaves its string alone.
inline Outcome ExpectedSplice(std::string_view binary, std::string_view textPart) {
  const int64_t size = static_cast<int64_t>(binary.size());
  std::string result;
  int64_t cursor = 0;
  auto copyUpTo = [&](int64_t until) {
    if (until == cursor) {
      return;
    }
    if (cursor < 0 || until < cursor || until > size) {
      throw ModelFailure{"Stream read error"};
    }
    result += binary.substr(static_cast<size_t>(cursor), static_cast<size_t>(until - cursor));
    cursor = until;
  };
  try {
    TextPartModel reader(textPart);
    int32_t start = 0;
    int32_t end = 0;
    std::string text;
    while (reader.ReadRecord(start, end, text) && start != -1) {
      copyUpTo(start);
      if (text.empty() || IsUnedited(binary, start, end, text)) {
        continue;
      }
      if (result.size() < 4) {
        throw ModelFailure{"Stream write error"};
      }
      uint32_t length = static_cast<uint32_t>(text.size());
      for (int i = 0; i < 4; ++i) {
        result[result.size() - 4 + static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
      }
      result += text;
      cursor = end;
    }
    copyUpTo(size);
  } catch (const ModelFailure& failure) {
    return {true, failure.message};
  }
  return {false, result};
}

}  // namespace jot::fuzz

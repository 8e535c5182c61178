#include "script_generator.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jot::bench {

namespace {

constexpr uint8_t kStringRecordType = 0x58;

// Opcodes of the pickle protocol that a serialised script is made of.
constexpr uint8_t kMark = '(';
constexpr uint8_t kStop = '.';
constexpr uint8_t kEmptyTuple = ')';
constexpr uint8_t kEmptyDict = '}';
constexpr uint8_t kEmptyList = ']';
constexpr uint8_t kGlobal = 'c';
constexpr uint8_t kNewObject = 0x81;
constexpr uint8_t kBuild = 'b';
constexpr uint8_t kSetItems = 'u';
constexpr uint8_t kAppends = 'e';
constexpr uint8_t kTuple = 't';
constexpr uint8_t kTuple2 = 0x86;
constexpr uint8_t kNone = 'N';
constexpr uint8_t kNewFalse = 0x89;
constexpr uint8_t kNewTrue = 0x88;
constexpr uint8_t kBinInt1 = 'K';
constexpr uint8_t kBinInt2 = 'M';
constexpr uint8_t kBinInt = 'J';
constexpr uint8_t kBinGet = 'h';
constexpr uint8_t kLongBinGet = 'j';
constexpr uint8_t kBinPut = 'q';
constexpr uint8_t kLongBinPut = 'r';

constexpr std::array<std::string_view, 6> kNodeClasses = {
    "story.nodes\nSay\n",   "story.nodes\nShow\n",   "story.nodes\nScene\n",
    "story.nodes\nLabel\n", "story.nodes\nPython\n", "story.nodes\nMenu\n"};

// The attribute names of the nodes, each written once as a string and memoised, then fetched
// from the memo as the keys of every node's state, as a real script's are. The first seven are
// a said line's, in order.
constexpr std::array<std::string_view, 16> kKeys = {
    "filename", "linenumber", "who",   "what", "fade_", "interact", "attributes", "figure",
    "layer",    "name",       "block", "code", "next",  "hide",     "parameters", "arc"};
constexpr size_t kFigureKey = 7;
constexpr size_t kLayerKey = 8;
constexpr size_t kFirstStructureKey = 9;

constexpr std::array<std::string_view, 8> kSpeakers = {
    "e",   "m",         "narrator", "velmir", "tova", "\xE3\x81\x82\xE3\x81\x8B\xE3\x82\x8A",
    "Ilo", "Dr. Kovacs"};

constexpr std::array<std::string_view, 8> kImages = {
    "bg room",     "bg street night", "velmir happy",   "tova sad",
    "cg beach 02", "black",           "side ilo smile", "bg cafe"};

// Dialogue vocabulary: mostly English, with the accented letters, punctuation and the odd
// Japanese phrase that translated games hold.
constexpr std::array<std::string_view, 48> kWords = {
    "I",
    "you",
    "we",
    "the",
    "a",
    "really",
    "think",
    "know",
    "that",
    "was",
    "never",
    "again",
    "maybe",
    "tomorrow",
    "morning",
    "train",
    "station",
    "letter",
    "Xavier",
    "said",
    "nothing",
    "why",
    "would",
    "anyone",
    "believe",
    "it",
    "caf\xC3\xA9",
    "na\xC3\xAFve",
    "r\xC3\xA9sum\xC3\xA9",
    "\xE2\x80\x94",
    "\xE2\x80\xA6",
    "{i}quietly{/i}",
    "{b}now{/b}",
    "[player_name]",
    "sorry",
    "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86",
    "okay",
    "listen",
    "look",
    "here",
    "there",
    "before",
    "after",
    "rain",
    "summer",
    "festival",
    "promise",
    "home"};

class Generator {
 public:
  Generator(int64_t contentSize, uint64_t seed) : contentSize_(contentSize), random_(seed) {
    script_.binary.reserve(static_cast<size_t>(contentSize));
    script_.textPart.reserve(static_cast<size_t>(contentSize / 2));
    Append("\xEF\xBB\xBF");
  }

  GeneratedScript Run() {
    // Protocol 2 header, then the node classes once; later nodes refer to them through the memo.
    Opcode(0x80);
    Opcode(2);
    Opcode(kEmptyList);
    Put();
    Opcode(kMark);
    for (size_t i = 0; i < kNodeClasses.size(); ++i) {
      Opcode(kGlobal);
      Structural(kNodeClasses[i]);
      classMemo_[i] = Put();
    }
    for (size_t i = 0; i < kKeys.size(); ++i) {
      StringRecord(kKeys[i]);
      keyMemo_[i] = Put();
    }
    StringRecord("game/script.rpy");
    fileNameMemo_ = Put();
    // Room for the closing opcodes and the largest node.
    while (Size() + kLargestNode < contentSize_) {
      Node();
    }
    while (Size() < contentSize_ - 2) {
      Opcode(kNone);
    }
    Opcode(kAppends);
    Opcode(kStop);
    return std::move(script_);
  }

 private:
  static constexpr int64_t kLargestNode = 8192;

  int64_t Size() const { return static_cast<int64_t>(script_.binary.size()); }
  uint64_t Next(uint64_t bound) { return random_() % bound; }

  // A byte outside a string record: never the type byte, so it opens no string record.
  void Opcode(uint8_t byte) { script_.binary.push_back(byte == kStringRecordType ? 0x57 : byte); }
  void Structural(std::string_view bytes) {
    for (char c : bytes) {
      Opcode(static_cast<uint8_t>(c));
    }
  }
  void LittleEndian(uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      Opcode(static_cast<uint8_t>(value >> (8 * i)));
    }
  }

  // A memo index with a byte 0x58 would be written with 0x57 in its place, so that it opens no
  // string record, and would then name another entry: such indices are left out.
  static bool HoldsTypeByte(uint32_t index) {
    for (int i = 0; i < 4; ++i) {
      if (static_cast<uint8_t>(index >> (8 * i)) == kStringRecordType) {
        return true;
      }
    }
    return false;
  }

  uint32_t Put() {
    while (HoldsTypeByte(memo_)) {
      ++memo_;
    }
    uint32_t index = memo_++;
    if (index < 256) {
      Opcode(kBinPut);
      LittleEndian(index, 1);
    } else {
      Opcode(kLongBinPut);
      LittleEndian(index, 4);
    }
    return index;
  }
  void Get(uint32_t index) {
    if (index < 256) {
      Opcode(kBinGet);
      LittleEndian(index, 1);
    } else {
      Opcode(kLongBinGet);
      LittleEndian(index, 4);
    }
  }
  // A key of a node's state: hashable, as a dictionary key must be.
  void Key(size_t key) { Get(keyMemo_[key]); }
  // The file name and line number that every node starts with.
  void Position() {
    Key(0);
    Get(fileNameMemo_);
    Key(1);
    Integer();
  }

  // A memo entry put some time earlier, as the keys and file names of a script are.
  void RecentGet() {
    uint32_t index = memo_ - 1 - static_cast<uint32_t>(Next(std::min<uint32_t>(memo_, 300)));
    while (HoldsTypeByte(index)) {
      --index;
    }
    Get(index);
  }

  // Mostly small numbers and line numbers that climb through the script; now and then a
  // 32-bit value such as a serial number or a hash.
  void Integer() {
    uint64_t kind = Next(10);
    if (kind < 4) {
      Opcode(kBinInt1);
      LittleEndian(static_cast<uint32_t>(Next(64)), 1);
    } else if (kind < 9) {
      lineNumber_ += static_cast<uint32_t>(Next(4));
      Opcode(kBinInt2);
      LittleEndian(lineNumber_ & 0xFFFF, 2);
    } else {
      Opcode(kBinInt);
      LittleEndian(static_cast<uint32_t>(random_()), 4);
    }
  }

  void Append(std::string_view bytes) {
    script_.textPart.insert(script_.textPart.end(), bytes.begin(), bytes.end());
  }

  void StringRecord(std::string_view text) {
    script_.binary.push_back(kStringRecordType);
    uint32_t length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
      script_.binary.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
    int64_t start = Size();
    script_.binary.insert(script_.binary.end(), text.begin(), text.end());
    char header[32];
    std::snprintf(header, sizeof header, "<%08X:%08X>\r\n", static_cast<uint32_t>(start),
                  static_cast<uint32_t>(start + static_cast<int64_t>(text.size())));
    Append(header);
    Append(text);
    Append("\r\n\r\n");
    script_.stringRecords++;
    script_.textBytes += static_cast<int64_t>(text.size());
  }

  // A line of dialogue of about 20 to 300 bytes; now and then two lines joined by an LF.
  std::string Dialogue() {
    std::string line = "\"";
    size_t wanted = 20 + Next(120) + Next(120) + Next(60);
    while (line.size() < wanted) {
      if (line.size() > 1) {
        line += Next(12) == 0 ? ", " : " ";
      }
      line += kWords[Next(kWords.size())];
      if (Next(40) == 0) {
        line += "\n";
      }
    }
    line += Next(4) == 0 ? "?\"" : ".\"";
    return line;
  }

  void SayNode() {
    Get(classMemo_[0]);
    Opcode(kEmptyTuple);
    Opcode(kNewObject);
    Put();
    Opcode(kEmptyDict);
    Put();
    Opcode(kMark);
    Position();
    Key(2);
    if (Next(5) == 0) {
      Opcode(kNone);
    } else {
      StringRecord(kSpeakers[Next(kSpeakers.size())]);
    }
    Key(3);
    StringRecord(Dialogue());
    Key(4);
    Opcode(kNone);
    Key(5);
    Opcode(Next(2) == 0 ? kNewTrue : kNewFalse);
    Key(6);
    Opcode(kNone);
    Opcode(kSetItems);
    Opcode(kBuild);
  }

  // A show or scene statement: an image name and a location tuple of integers.
  void ShowNode() {
    Get(classMemo_[1 + Next(2)]);
    Opcode(kEmptyTuple);
    Opcode(kNewObject);
    Put();
    Opcode(kEmptyDict);
    Put();
    Opcode(kMark);
    Position();
    Key(kFigureKey);
    StringRecord(kImages[Next(kImages.size())]);
    Key(kLayerKey);
    Opcode(kMark);
    for (uint64_t i = 0, n = 2 + Next(6); i < n; ++i) {
      Integer();
      RecentGet();
    }
    Opcode(kTuple);
    Put();
    Opcode(kSetItems);
    Opcode(kBuild);
  }

  // Nodes without text: labels, python blocks, the parse tree around them.
  void StructureNode() {
    Get(classMemo_[3 + Next(3)]);
    Opcode(kEmptyTuple);
    Opcode(kNewObject);
    Put();
    Opcode(kEmptyDict);
    Put();
    Opcode(kMark);
    Position();
    for (uint64_t i = 0, n = 4 + Next(20); i < n; ++i) {
      Key(kFirstStructureKey + Next(kKeys.size() - kFirstStructureKey));
      if (Next(3) == 0) {
        Integer();
        Integer();
        Opcode(kTuple2);
      } else {
        Integer();
      }
    }
    Opcode(kSetItems);
    Opcode(kBuild);
  }

  void Node() {
    // Text kept at about a third of the bytes: nodes without text fill the rest.
    if (script_.textBytes * 3 > Size()) {
      StructureNode();
    } else if (Next(5) == 0) {
      ShowNode();
    } else {
      SayNode();
    }
  }

  int64_t contentSize_;
  std::mt19937_64 random_;
  GeneratedScript script_;
  uint32_t memo_ = 0;
  uint32_t lineNumber_ = 1;
  std::array<uint32_t, kNodeClasses.size()> classMemo_{};
  std::array<uint32_t, kKeys.size()> keyMemo_{};
  uint32_t fileNameMemo_ = 0;
};

}  // namespace

GeneratedScript GenerateScript(int64_t contentSize, uint64_t seed) {
  if (contentSize < 16384) {
    throw std::invalid_argument("content size below 16 KiB");
  }
  return Generator(contentSize, seed).Run();
}

std::vector<uint8_t> CompressContent(const std::vector<uint8_t>& content) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::vector<uint8_t> compressed(deflateBound(&stream, content.size()));
  stream.next_in = const_cast<Bytef*>(content.data());
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<uInt>(compressed.size());
  int result = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    throw std::runtime_error("deflate did not finish");
  }
  return compressed;
}

bool WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) {
    std::perror(name.c_str());
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = std::fclose(file) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "%s: write failed\n", name.c_str());
  }
  return written;
}

}  // namespace jot::bench

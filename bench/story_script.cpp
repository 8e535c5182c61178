/*
 * Writes a pickle straight as opcodes, with no object model behind it. The opcode helpers append
 * to one byte vector and keep count of the memo, so the order of calls is the order of the
 * reader's stack operations. Run writes the fixed entries of the outer dictionary and, between
 * them, labels until the wanted size is nearly reached. Each label draws its scene, dialogue and
 * menu from the one seeded generator, so an added, dropped or reordered draw changes the bytes
 * that follow it for the same seed.
 */
#include "story_script.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace jot::bench {

namespace {

// SplitMix64: the same sequence on every machine and standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The state steps by an odd constant and wraps modulo 2^64, so any seed, zero included, runs
    // through all 2^64 states before it repeats; the lines below only mix a copy.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // A number in [0, bound).
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

 private:
  uint64_t state_;
};

constexpr std::array<std::string_view, 5> kCharacters = {"mira", "jonas", "anya", "haru",
                                                         "narrator"};
// Characters() reads this beside kCharacters with one index, so both need the same order and
// length. The empty name marks the narrator, who is written with None for a name and True for the
// narrator flag.
constexpr std::array<std::string_view, 5> kDisplayNames = {
    "Mira", "Jonas M\xC3\xBCller", "\xD0\x90\xD0\xBD\xD1\x8F", "\xE3\x83\x8F\xE3\x83\xAB", ""};
constexpr std::array<std::string_view, 10> kImages = {
    "bg harbour_night", "bg stairs", "bg pier",     "bg lamp_lit",   "bg village",
    "bg cliffs dawn",   "bg tavern", "cg storm 02", "bg lighthouse", "black"};
constexpr std::array<std::string_view, 4> kTransitions = {"fade", "dissolve", "flash", "pixellate"};
constexpr std::array<std::string_view, 4> kMusic = {"audio/waves.ogg", "audio/bell.ogg",
                                                    "audio/theme.ogg", "audio/storm.ogg"};

// Dialogue vocabulary: English with German, Russian and Japanese words, as the example mixes.
constexpr std::array<std::string_view, 40> kWords = {
    "the",
    "lamp",
    "has",
    "been",
    "dark",
    "for",
    "twenty",
    "years",
    "someone",
    "to",
    "climb",
    "up",
    "there",
    "tonight",
    "before",
    "storm",
    "bell",
    "rings",
    "again",
    "we",
    "go",
    "harbour",
    "quiet",
    "wind",
    "never",
    "light",
    "sea",
    "steps",
    "und",
    "trotzdem",
    "h\xC3\xB6re",
    "Glocke",
    "\xD0\xBA\xD0\xB0\xD0\xB6\xD0\xB4\xD1\x83\xD1\x8E",
    "\xD0\xBD\xD0\xBE\xD1\x87\xD1\x8C",
    "\xE7\x81\xAF\xE5\x8F\xB0",
    "\xE8\xA6\x8B\xE3\x81\xA6",
    "\xE2\x80\xA6",
    "\xE2\x9C\xA8",
    "Mira",
    "Anya"};

class StoryWriter {
 public:
  StoryWriter(int64_t contentSize, uint64_t seed) : contentSize_(contentSize), random_(seed) {
    // The spare bytes make room for what follows the size check in Labels(): the end of the last
    // label and the closing entries. Going past them costs a reallocation, nothing else.
    out_.reserve(static_cast<size_t>(contentSize) + 4096);
  }

  std::vector<uint8_t> Run() {
    // The PROTO opcode and its version, 2, which must come before everything else.
    Byte(0x80);
    Byte(2);
    BeginDict();
    Name("format");
    Name("compiled-script");
    Int(7);
    Int(2);
    // Takes the three topmost values, "compiled-script", 7 and 2, and leaves the key "format"
    // below them for the SETITEMS at the end.
    Byte(0x87);  // TUPLE3
    Memoise();
    Name("title");
    Text("The Beacon");
    Name("file");
    Name("game/script.rpy");
    Name("characters");
    Characters();
    Name("labels");
    Labels();
    Name("defaults");
    BeginDict();
    Name("courage");
    Int(1);
    Name("met_anya");
    Byte(0x89);  // NEWFALSE
    Name("text_speed");
    Float(42.5);
    // The first of these closes the dictionary of defaults and the second the outer one: SETITEMS
    // reaches down to the nearest MARK, so containers must be closed innermost first.
    EndItems('u');
    EndItems('u');
    Byte('.');
    // The buffer is moved out while the memo count and the names stay behind, so a writer is good
    // for one Run.
    return std::move(out_);
  }

 private:
  void Byte(uint8_t byte) { out_.push_back(byte); }
  void Bytes(std::string_view bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Little32(uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      Byte(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  // Stores the value on top of the stack without taking it off. The opcode carries an index this
  // counter alone hands out, so every memoised object must pass through here. Index 255 still fits
  // BINPUT's one byte; 256 is written as LONG_BINPUT with 00 01 00 00.
  void Memoise() {
    uint32_t index = memoSize_++;
    if (index < 256) {
      Byte('q');  // BINPUT
      Byte(static_cast<uint8_t>(index));
    } else {
      Byte('r');  // LONG_BINPUT
      Little32(index);
    }
  }
  void Fetch(uint32_t index) {
    if (index < 256) {
      Byte('h');  // BINGET
      Byte(static_cast<uint8_t>(index));
    } else {
      Byte('j');  // LONG_BINGET
      Little32(index);
    }
  }
  // A string object of its own: a line of dialogue, a caption.
  void Text(std::string_view text) {
    Byte('X');  // BINUNICODE
    // The length counts bytes of UTF-8, not characters.
    Little32(static_cast<uint32_t>(text.size()));
    Bytes(text);
    Memoise();
  }
  // A name the script's source writes as a constant: Python interns it, so the pickler meets the
  // same object again and fetches it from the memo.
  void Name(std::string_view name) {
    // Records the index that Memoise will give the string when Text writes it, so nothing may be
    // memoised between this line and that call. The outer dictionary takes index 0, hence "format"
    // gets 1 and "compiled-script" 2. For a name already present try_emplace changes nothing and
    // the entry keeps its first index.
    auto [entry, added] = names_.try_emplace(std::string(name), memoSize_);
    if (added) {
      Text(name);
    } else {
      Fetch(entry->second);
    }
  }
  // Picks the shortest of the three integer opcodes: 255 is K FF, 300 is M 2C 01. J holds a signed
  // number, so values must stay below 2^31 to read back the same.
  void Int(uint32_t value) {
    if (value < 256) {
      Byte('K');
      Byte(static_cast<uint8_t>(value));
    } else if (value < 65536) {
      Byte('M');
      Byte(static_cast<uint8_t>(value));
      Byte(static_cast<uint8_t>(value >> 8));
    } else {
      Byte('J');
      Little32(value);
    }
  }
  void Float(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Byte('G');  // BINFLOAT, big-endian
    // Shifting from the top byte down gives big-endian order whatever the byte order of the
    // machine.
    for (int i = 7; i >= 0; --i) {
      Byte(static_cast<uint8_t>(bits >> (8 * i)));
    }
  }
  // The empty dictionary is memoised before the MARK, so that SETITEMS finds the pairs above the
  // MARK and the dictionary right below it.
  void BeginDict() {
    Byte('}');
    Memoise();
    Byte('(');
  }
  void BeginList() {
    Byte(']');
    Memoise();
    Byte('(');
  }
  // SETITEMS or APPENDS after the MARK of BeginDict or BeginList (the pickler writes SETITEM or
  // APPEND for one item; MARK and the many-item form read the same).
  void EndItems(uint8_t opcode) { Byte(opcode); }
  // Unlike a dictionary or list, a tuple exists only once its items are on the stack, so it is
  // memoised after them.
  void EndTuple() {
    Byte('t');
    Memoise();
  }

  void Characters() {
    BeginDict();
    for (size_t i = 0; i < kCharacters.size(); ++i) {
      Name(kCharacters[i]);
      BeginDict();
      Name("name");
      if (kDisplayNames[i].empty()) {
        Byte('N');
      } else {
        Text(kDisplayNames[i]);
      }
      Name("voice_pitch");
      // The pitches run from 1.0 for the first character to 1.2 for the fifth.
      Float(1.0 + 0.05 * static_cast<double>(i));
      Name("narrator");
      Byte(kDisplayNames[i].empty() ? 0x88 : 0x89);
      EndItems('u');
    }
    EndItems('u');
  }

  std::string LabelName(uint32_t index) { return "label_" + std::to_string(index); }

  std::string Dialogue() {
    std::string line;
    // Gives 4 to 17 words.
    uint32_t words = 4 + random_.Below(14);
    for (uint32_t i = 0; i < words; ++i) {
      if (i > 0) {
        line += ' ';
      }
      line += kWords[random_.Below(kWords.size())];
    }
    line += random_.Below(4) == 0 ? "?" : ".";
    return line;
  }

  void Say(uint32_t line) {
    // The tuple has four items, and the short tuple opcodes end at three, so it needs a MARK here
    // and TUPLE in EndTuple.
    Byte('(');
    Name("say");
    Name(kCharacters[random_.Below(kCharacters.size())]);
    Text(Dialogue());
    BeginDict();
    Name("line");
    Int(line);
    Name("interact");
    Byte(0x88);
    EndItems('u');
    EndTuple();
  }

  void Scene() {
    Name("scene");
    Name(kImages[random_.Below(kImages.size())]);
    BeginDict();
    Name("transition");
    Name(kTransitions[random_.Below(kTransitions.size())]);
    Name("duration");
    // One of six durations, from 0.25 to 1.5.
    Float(0.25 * (1 + random_.Below(6)));
    EndItems('u');
    Byte(0x87);  // TUPLE3
    Memoise();
  }

  void Play() {
    Byte('(');
    Name("play");
    Name("music");
    Name(kMusic[random_.Below(kMusic.size())]);
    BeginDict();
    Name("loop");
    Byte(0x88);
    Name("volume");
    Float(0.6);
    EndItems('u');
    EndTuple();
  }

  void Menu(uint32_t label) {
    Name("menu");
    Text(Dialogue());
    BeginList();
    uint32_t choices = 2 + random_.Below(2);
    for (uint32_t i = 0; i < choices; ++i) {
      BeginDict();
      Name("caption");
      Text(Dialogue());
      Name("jump");
      // Choices lead to the labels right after this one: in label 5 to label_6, label_7 and, with
      // a third choice, label_8. Such a name is often first written here, and the label itself
      // then only fetches it.
      Name(LabelName(label + 1 + i));
      Name("condition");
      if (random_.Below(2) == 0) {
        Byte('N');
      } else {
        Text("courage < " + std::to_string(1 + random_.Below(5)));
      }
      EndItems('u');
    }
    EndItems('e');
    Byte(0x87);  // TUPLE3
    Memoise();
  }

  // The line counter belongs to Labels() and is passed by pointer, so line numbers run on from one
  // label to the next.
  void Label(uint32_t index, uint32_t* line) {
    BeginDict();
    Name("name");
    Name(LabelName(index));
    Name("statements");
    BeginList();
    Scene();
    if (random_.Below(3) == 0) {
      Play();
    }
    uint32_t lines = 4 + random_.Below(11);
    for (uint32_t i = 0; i < lines; ++i) {
      Say((*line)++);
    }
    if (random_.Below(2) == 0) {
      Menu(index);
    } else {
      Name("jump");
      Name(LabelName(index + 1));
      Byte(0x86);  // TUPLE2
      Memoise();
    }
    EndItems('e');
    EndItems('u');
  }

  // The labels in batches of 1000, as the pickler writes a long list.
  void Labels() {
    BeginList();
    uint32_t line = 1;
    uint32_t index = 0;
    // The size is looked at before each label, never within one, so the last label may run past
    // the target. When the bytes already written reach the limit, the list stays empty.
    for (; static_cast<int64_t>(out_.size()) < contentSize_ - 256; ++index) {
      // APPENDS empties the stack down to the MARK and leaves the list on top, where a new MARK
      // can open the next batch. The test for index 0 keeps an empty batch from being written
      // first.
      if (index > 0 && index % 1000 == 0) {
        EndItems('e');
        Byte('(');
      }
      Label(index, &line);
    }
    EndItems('e');
  }

  int64_t contentSize_;
  Random random_;
  std::vector<uint8_t> out_;
  uint32_t memoSize_ = 0;
  std::unordered_map<std::string, uint32_t> names_;
};

}  // namespace

std::vector<uint8_t> GenerateStoryScript(int64_t contentSize, uint64_t seed) {
  return StoryWriter(contentSize, seed).Run();
}

}  // namespace jot::bench

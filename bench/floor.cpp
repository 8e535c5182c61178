// jot_floor: the least work that each tool's job needs, as the baseline of the benchmarks.
//
//   jot_floor split <script.rpyc> <ready text part> <out.BIN> <out.TXT>
//     reads the compressed script whole, inflates it in one pass into a geometrically growing
//     buffer, reads the ready-made text part whole and writes both files;
//   jot_floor pack <binary part> <text part> <out.rpyc>
//     reads both inputs whole, deflates the binary part in one call with the packer's settings
//     and writes the compressed script. (With an unedited text part the new binary part is the
//     binary part, so the floor deflates what it read.)
//   jot_floor export-game <list> <ready template> <out.pot>
//     reads and inflates, one after another, every compressed script named in the list file
//     (one path a line), then reads the ready-made template whole and writes it: the least an
//     export of a whole game folder does;
//   jot_floor import-game <list> <translations>
//     reads the translations whole, then for every line "INPUT<tab>OUTPUT" of the list file,
//     one after another: reads the compressed script, inflates it, deflates the content again
//     with the packer's settings and writes OUTPUT: the least an import into a whole game folder
//     does.
//
// Every file is written as the tools write theirs: a temporary file in the target's directory,
// written whole, flushed to the disk with fsync and renamed over the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Buffer {
  unsigned char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "jot_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void Reserve(Buffer& buffer, size_t capacity) {
  if (capacity <= buffer.capacity) {
    return;
  }
  void* grown = std::realloc(buffer.data, capacity);
  if (grown == nullptr) {
    Fail("out of memory");
  }
  buffer.data = static_cast<unsigned char*>(grown);
  buffer.capacity = capacity;
}

Buffer ReadWhole(const char* name) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    Fail(name);
  }
  Buffer buffer;
  Reserve(buffer, static_cast<size_t>(status.st_size) + 1);
  while (buffer.size < static_cast<size_t>(status.st_size)) {
    ssize_t got = ::read(fd, buffer.data + buffer.size, buffer.capacity - buffer.size);
    if (got <= 0) {
      Fail(name);
    }
    buffer.size += static_cast<size_t>(got);
  }
  ::close(fd);
  return buffer;
}

void WriteReplacing(const char* name, const Buffer& buffer) {
  std::string path = name;
  size_t slash = path.rfind('/');
  std::string temporary =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".floor-XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    Fail(temporary);
  }
  size_t done = 0;
  while (done < buffer.size) {
    ssize_t written = ::write(fd, buffer.data + done, buffer.size - done);
    if (written < 0) {
      Fail(temporary);
    }
    done += static_cast<size_t>(written);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), name) != 0) {
    Fail(name);
  }
}

Buffer Inflate(const Buffer& compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, 15) != Z_OK) {
    Fail("inflateInit2");
  }
  Buffer content;
  Reserve(content, compressed.size * 4 + 65536);
  stream.next_in = compressed.data;
  stream.avail_in = static_cast<uInt>(compressed.size);
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (content.size == content.capacity) {
      Reserve(content, content.capacity * 2);
    }
    stream.next_out = content.data + content.size;
    stream.avail_out = static_cast<uInt>(content.capacity - content.size);
    result = inflate(&stream, Z_NO_FLUSH);
    content.size = content.capacity - stream.avail_out;
    if (result != Z_OK && result != Z_STREAM_END) {
      errno = 0;
      Fail("inflate");
    }
  }
  inflateEnd(&stream);
  return content;
}

Buffer Deflate(const Buffer& content) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Fail("deflateInit2");
  }
  Buffer compressed;
  Reserve(compressed, deflateBound(&stream, content.size));
  stream.next_in = content.data;
  stream.avail_in = static_cast<uInt>(content.size);
  stream.next_out = compressed.data;
  stream.avail_out = static_cast<uInt>(compressed.capacity);
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    errno = 0;
    Fail("deflate");
  }
  compressed.size = stream.total_out;
  deflateEnd(&stream);
  return compressed;
}

void Release(Buffer& buffer) {
  std::free(buffer.data);
  buffer = Buffer();
}

// The lines of a list file, each split at its first tab.
std::vector<std::pair<std::string, std::string>> ListLines(const char* name) {
  std::ifstream list(name);
  if (!list) {
    Fail(name);
  }
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::string line; std::getline(list, line);) {
    size_t tab = line.find('\t');
    lines.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "split") == 0) {
    Buffer compressed = ReadWhole(argv[2]);
    Buffer content = Inflate(compressed);
    Buffer textPart = ReadWhole(argv[3]);
    WriteReplacing(argv[4], content);
    WriteReplacing(argv[5], textPart);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "pack") == 0) {
    Buffer content = ReadWhole(argv[2]);
    // Read only because the packer must hold it too; the splice is what the floor leaves out.
    Buffer textPart = ReadWhole(argv[3]);
    static_cast<void>(textPart);
    Buffer compressed = Deflate(content);
    WriteReplacing(argv[4], compressed);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "export") == 0) {
    // jotpo export: the script inflated, the template (ready-made here) written.
    Buffer compressed = ReadWhole(argv[2]);
    Buffer content = Inflate(compressed);
    static_cast<void>(content);
    Buffer ready = ReadWhole(argv[3]);
    WriteReplacing(argv[4], ready);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "import") == 0) {
    // jotpo import: the script inflated, the PO file read, the content deflated and written.
    // (With every msgstr equal to its msgid the new binary part is the binary part.)
    Buffer compressed = ReadWhole(argv[2]);
    Buffer content = Inflate(compressed);
    Buffer po = ReadWhole(argv[3]);
    static_cast<void>(po);
    Buffer recompressed = Deflate(content);
    WriteReplacing(argv[4], recompressed);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "export-game") == 0) {
    for (const auto& [input, unused] : ListLines(argv[2])) {
      Buffer compressed = ReadWhole(input.c_str());
      Buffer content = Inflate(compressed);
      Release(content);
      Release(compressed);
    }
    Buffer pot = ReadWhole(argv[3]);
    WriteReplacing(argv[4], pot);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "import-game") == 0) {
    // Read only because the import must hold it too; parsing it is what the floor leaves out.
    Buffer translations = ReadWhole(argv[3]);
    static_cast<void>(translations);
    for (const auto& [input, output] : ListLines(argv[2])) {
      Buffer compressed = ReadWhole(input.c_str());
      Buffer content = Inflate(compressed);
      Buffer recompressed = Deflate(content);
      WriteReplacing(output.c_str(), recompressed);
      Release(recompressed);
      Release(content);
      Release(compressed);
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: jot_floor split <script.rpyc> <ready text part> <out.BIN> <out.TXT>\n"
               "       jot_floor pack <binary part> <text part> <out.rpyc>\n"
               "       jot_floor export <script.rpyc> <ready template> <out.pot>\n"
               "       jot_floor import <script.rpyc> <po file> <out.rpyc>\n"
               "       jot_floor export-game <list> <ready template> <out.pot>\n"
               "       jot_floor import-game <list> <translations>\n");
  return 2;
}

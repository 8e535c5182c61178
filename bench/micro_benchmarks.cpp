// Throughput of the tools' inner steps on generated scripts, in bytes of binary part per second.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "byte_buffer.h"
#include "extract_text_part.h"
#include "pickle_reader.h"
#include "script_codec.h"
#include "script_generator.h"
#include "splice_text_part.h"
#include "story_script.h"
#include "text_part.h"

namespace {

// Times extraction, record reading, splicing, compression, decompression and pickle reading over
// inputs built before the timed loops. A benchmark's first argument is a content size. Most of
// them look that size up in a shared cache of generated scripts, while the story benchmark keeps a
// cache of its own. Results go through DoNotOptimize so that the compiler cannot drop the work,
// and byte totals are set after the loop to give the rates.
struct Inputs {
  jot::ByteBuffer binary;
  jot::ByteBuffer textPart;
  jot::ByteBuffer compressed;
};

// The size is narrowed to int32_t, so the bytes must number less than 2 GiB. The cursor ends at 0,
// ready for a reader to start at the first byte.
void Fill(jot::ByteBuffer& buffer, const std::vector<uint8_t>& bytes) {
  buffer.Clear();
  buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  buffer.SetCursor(0);
}

// One generated script per size, made once and shared by every benchmark.
const Inputs& InputsOfSize(int64_t size) {
  // The library may call a benchmark function several times while it settles the iteration count,
  // so generation must not be repeated per call. References into a std::map stay valid when other
  // sizes are added, which lets callers hold the returned one.
  static std::map<int64_t, Inputs> made;
  auto [entry, added] = made.try_emplace(size);
  if (added) {
    // GenerateScript throws std::invalid_argument for sizes below 16384, so registered sizes must
    // not be smaller.
    jot::bench::GeneratedScript script = jot::bench::GenerateScript(size);
    Fill(entry->second.binary, script.binary);
    Fill(entry->second.textPart, script.textPart);
    Fill(entry->second.compressed, jot::bench::CompressContent(script.binary));
  }
  return entry->second;
}

// The benchmarks take their own copies, since the tools' routines move cursors.
void CopyInto(jot::ByteBuffer& target, const jot::ByteBuffer& source) {
  target.Clear();
  target.Write(source.Data(), source.Size());
  target.SetCursor(0);
}

// Multiplies the iterations by the uncompressed size: 100 iterations on a 1 MiB script count as
// 104857600 bytes. The compression and decompression benchmarks use it too, so their rates are not
// in compressed bytes.
void ReportBinaryBytes(benchmark::State& state, const Inputs& inputs) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * inputs.binary.Size());
}

void BM_ExtractTextPart(benchmark::State& state) {
  const Inputs& inputs = InputsOfSize(state.range(0));
  jot::ByteBuffer binary;
  CopyInto(binary, inputs.binary);
  for (auto _ : state) {
    // Made anew in each iteration, so the cost of growing an empty output buffer is part of the
    // measured time.
    jot::ByteBuffer textPart;
    // The previous extraction moved the cursor, and without this the next one would not start at
    // the beginning.
    binary.SetCursor(0);
    jot::ExtractTextPart(binary, textPart);
    benchmark::DoNotOptimize(textPart.Data());
  }
  ReportBinaryBytes(state, inputs);
}

void BM_ReadTextRecord(benchmark::State& state) {
  const Inputs& inputs = InputsOfSize(state.range(0));
  jot::ByteBuffer textPart;
  CopyInto(textPart, inputs.textPart);
  // Unlike the output buffers of the other benchmarks, this one lives outside the loop and is
  // reused for every record.
  jot::ByteBuffer textBuffer;
  for (auto _ : state) {
    textPart.SetCursor(0);
    int64_t records = 0;
    // A record whose start is kNoRecord ends the pass.
    while (jot::ReadTextRecord(textPart, textBuffer).start != jot::kNoRecord) {
      ++records;
    }
    benchmark::DoNotOptimize(records);
  }
  // Counts text part bytes, not binary part bytes, so this rate does not compare directly with the
  // others.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * inputs.textPart.Size());
}

void BM_SpliceTextPart(benchmark::State& state) {
  const Inputs& inputs = InputsOfSize(state.range(0));
  jot::ByteBuffer binary;
  jot::ByteBuffer textPart;
  CopyInto(binary, inputs.binary);
  CopyInto(textPart, inputs.textPart);
  for (auto _ : state) {
    jot::ByteBuffer textBuffer;
    jot::ByteBuffer newBinary;
    jot::SpliceTextPart(binary, textPart, textBuffer, newBinary);
    benchmark::DoNotOptimize(newBinary.Data());
  }
  ReportBinaryBytes(state, inputs);
}

void BM_DecompressScript(benchmark::State& state) {
  const Inputs& inputs = InputsOfSize(state.range(0));
  for (auto _ : state) {
    jot::ByteBuffer binary;
    jot::DecompressScript(inputs.compressed, binary);
    benchmark::DoNotOptimize(binary.Data());
  }
  ReportBinaryBytes(state, inputs);
}

void BM_CompressScript(benchmark::State& state) {
  const Inputs& inputs = InputsOfSize(state.range(0));
  for (auto _ : state) {
    jot::ByteBuffer compressed;
    jot::CompressScript(inputs.binary, compressed);
    benchmark::DoNotOptimize(compressed.Data());
  }
  ReportBinaryBytes(state, inputs);
}

// The pickle reader: the walk over the opcodes, the contexts and the classes of every string.
void BM_ReadPickleStrings(benchmark::State& state) {
  const Inputs& inputs = InputsOfSize(state.range(0));
  for (auto _ : state) {
    jot::PickleReading reading = jot::ReadPickleStrings(inputs.binary.Data(), inputs.binary.Size());
    if (!reading.ok) {
      state.SkipWithError(reading.FailureMessage().c_str());
      // SkipWithError does not leave the loop by itself, so the break is needed.
      break;
    }
    benchmark::DoNotOptimize(reading.strings.data());
  }
  ReportBinaryBytes(state, inputs);
}

// The reader as an import uses it: the places and classes of the strings without their
// contexts (what the default selection needs), or their offsets alone (--all).
void BM_ReadPickleStringsForImport(benchmark::State& state) {
  const Inputs& inputs = InputsOfSize(state.range(0));
  // The second registered argument carries the enum value as an integer, and this cast undoes the
  // one made at registration.
  const auto detail = static_cast<jot::PickleDetail>(state.range(1));
  for (auto _ : state) {
    jot::PickleReading reading =
        jot::ReadPickleStrings(inputs.binary.Data(), inputs.binary.Size(), detail);
    if (!reading.ok) {
      state.SkipWithError(reading.FailureMessage().c_str());
      break;
    }
    benchmark::DoNotOptimize(reading.strings.data());
  }
  ReportBinaryBytes(state, inputs);
}

// The same on a script shaped like the bundled example, scaled up: labels of scene, say and menu
// statements, every line of dialogue a text of its own, so that most strings get contexts.
void BM_ReadPickleStringsStory(benchmark::State& state) {
  // Kept apart from InputsOfSize because the same size names a different script here.
  static std::map<int64_t, std::vector<uint8_t>> made;
  auto [entry, added] = made.try_emplace(state.range(0));
  if (added) {
    entry->second = jot::bench::GenerateStoryScript(state.range(0));
  }
  const std::vector<uint8_t>& binary = entry->second;
  for (auto _ : state) {
    jot::PickleReading reading =
        jot::ReadPickleStrings(binary.data(), static_cast<int32_t>(binary.size()));
    if (!reading.ok) {
      state.SkipWithError(reading.FailureMessage().c_str());
      break;
    }
    benchmark::DoNotOptimize(reading.strings.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(binary.size()));
}

constexpr int64_t kMiB = 1 << 20;

BENCHMARK(BM_ExtractTextPart)->Arg(1 * kMiB)->Arg(32 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextRecord)->Arg(1 * kMiB)->Arg(32 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpliceTextPart)->Arg(1 * kMiB)->Arg(32 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressScript)->Arg(1 * kMiB)->Arg(32 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPickleStrings)->Arg(1 * kMiB)->Arg(32 * kMiB)->Unit(benchmark::kMillisecond);
// Each pair is the content size, then the detail level. Offsets alone are measured only at 32 MiB.
BENCHMARK(BM_ReadPickleStringsForImport)
    ->Args({1 * kMiB, static_cast<int64_t>(jot::PickleDetail::kPlaces)})
    ->Args({32 * kMiB, static_cast<int64_t>(jot::PickleDetail::kPlaces)})
    ->Args({32 * kMiB, static_cast<int64_t>(jot::PickleDetail::kOffsetsOnly)})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPickleStringsStory)->Arg(1 * kMiB)->Arg(60 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressScript)->Arg(1 * kMiB)->Arg(32 * kMiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

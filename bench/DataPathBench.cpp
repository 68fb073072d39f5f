// The open and save data paths against what the machine does with the same
// bytes at best: a plug-in streams the project to the host in 1024-byte
// pieces (open) or pulls a file from the host in 1024-byte pieces (save).
#include "DataPathBench.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "HugePages.h"
#include "ProjectConverter.h"
#include "refhost/TestHooks.h"
#include "velmar/utility/Guid.h"

namespace keelson_bench {

namespace {

uint64_t DataBytes() {
  // KEELSON_BENCH_DATA_MIB shrinks the data for a quick look; the figures
  // are taken at 256 MiB.
  const char* text = std::getenv("KEELSON_BENCH_DATA_MIB");
  const uint64_t mib = text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : 256;
  return (mib == 0 ? 256 : mib) * kMiB;
}

// The bench plug-in takes the size from the file name it is given.
UTF16String SizedPath(const std::string& inFolder, uint64_t inBytes, const char* inSuffix) {
  return refhost::FromUTF8(inFolder + "/" + std::to_string(inBytes) + inSuffix);
}

// Two buffers of the data's size, every page touched once: what a copy
// costs when neither side pays for fresh memory.
struct Buffers {
  uint64_t size;
  std::unique_ptr<char[]> source;
  std::unique_ptr<char[]> target;
  explicit Buffers(uint64_t inSize) : size(inSize), source(new char[inSize]), target(new char[inSize]) {
    std::memset(source.get(), 0x5A, size);
    std::memset(target.get(), 0, size);
  }
};

Buffers& PrefaultedBuffers() {
  static Buffers buffers(DataBytes());
  return buffers;
}

void BaselineMemcpy(benchmark::State& state) {
  Buffers& buffers = PrefaultedBuffers();
  for (auto _ : state) {
    const double start = Now();
    std::memcpy(buffers.target.get(), buffers.source.get(), buffers.size);
    benchmark::ClobberMemory();
    state.SetIterationTime(Now() - start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffers.size));
}

// The same copy into memory just allocated: the least any receiver of the
// data into new memory pays, page faults included.
// The same copy into memory just allocated: what any receiver of new data
// pays for fresh pages, with or without the converter's huge-page hint.
void FloorFreshMemcpy(benchmark::State& state, bool inHugePages) {
  Buffers& buffers = PrefaultedBuffers();
  for (auto _ : state) {
    const double start = Now();
    std::unique_ptr<char[]> fresh(new char[buffers.size]);
    if (inHugePages) ML::HugePages::Advise(fresh.get(), buffers.size);
    std::memcpy(fresh.get(), buffers.source.get(), buffers.size);
    benchmark::DoNotOptimize(fresh.get());
    benchmark::ClobberMemory();
    state.SetIterationTime(Now() - start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffers.size));
}

void OpenProject(benchmark::State& state) {
  const uint64_t bytes = DataBytes();
  ML::ProjectConverterModuleRef module = BenchModule();
  const UTF16String path = SizedPath(ScratchFolder(), bytes, ".kbench");
  UTF16String error;
  for (auto _ : state) {
    ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
    const double start = Now();
    const int32_t status = converter->OpenProject(nullptr, path, error, true);
    state.SetIterationTime(Now() - start);
    if (status != 0) {
      state.SkipWithError("OpenProject failed");
      break;
    }
    // Freeing the converted data is the converter's end, not the open's.
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The caller's copy of an open's data, into a string of its own.
void GetConvertedData(benchmark::State& state) {
  const uint64_t bytes = DataBytes();
  ML::IProjectConverterRef converter = ML::ProjectConverter::Create(BenchModule());
  UTF16String error;
  if (converter->OpenProject(nullptr, SizedPath(ScratchFolder(), bytes, ".kbench"), error, true) != 0) {
    state.SkipWithError("OpenProject failed");
    return;
  }
  for (auto _ : state) {
    std::string data;
    const double start = Now();
    converter->GetConvertedData(data);
    state.SetIterationTime(Now() - start);
    // The bytes are those the plug-in sent: piece n starts with n.
    uint64_t piece = 0;
    if (data.size() == bytes && bytes > 3 * 1024) std::memcpy(&piece, data.data() + 3 * 1024, sizeof piece);
    if (data.size() != bytes || piece != 3) {
      state.SkipWithError("the converted data is not what the plug-in sent");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The host's project file, written once and read once so it is in the page
// cache.
const std::string& SourceFile() {
  static const std::string path = [] {
    const std::string file = ScratchFolder() + "/source.bin";
    Buffers& buffers = PrefaultedBuffers();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(buffers.source.get(), static_cast<std::streamsize>(buffers.size));
    out.close();
    std::ifstream in(file, std::ios::binary);
    std::unique_ptr<char[]> block(new char[kMiB]);
    while (in.read(block.get(), kMiB)) {
    }
    return file;
  }();
  return path;
}

void BaselineRead(benchmark::State& state) {
  const std::string& file = SourceFile();
  std::unique_ptr<char[]> block(new char[kMiB]);
  std::memset(block.get(), 0, kMiB);
  uint64_t total = 0;
  for (auto _ : state) {
    const double start = Now();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    total = 0;
    for (ssize_t n; (n = read(fd, block.get(), kMiB)) > 0;) total += static_cast<uint64_t>(n);
    close(fd);
    state.SetIterationTime(Now() - start);
    if (total != PrefaultedBuffers().size) {
      state.SkipWithError("short read of the source file");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void SaveProject(benchmark::State& state) {
  const std::string& file = SourceFile();
  const uint64_t bytes = PrefaultedBuffers().size;
  ML::ProjectConverterModuleRef module = BenchModule();
  // The plug-in checks it received exactly the size its destination names.
  const UTF16String destination = SizedPath(ScratchFolder(), bytes, ".out");
  const UTF16String source = refhost::FromUTF8(file);
  const velmar::utility::Guid guid("F3EE15AF-3734-4d0b-BBDA-B6C758CABCA0");
  UTF16String error;
  for (auto _ : state) {
    ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
    const double start = Now();
    const int32_t status = converter->SaveProject(nullptr, destination, source, error, guid, true);
    state.SetIterationTime(Now() - start);
    if (status != 0) {
      state.SkipWithError("SaveProject failed (or the plug-in received the wrong byte count)");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Heavy(benchmark::internal::Benchmark* inBenchmark, int inRepetitions) {
  inBenchmark->UseManualTime()->Iterations(1)->Repetitions(inRepetitions)->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterDataPathBenchmarks(int inRepetitions) {
  Heavy(benchmark::RegisterBenchmark("open/baseline_memcpy", BaselineMemcpy), inRepetitions);
  Heavy(benchmark::RegisterBenchmark("open/floor_fresh_memcpy", FloorFreshMemcpy, false), inRepetitions);
  Heavy(benchmark::RegisterBenchmark("open/floor_fresh_memcpy_hugepages", FloorFreshMemcpy, true), inRepetitions);
  Heavy(benchmark::RegisterBenchmark("open/OpenProject", OpenProject), inRepetitions);
  Heavy(benchmark::RegisterBenchmark("open/GetConvertedData", GetConvertedData), inRepetitions);
  Heavy(benchmark::RegisterBenchmark("save/baseline_read_1MiB", BaselineRead), inRepetitions);
  Heavy(benchmark::RegisterBenchmark("save/SaveProject", SaveProject), inRepetitions);
}

uint64_t DataPathBytes() { return DataBytes(); }

}  // namespace keelson_bench

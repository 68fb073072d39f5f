// cmx3600_bench: the CMX 3600 converter against the floor of writing its
// output, and its cost as inputs grow.
//
//   cmx3600_bench [--repetitions=R] [Google Benchmark flags]
//
// Speed: a generated list of 1,000 and of 20,000 events (V, A and A2 in
// turn, a dissolve every tenth event, a clip-name note on each) opened
// through keelson-host and the real plug-in, and saved back; the same open
// in process (the plug-in's own work: the EDL read, the JSON streamed out in
// the host's 1 KiB pieces, here into a file); against the floor of writing
// the same number of bytes to a file. The plug-in's own peak memory during
// the open, measured in a fresh child, against the output's size.
//
// Linear cost: one event of 300 and of 3,000 lines and as many comments,
// opened in process (time and output size); 5,000 and 50,000 zero-length
// clips saved in process.
//
// Prints each benchmark's median, then the figures as Markdown tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "EdlReader.h"
#include "EdlWriter.h"
#include "JsonStream.h"
#include "SummaryReporter.h"
#include "Timecode.h"
#include "TimelineJson.h"
#include "TimelineWriter.h"

namespace {

using keelson_bench::ChildRun;
using keelson_bench::RunChild;

// The host's transfer buffer: the pieces an open hands over.
constexpr size_t kPiece = 1024;

std::string ReadAll(const std::string& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& inPath, const std::string& inBytes) {
  std::ofstream out(inPath, std::ios::binary);
  out << inBytes;
}

std::string Tc(int64_t inFrames) {
  static const cmx3600::Timecode timecode(24.0, false);
  std::string out;
  timecode.Format(inFrames, out);
  return out;
}

// Events on V, A and A2 in turn, each channel's record times following on;
// every tenth event a dissolve from the clip before it on its channel; a
// clip-name note on each.
std::string MakeList(int inEvents) {
  std::string list = "TITLE: bench list\nFCM: NON-DROP FRAME\n";
  list.reserve(static_cast<size_t>(inEvents) * 190 + 64);
  const char* const channels[] = {"V", "A", "A2"};
  int64_t record[3] = {86400, 86400, 86400};
  std::string reels[3];
  int64_t sourceOuts[3] = {0, 0, 0};
  char line[256];
  for (int i = 1; i <= inEvents; ++i) {
    const int c = (i - 1) % 3;
    const int64_t duration = 20 + i % 7;
    const int64_t sourceIn = 86400 + (static_cast<int64_t>(i) * 7919) % 400000;
    char reel[16];
    std::snprintf(reel, sizeof reel, "R%07d", i % 5000);
    if (i % 10 == 0 && !reels[c].empty()) {
      std::snprintf(line, sizeof line, "%06d  %-8s %-5s C        %s %s %s %s\n", i, reels[c].c_str(), channels[c],
                    Tc(sourceOuts[c]).c_str(), Tc(sourceOuts[c]).c_str(), Tc(record[c]).c_str(), Tc(record[c]).c_str());
      list += line;
      std::snprintf(line, sizeof line, "%06d  %-8s %-5s D    008 %s %s %s %s\n", i, reel, channels[c],
                    Tc(sourceIn).c_str(), Tc(sourceIn + duration).c_str(), Tc(record[c]).c_str(),
                    Tc(record[c] + duration).c_str());
    } else {
      std::snprintf(line, sizeof line, "%06d  %-8s %-5s C        %s %s %s %s\n", i, reel, channels[c],
                    Tc(sourceIn).c_str(), Tc(sourceIn + duration).c_str(), Tc(record[c]).c_str(),
                    Tc(record[c] + duration).c_str());
    }
    list += line;
    std::snprintf(line, sizeof line, "* FROM CLIP NAME:  shot_%06d\n", i);
    list += line;
    record[c] += duration;
    reels[c] = reel;
    sourceOuts[c] = sourceIn + duration;
  }
  return list;
}

// One event of inLines lines (each a clip of its own, one after the other)
// and inLines comments.
std::string MakeLongEvent(int inLines) {
  std::string list = "TITLE: one long event\n";
  char line[256];
  for (int i = 0; i < inLines; ++i) {
    std::snprintf(line, sizeof line, "001  R1       V     C        %s %s %s %s\n", Tc(86400 + i).c_str(),
                  Tc(86401 + i).c_str(), Tc(86400 + i).c_str(), Tc(86401 + i).c_str());
    list += line;
  }
  for (int i = 0; i < inLines; ++i) {
    std::snprintf(line, sizeof line, "* a comment of the event, number %06d\n", i);
    list += line;
  }
  return list;
}

// A timeline of inClips zero-length clips on one track, as JSON.
std::string MakeZeroLengthClips(int inClips) {
  otio::Timeline timeline;
  timeline.globalStart = 86400;
  otio::Track track;
  track.name = "V";
  for (int i = 0; i < inClips; ++i) {
    otio::Item clip;
    clip.name = "c" + std::to_string(i);
    clip.sourceStart = 86400 + i;
    clip.duration = 0;
    clip.metadata["cmx_3600"] = otio::Json::object({{"reel", "R" + std::to_string(i % 100)}});
    track.items.push_back(std::move(clip));
  }
  timeline.tracks.push_back(std::move(track));
  return otio::TimelineWriter::ToJson(timeline);
}

// The plug-in's open in process: the list read, the JSON streamed out in
// the host's pieces into a file. Returns the bytes written.
size_t CoreOpen(const std::string& inList, const std::string& inOut) {
  FILE* file = std::fopen(inOut.c_str(), "wb");
  if (file == nullptr) return 0;
  size_t written = 0;
  {
    const otio::Timeline timeline = cmx3600::EdlReader().Read(inList);
    otio::JsonStream stream(
        [&](const char* inBytes, size_t inSize) {
          std::fwrite(inBytes, 1, inSize, file);
          written += inSize;
        },
        kPiece);
    otio::TimelineWriter::Write(timeline, stream);
    stream.Finish();
  }
  std::fclose(file);
  return written;
}

// The floor: inBytes bytes written to a file, in the same pieces.
void WriteFloor(const std::string& inOut, size_t inBytes) {
  static const std::string piece(kPiece, 'x');
  FILE* file = std::fopen(inOut.c_str(), "wb");
  if (file == nullptr) return;
  for (size_t at = 0; at < inBytes; at += kPiece) std::fwrite(piece.data(), 1, std::min(kPiece, inBytes - at), file);
  std::fclose(file);
}

int64_t StatusKiB(const char* inField) {
  std::ifstream status("/proc/self/status");
  const size_t length = std::strlen(inField);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, inField) == 0 && line.size() > length && line[length] == ':') {
      return std::atoll(line.c_str() + length + 1);
    }
  }
  return -1;
}

// The child: resident memory before the open (the list not yet read) and
// the peak after it, and the output's size.
int RunOpenPeakChild(const std::string& inList, const std::string& inOut) {
  const int64_t start = StatusKiB("VmRSS");
  const size_t bytes = CoreOpen(ReadAll(inList), inOut);
  const int64_t peak = StatusKiB("VmHWM");
  std::printf("%lld %lld %zu\n", static_cast<long long>(start), static_cast<long long>(peak), bytes);
  return bytes > 0 ? 0 : 1;
}

}  // namespace

using keelson_bench::TakeOption;

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string value;
  if (TakeOption(arguments, "--child", value)) {
    if (value == "open-peak" && arguments.size() >= 3) return RunOpenPeakChild(arguments[1], arguments[2]);
    return 2;
  }
  const int repetitions = TakeOption(arguments, "--repetitions", value) ? std::atoi(value.c_str()) : 5;
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());

  const std::string folder = keelson_bench::ScratchFolder();
  const std::string plugins = keelson_bench::PluginFolderWith(CMX3600_PLUGIN_PATH);
  auto command = [&](const std::vector<std::string>& inArgs) { return keelson_bench::HostCommand(plugins, inArgs); };
  std::vector<benchmark::internal::Benchmark*> all;

  struct Size {
    int events;
    std::string edl, otio, saved, scratch;
    size_t listBytes = 0, jsonBytes = 0;
    int64_t peakKiB = -1;
  };
  std::vector<Size> sizes;
  for (int events : {1000, 20000}) {
    Size size;
    size.events = events;
    const std::string base = folder + "/list" + std::to_string(events);
    size.edl = base + ".edl";
    size.otio = base + ".otio";
    size.saved = base + "-saved.edl";
    size.scratch = base + "-scratch";
    const std::string list = MakeList(events);
    WriteAll(size.edl, list);
    size.listBytes = list.size();
    if (!RunChild(command({"open", size.edl, "-o", size.otio})).ok ||
        !RunChild(command({"save", size.otio, size.saved})).ok) {
      std::cerr << "cmx3600_bench: the generated list of " << events << " events does not open and save\n";
      return 2;
    }
    size.jsonBytes = std::filesystem::file_size(size.otio);
    const ChildRun peak = RunChild({keelson_bench::SelfPath(), "--child=open-peak", size.edl, size.scratch}, {}, true);
    long long start = 0, hwm = 0;
    if (peak.ok && std::sscanf(peak.output.c_str(), "%lld %lld", &start, &hwm) == 2) size.peakKiB = hwm - start;
    sizes.push_back(size);
  }
  for (const Size& size : sizes) {
    const std::string n = std::to_string(size.events);
    all.push_back(benchmark::RegisterBenchmark(("cmx/open/" + n).c_str(), keelson_bench::TimeChildRuns,
                                               command({"open", size.edl, "-o", size.otio})));
    all.push_back(benchmark::RegisterBenchmark(("cmx/save/" + n).c_str(), keelson_bench::TimeChildRuns,
                                               command({"save", size.otio, size.saved})));
    const std::string list = ReadAll(size.edl);
    all.push_back(benchmark::RegisterBenchmark(("cmx/core_open/" + n).c_str(), [=](benchmark::State& s) {
      keelson_bench::TimeEachCall(s, [&] { benchmark::DoNotOptimize(CoreOpen(list, size.scratch)); });
    }));
    all.push_back(benchmark::RegisterBenchmark(("floor/write/" + n).c_str(), [=](benchmark::State& s) {
      keelson_bench::TimeEachCall(s, [&] { WriteFloor(size.scratch, size.jsonBytes); });
    }));
  }

  // Linear cost.
  struct Growth {
    int n;
    std::string input;
    size_t outputBytes = 0;
  };
  std::vector<Growth> longEvents, zeroClips;
  for (int lines : {300, 3000}) {
    Growth growth{lines, MakeLongEvent(lines)};
    growth.outputBytes = CoreOpen(growth.input, folder + "/long-scratch");
    longEvents.push_back(growth);
  }
  for (int clips : {5000, 50000}) {
    Growth growth{clips, MakeZeroLengthClips(clips)};
    growth.outputBytes = cmx3600::EdlWriter::Write(cmx3600::TimelineJson::Read(growth.input)).size();
    zeroClips.push_back(growth);
  }
  for (const Growth& growth : longEvents) {
    all.push_back(benchmark::RegisterBenchmark(
        ("linear/long_event/" + std::to_string(growth.n)).c_str(), [=](benchmark::State& s) {
          keelson_bench::TimeEachCall(s, [&] { CoreOpen(growth.input, folder + "/long-scratch"); });
        }));
  }
  for (const Growth& growth : zeroClips) {
    all.push_back(benchmark::RegisterBenchmark(
        ("linear/zero_length_save/" + std::to_string(growth.n)).c_str(), [=](benchmark::State& s) {
          keelson_bench::TimeEachCall(s, [&] {
            benchmark::DoNotOptimize(cmx3600::EdlWriter::Write(cmx3600::TimelineJson::Read(growth.input)));
          });
        }));
  }
  for (benchmark::internal::Benchmark* b : all) {
    b->UseManualTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(false)
        ->Unit(benchmark::kMillisecond);
  }
  keelson_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nMedians of %d runs.\n\n", repetitions);
  std::printf(
      "| Events | List | Timeline JSON | Open (keelson-host) | Save (keelson-host) | Open in process | "
      "Floor: write the JSON's bytes | Open / floor (host, in process) | Plug-in's peak during the open |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Size& size : sizes) {
    const std::string n = std::to_string(size.events);
    const double open = reporter.MedianSeconds("cmx/open/" + n);
    const double save = reporter.MedianSeconds("cmx/save/" + n);
    const double core = reporter.MedianSeconds("cmx/core_open/" + n);
    const double floor = reporter.MedianSeconds("floor/write/" + n);
    std::printf(
        "| %d | %.2f MiB | %.2f MiB | %.1f ms, %.0f events/s | %.1f ms, %.0f events/s | %.1f ms, %.0f "
        "events/s | %.1f ms | %.1fx, %.1fx | %.1f MiB (%.2f of the output) |\n",
        size.events, static_cast<double>(size.listBytes) / keelson_bench::kMiB,
        static_cast<double>(size.jsonBytes) / keelson_bench::kMiB, open * 1e3, size.events / open, save * 1e3,
        size.events / save, core * 1e3, size.events / core, floor * 1e3, open / floor, core / floor,
        static_cast<double>(size.peakKiB) / 1024.0,
        static_cast<double>(size.peakKiB) * 1024.0 / static_cast<double>(size.jsonBytes));
  }
  std::printf("\n| Input | Size | Time (in process) | Output |\n|---|---|---|---|\n");
  for (const Growth& growth : longEvents) {
    std::printf("| one event of N lines and N comments, opened | N = %d (%.0f KiB) | %.1f ms | %.2f MiB |\n", growth.n,
                static_cast<double>(growth.input.size()) / 1024.0,
                reporter.MedianSeconds("linear/long_event/" + std::to_string(growth.n)) * 1e3,
                static_cast<double>(growth.outputBytes) / keelson_bench::kMiB);
  }
  for (const Growth& growth : zeroClips) {
    std::printf("| N zero-length clips, saved | N = %d (%.1f MiB) | %.1f ms | %.2f MiB |\n", growth.n,
                static_cast<double>(growth.input.size()) / keelson_bench::kMiB,
                reporter.MedianSeconds("linear/zero_length_save/" + std::to_string(growth.n)) * 1e3,
                static_cast<double>(growth.outputBytes) / keelson_bench::kMiB);
  }
  return 0;
}

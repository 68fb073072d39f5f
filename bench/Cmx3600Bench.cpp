// cmx3600_bench: the CMX 3600 converter on a list of 100,000 events, opened
// into the host's project format and saved back through keelson-host and
// the real plug-in, against reading and parsing the same JSON alone.
//
//   cmx3600_bench [--events=N] [--repetitions=R] [Google Benchmark flags]
//
// Prints each benchmark's median, then the figures as a Markdown table.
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
#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "EdlReader.h"
#include "EdlWriter.h"
#include "TimelineJson.h"
#include "SummaryReporter.h"
#include "Timecode.h"

namespace {

using keelson_bench::ChildRun;
using keelson_bench::RunChild;

std::string ReadAll(const std::string& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A list as editors write them: cuts with clip-name and source-file notes,
// a hole in the record times every 10th event, a dissolve every 25th, a
// speed change every 50th, a locator every 100th, some events on the
// video and first audio channel together.
std::string MakeList(int inEvents) {
  const cmx3600::Timecode tc(24.0, false);
  auto text = [&](int64_t inFrames) {
    std::string out;
    tc.Format(inFrames, out);
    return out;
  };
  std::string list = "TITLE: bench list\nFCM: NON-DROP FRAME\n";
  list.reserve(static_cast<size_t>(inEvents) * 200);
  int64_t record = 86400;
  std::string previousReel;
  int64_t previousSourceOut = 0;
  char line[256];
  for (int i = 1; i <= inEvents; ++i) {
    if (i % 10 == 0) record += 3;
    const int64_t duration = 8 + i % 5;
    const int64_t sourceIn = 86400 + (static_cast<int64_t>(i) * 7919) % 400000;
    const bool speed = i % 50 == 0;
    const int64_t sourceOut = sourceIn + (speed ? duration * 2 : duration);
    char reel[16];
    std::snprintf(reel, sizeof reel, "R%07d", i % 3000);
    const char* channels = i % 7 == 0 ? "B" : "V";
    if (i % 25 == 0 && i % 7 != 0 && (i - 1) % 7 != 0 && !speed) {
      std::snprintf(line, sizeof line, "%06d  %-8s %-5s C        %s %s %s %s\n", i, previousReel.c_str(), channels,
                    text(previousSourceOut).c_str(), text(previousSourceOut).c_str(), text(record).c_str(),
                    text(record).c_str());
      list += line;
      std::snprintf(line, sizeof line, "%06d  %-8s %-5s D 004    %s %s %s %s\n", i, reel, channels,
                    text(sourceIn).c_str(), text(sourceOut).c_str(), text(record).c_str(),
                    text(record + duration).c_str());
    } else {
      std::snprintf(line, sizeof line, "%06d  %-8s %-5s C        %s %s %s %s\n", i, reel, channels,
                    text(sourceIn).c_str(), text(sourceOut).c_str(), text(record).c_str(),
                    text(record + duration).c_str());
    }
    list += line;
    if (speed) {
      std::snprintf(line, sizeof line, "M2   %-8s       048.0                %s\n", reel, text(sourceIn).c_str());
      list += line;
    }
    std::snprintf(line, sizeof line, "* FROM CLIP NAME:  shot_%06d\n* SOURCE FILE: /media/shot_%06d.mov\n", i, i);
    list += line;
    if (i % 100 == 0) {
      std::snprintf(line, sizeof line, "* LOC: %s GREEN   note %d\n", text(record + 1).c_str(), i);
      list += line;
    }
    record += duration;
    previousReel = reel;
    previousSourceOut = sourceOut;
  }
  return list;
}

bool TakeOption(std::vector<char*>& ioArguments, const char* inName, std::string& outValue) {
  const size_t length = std::strlen(inName);
  for (auto it = ioArguments.begin() + 1; it != ioArguments.end(); ++it) {
    if (std::strncmp(*it, inName, length) == 0 && (*it)[length] == '=') {
      outValue = *it + length + 1;
      ioArguments.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string value;
  const int events = TakeOption(arguments, "--events", value) ? std::atoi(value.c_str()) : 100000;
  const int repetitions = TakeOption(arguments, "--repetitions", value) ? std::atoi(value.c_str()) : 5;
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());

  const std::string folder = keelson_bench::ScratchFolder();
  const std::string plugins = folder + "/plugins";
  std::filesystem::create_directories(plugins);
  const std::filesystem::path plugin(CMX3600_PLUGIN_PATH);
  std::filesystem::copy_file(plugin, plugins + "/" + plugin.filename().string(),
                             std::filesystem::copy_options::overwrite_existing);
  const std::string edlPath = folder + "/list.edl";
  const std::string otioPath = folder + "/list.otio";
  const std::string savedPath = folder + "/saved.edl";
  {
    std::ofstream out(edlPath, std::ios::binary);
    out << MakeList(events);
  }
  const std::vector<std::string> host{keelson_bench::KeelsonHostPath(), "--plugins", plugins, "--no-cache"};
  auto command = [&](std::vector<std::string> inArgs) {
    std::vector<std::string> all = host;
    all.insert(all.end(), inArgs.begin(), inArgs.end());
    return all;
  };
  // Once outside the clock: the timeline the baselines parse, and a check
  // that the list opens and saves at all.
  if (!RunChild(command({"open", edlPath, "-o", otioPath})).ok ||
      !RunChild(command({"save", otioPath, savedPath})).ok) {
    std::cerr << "cmx3600_bench: the generated list does not open and save\n";
    return 2;
  }
  const std::string json = ReadAll(otioPath);
  const std::string edl = ReadAll(edlPath);

  auto child = [](benchmark::State& ioState, std::vector<std::string> inCommand) {
    for (auto _ : ioState) {
      const ChildRun run = RunChild(inCommand);
      if (!run.ok) ioState.SkipWithError("keelson-host failed");
      ioState.SetIterationTime(run.seconds);
    }
  };
  auto timed = [](benchmark::State& ioState, auto inWork) {
    for (auto _ : ioState) {
      const double start = keelson_bench::Now();
      inWork();
      ioState.SetIterationTime(keelson_bench::Now() - start);
    }
  };
  std::vector<benchmark::internal::Benchmark*> all;
  all.push_back(benchmark::RegisterBenchmark("cmx/open", child, command({"open", edlPath, "-o", otioPath})));
  all.push_back(benchmark::RegisterBenchmark("cmx/save", child, command({"save", otioPath, savedPath})));
  all.push_back(benchmark::RegisterBenchmark("cmx/json_read_parse", [&](benchmark::State& s) {
    timed(s, [&] { benchmark::DoNotOptimize(otio::Json::parse(ReadAll(otioPath))); });
  }));
  all.push_back(benchmark::RegisterBenchmark("cmx/json_read_parse_unordered", [&](benchmark::State& s) {
    timed(s, [&] { benchmark::DoNotOptimize(nlohmann::json::parse(ReadAll(otioPath))); });
  }));
  all.push_back(benchmark::RegisterBenchmark("cmx/core_edl_to_json", [&](benchmark::State& s) {
    timed(s, [&] { benchmark::DoNotOptimize(cmx3600::TimelineJson::Write(cmx3600::EdlReader(otio::Rate(24, 1)).Read(edl))); });
  }));
  all.push_back(benchmark::RegisterBenchmark("cmx/core_json_to_edl", [&](benchmark::State& s) {
    timed(s, [&] { benchmark::DoNotOptimize(cmx3600::EdlWriter::Write(cmx3600::TimelineJson::Read(json))); });
  }));
  for (benchmark::internal::Benchmark* b : all) {
    b->UseManualTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(false)
        ->Unit(benchmark::kMillisecond);
  }
  keelson_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double open = reporter.MedianSeconds("cmx/open");
  const double save = reporter.MedianSeconds("cmx/save");
  const double parse = reporter.MedianSeconds("cmx/json_read_parse");
  const double parsePlain = reporter.MedianSeconds("cmx/json_read_parse_unordered");
  const double read = reporter.MedianSeconds("cmx/core_edl_to_json");
  const double write = reporter.MedianSeconds("cmx/core_json_to_edl");
  std::printf("\n%d events; list %.1f MiB, timeline JSON %.1f MiB; medians of %d runs\n\n", events,
              static_cast<double>(edl.size()) / keelson_bench::kMiB,
              static_cast<double>(json.size()) / keelson_bench::kMiB, repetitions);
  std::printf("| What runs | Median | Events per second | Ratio to reading and parsing the JSON alone |\n");
  std::printf("|---|---|---|---|\n");
  auto row = [&](const char* inWhat, double inSeconds) {
    if (inSeconds <= 0) return;
    std::printf("| %s | %.0f ms | %.0f | %.2fx |\n", inWhat, inSeconds * 1e3, events / inSeconds, inSeconds / parse);
  };
  row("Baseline: read the timeline JSON file and parse it (nlohmann ordered_json, as the plug-in)", parse);
  row("Reference: the same with nlohmann::json", parsePlain);
  row("`keelson-host open list.edl -o list.otio` (process, plug-in, EDL read, JSON written, 1 KiB pieces)", open);
  row("`keelson-host save list.otio saved.edl` (process, 1 KiB pieces, JSON parsed, EDL written)", save);
  row("In process: EDL text to timeline JSON text (EdlReader + ToJson)", read);
  row("In process: timeline JSON text to EDL text (FromJson + EdlWriter)", write);
  return 0;
}

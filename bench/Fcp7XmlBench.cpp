// fcp7xml_bench: the Final Cut Pro 7 XML converter on a generated timeline
// of 10,000 clips on 8 tracks (4 video, 4 audio), opened into the host's
// project format and saved back through keelson-host and the real plug-in,
// each a child process measured from outside (time and its own peak
// memory), against the baselines of copying the file and of reading it
// with the converter's XML reader alone.
//
//   fcp7xml_bench [--clips=N] [--repetitions=R] [Google Benchmark flags]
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

#include "BenchSupport.h"
#include "SummaryReporter.h"
#include "TimelineWriter.h"
#include "XmemlReader.h"
#include "XmemlWriter.h"
#include "XmlReader.h"

namespace {

using keelson_bench::ChildRun;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sequence as editing applications write it: on each track clips of
// files defined once and referred to by id after that, with logging info
// and a filter on the audio clips, a gap every 10th clip, a cross dissolve
// every 20th on the video tracks, a marker every 50th.
std::string MakeTimeline(int inClips) {
  constexpr int kTracks = 8;
  constexpr int kFiles = 500;
  // The start timecode is given twice and both forms must agree: one hour at 25 frames a second is
  // 3600 * 25 = 90000 frames.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n<sequence id=\"bench\">\n"
      "\t<name>bench</name>\n\t<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>\n"
      "\t<timecode><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><string>01:00:00:00</string>"
      "<frame>90000</frame><displayformat>NDF</displayformat></timecode>\n\t<media>\n";
  // A rough size per clip, about 14 MB for 10,000 clips, so that the string seldom has to grow and
  // copy itself.
  xml.reserve(static_cast<size_t>(inClips) * 1400);
  // Kept across all tracks, video and audio, because a file's id holds for the whole document:
  // only its first use may carry the full definition.
  std::vector<bool> defined(kFiles, false);
  // Each element is formatted here before it is appended. snprintf cuts what does not fit, which
  // would leave broken XML without an error, so a longer template may need a larger buffer.
  char text[1024];
  for (int kind = 0; kind < 2; ++kind) {
    xml += kind == 0 ? "\t<video>\n" : "\t<audio>\n";
    for (int t = 0; t < kTracks / 2; ++t) {
      xml += "\t\t<track>\n\t\t\t<enabled>TRUE</enabled>\n\t\t\t<locked>FALSE</locked>\n";
      // The end of what is on the track so far, in frames. Tracks run side by side, so each starts
      // again at 0.
      int64_t record = 0;
      // The division drops the remainder: 10,000 clips make 1250 per track, and so do 10,007.
      // Fewer than 8 clips leave the tracks empty.
      const int clips = inClips / kTracks;
      for (int i = 0; i < clips; ++i) {
        // A number that is unique over all tracks, as the clip ids need. With 1250 clips per
        // track, clip 3 of the first audio track is (4 + 0) * 1250 + 3 = 5003.
        const int n = (kind * kTracks / 2 + t) * clips + i;
        // The gap goes before the clip. On the first track clips 0 to 8 take 486 frames, so clip 9
        // starts at 498.
        if (i % 10 == 9) record += 12;
        const int64_t duration = 50 + n % 37;
        const int file = n % kFiles;
        // A dissolve needs a clip after it on the same track, hence the test against clips. With
        // 1250 clips it falls on 10, 30 and so on up to 1230, 62 times per video track.
        const bool dissolve = kind == 0 && i % 20 == 10 && i + 1 < clips && i % 10 != 9 && (i + 1) % 10 != 9;
        // An edge that lies under a transition is written as -1, so a clip that dissolves out has
        // no end of its own. The string made by to_string lives until the snprintf call is over,
        // which is long enough for its c_str. The in point is 100 to 299 and the duration 50 to
        // 86, so the out point stays well inside the 5000 frames of the file.
        std::snprintf(text, sizeof text,
                      "\t\t\t<clipitem id=\"clipitem-%d\">\n\t\t\t\t<name>shot_%06d</name>\n"
                      "\t\t\t\t<duration>5000</duration>\n\t\t\t\t<rate><timebase>25</timebase><ntsc>FALSE</ntsc>"
                      "</rate>\n\t\t\t\t<in>%d</in>\n\t\t\t\t<out>%lld</out>\n\t\t\t\t<start>%lld</start>\n"
                      "\t\t\t\t<end>%s</end>\n\t\t\t\t<enabled>TRUE</enabled>\n"
                      "\t\t\t\t<logginginfo><description>take %d</description><scene>%d</scene><good>FALSE</good>"
                      "</logginginfo>\n",
                      n, n, 100 + n % 200, static_cast<long long>(100 + n % 200 + duration),
                      static_cast<long long>(record), dissolve ? "-1" : std::to_string(record + duration).c_str(),
                      n % 9, n % 40);
        xml += text;
        // Ids count from 1 while the index and the media names count from 0: clip 500 uses index 0
        // again and refers to file-1, whose media is media_0000.mov.
        if (defined[file]) {
          std::snprintf(text, sizeof text, "\t\t\t\t<file id=\"file-%d\"/>\n", file + 1);
        } else {
          defined[file] = true;
          std::snprintf(text, sizeof text,
                        "\t\t\t\t<file id=\"file-%d\">\n\t\t\t\t\t<name>media_%04d.mov</name>\n"
                        "\t\t\t\t\t<pathurl>file://localhost/Volumes/media/media_%04d.mov</pathurl>\n"
                        "\t\t\t\t\t<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>\n"
                        "\t\t\t\t\t<duration>5000</duration>\n\t\t\t\t\t<timecode><rate><timebase>25</timebase>"
                        "<ntsc>FALSE</ntsc></rate><string>00:00:00:00</string><frame>0</frame>"
                        "<displayformat>NDF</displayformat></timecode>\n"
                        "\t\t\t\t\t<media><video><samplecharacteristics><width>1920</width><height>1080</height>"
                        "</samplecharacteristics></video><audio><channelcount>2</channelcount></audio></media>\n"
                        "\t\t\t\t</file>\n",
                        file + 1, file, file);
        }
        xml += text;
        if (kind == 1) {
          xml +=
              "\t\t\t\t<filter><effect><name>Audio Levels</name><effectid>audiolevels</effectid>"
              "<effectcategory>audiolevels</effectcategory><effecttype>audiolevels</effecttype>"
              "<mediatype>audio</mediatype><parameter><parameterid>level</parameterid><name>Level</name>"
              "<valuemin>0</valuemin><valuemax>3.98109</valuemax><value>1</value></parameter></effect></filter>\n";
        }
        if (i % 50 == 0) {
          // The marker sits 5 frames after the clip's in point, counted in the source's frames and
          // not the track's. The out of -1 gives it no length.
          std::snprintf(text, sizeof text, "\t\t\t\t<marker><name>note %d</name><in>%d</in><out>-1</out></marker>\n", n,
                        100 + n % 200 + 5);
          xml += text;
        }
        xml += "\t\t\t</clipitem>\n";
        if (dissolve) {
          // The dissolve reaches 6 frames to either side of the cut. Clip 10 of the first track
          // starts at 557 and lasts 60, so the cut is at 617 and the transition runs from 611 to
          // 623.
          std::snprintf(text, sizeof text,
                        "\t\t\t<transitionitem>\n\t\t\t\t<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>\n"
                        "\t\t\t\t<start>%lld</start>\n\t\t\t\t<end>%lld</end>\n\t\t\t\t<alignment>center</alignment>\n"
                        "\t\t\t\t<effect><name>Cross Dissolve</name><effectid>Cross Dissolve</effectid>"
                        "<effectcategory>Dissolve</effectcategory><effecttype>transition</effecttype>"
                        "<mediatype>video</mediatype></effect>\n\t\t\t</transitionitem>\n",
                        static_cast<long long>(record + duration - 6), static_cast<long long>(record + duration + 6));
          xml += text;
          // The next clip starts at the cut.
          record += duration;
          // The second clip of the dissolve is written here and not by the next turn of the loop,
          // with the number and duration that turn would have given it.
          const int m = n + 1;
          const int64_t next = 50 + m % 37;
          // Its start is -1 because the transition covers it, and its source range is 6 frames
          // longer than its time after the cut, for the half of the dissolve before it. After the
          // cut at 617, clip 11 lasts 61 frames: it uses 100 to 167 and ends at 678, which is 67
          // frames from 611. It refers to file-1, which the very first clip has already defined.
          std::snprintf(text, sizeof text,
                        "\t\t\t<clipitem id=\"clipitem-%d\">\n\t\t\t\t<name>shot_%06d</name>\n"
                        "\t\t\t\t<duration>5000</duration>\n\t\t\t\t<rate><timebase>25</timebase><ntsc>FALSE</ntsc>"
                        "</rate>\n\t\t\t\t<in>%d</in>\n\t\t\t\t<out>%lld</out>\n\t\t\t\t<start>-1</start>\n"
                        "\t\t\t\t<end>%lld</end>\n\t\t\t\t<file id=\"file-%d\"/>\n\t\t\t</clipitem>\n",
                        m, m, 100, static_cast<long long>(106 + next), static_cast<long long>(record + next), 1);
          xml += text;
          record += next;
          // Steps over the clip just written; the loop's own increment then moves on, from 10 to
          // 12. The record position has already been advanced for both clips, so the addition at
          // the end of the loop must be skipped.
          ++i;
          continue;
        }
        record += duration;
      }
      xml += "\t\t</track>\n";
    }
    xml += kind == 0 ? "\t</video>\n" : "\t</audio>\n";
  }
  xml += "\t</media>\n</sequence>\n</xmeml>\n";
  return xml;
}

}  // namespace

using keelson_bench::TakeOption;

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string value;
  // The measuring copy of this program (see MeasureChild).
  if (TakeOption(arguments, "--child", value) && value == "measure") {
    return keelson_bench::RunMeasuredChild(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
  // atoi gives 0 for text that is not a number, which here means a timeline with empty tracks.
  const int clips = TakeOption(arguments, "--clips", value) ? std::atoi(value.c_str()) : 10000;
  const int repetitions = TakeOption(arguments, "--repetitions", value) ? std::atoi(value.c_str()) : 5;
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());

  const std::string folder = keelson_bench::ScratchFolder();
  const std::string plugins = keelson_bench::PluginFolderWith(FCP7XML_PLUGIN_PATH);
  const std::string xmlPath = folder + "/timeline.xml";
  const std::string otioPath = folder + "/timeline.otio";
  const std::string savedPath = folder + "/saved.xml";
  const std::string copyPath = folder + "/copy.xml";
  {
    // The block closes the stream, so the whole file is written before a child process opens it.
    std::ofstream out(xmlPath, std::ios::binary);
    out << MakeTimeline(clips);
  }
  auto command = [&](const std::vector<std::string>& inArgs) { return keelson_bench::HostCommand(plugins, inArgs); };
  // Once outside the clock: a check that the timeline opens and saves, and
  // each one's peak memory, measured by a fresh copy of this program.
  const ChildRun open = keelson_bench::MeasureChild(command({"open", xmlPath, "-o", otioPath}));
  // Must come after the open, whose output is its input. As that file stays in place, the save
  // benchmark finds its input even when a filter leaves the open benchmark out.
  const ChildRun save = keelson_bench::MeasureChild(command({"save", otioPath, savedPath}));
  const ChildRun copy = keelson_bench::MeasureChild({"/bin/cp", xmlPath, copyPath});
  if (!open.ok || !save.ok) {
    std::cerr << "fcp7xml_bench: the generated timeline does not open and save\n";
    return 2;
  }
  // The in-process benchmarks work on these strings, so reading the files is not in their times.
  const std::string xml = ReadAll(xmlPath);
  const std::string json = ReadAll(otioPath);

  // The library owns the registered benchmarks; the pointers are kept only to give them all the
  // same settings below.
  std::vector<benchmark::internal::Benchmark*> all;
  all.push_back(benchmark::RegisterBenchmark("fcp/copy_file", keelson_bench::TimeChildRuns,
                                             std::vector<std::string>{"/bin/cp", xmlPath, copyPath}));
  all.push_back(benchmark::RegisterBenchmark("fcp/open", keelson_bench::TimeChildRuns,
                                             command({"open", xmlPath, "-o", otioPath})));
  all.push_back(
      benchmark::RegisterBenchmark("fcp/save", keelson_bench::TimeChildRuns, command({"save", otioPath, savedPath})));
  // The lambdas hold references to locals of main, which is sound because the benchmarks run
  // before main returns.
  all.push_back(benchmark::RegisterBenchmark("fcp/xml_read", [&](benchmark::State& s) {
    keelson_bench::TimeEachCall(s, [&] { benchmark::DoNotOptimize(fcp7xml::XmlReader::Read(xml)); });
  }));
  // Starts from the text again, so its time includes the same parse that fcp/xml_read measures
  // alone; the difference between the two is the cost of building the timeline and writing the
  // JSON.
  all.push_back(benchmark::RegisterBenchmark("fcp/core_xml_to_json", [&](benchmark::State& s) {
    keelson_bench::TimeEachCall(s, [&] {
      benchmark::DoNotOptimize(
          otio::TimelineWriter::ToJson(fcp7xml::XmemlReader().Read(fcp7xml::XmlReader::Read(xml))));
    });
  }));
  all.push_back(benchmark::RegisterBenchmark("fcp/core_json_to_xml", [&](benchmark::State& s) {
    keelson_bench::TimeEachCall(s, [&] { benchmark::DoNotOptimize(fcp7xml::XmemlWriter::Write(json)); });
  }));
  // Each repetition is one call or one child process, and the median is taken over the
  // repetitions.
  for (benchmark::internal::Benchmark* b : all) {
    b->UseManualTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(false)
        ->Unit(benchmark::kMillisecond);
  }
  keelson_bench::SummaryReporter reporter;
  // Has to run before the medians below are asked for, as the reporter collects its results during
  // this call.
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double copySeconds = reporter.MedianSeconds("fcp/copy_file");
  const double mib = static_cast<double>(keelson_bench::kMiB);
  std::printf("\n%d clips on 8 tracks; xmeml %.1f MiB, timeline JSON %.1f MiB; medians of %d runs\n\n", clips,
              static_cast<double>(xml.size()) / mib, static_cast<double>(json.size()) / mib, repetitions);
  std::printf(
      "| What runs | Median | Clips per second | Ratio to copying the file | Peak memory | Peak / xmeml size |\n");
  std::printf("|---|---|---|---|---|---|\n");
  // Prints one table row. The time is the median of the benchmark, but the peak memory is from the
  // single run made before the benchmarks, so the two columns describe different runs.
  auto row = [&](const char* inWhat, const char* inName, const ChildRun* inRun) {
    const double seconds = reporter.MedianSeconds(inName);
    // A benchmark without a positive median gets no row, which also keeps the division by seconds
    // below sound.
    if (seconds <= 0) return;
    std::string peak = "";
    std::string ratio = "";
    if (inRun != nullptr) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(inRun->peakResidentKiB) / 1024.0);
      peak = buffer;
      // The peak is in KiB and the text size in bytes, hence the factor: 51,200 KiB against 10 MiB
      // of xmeml is 50.0 MiB and 5.00x.
      std::snprintf(buffer, sizeof buffer, "%.2fx",
                    static_cast<double>(inRun->peakResidentKiB) * 1024.0 / static_cast<double>(xml.size()));
      ratio = buffer;
    }
    // With 10,000 clips, 0.25 s and a copy of 0.05 s the row reads 250 ms, 40000 clips per second
    // and 5.00x. Without a time for the copy the ratio is printed as 0.00x.
    std::printf("| %s | %.0f ms | %.0f | %.2fx | %s | %s |\n", inWhat, seconds * 1e3, clips / seconds,
                copySeconds > 0 ? seconds / copySeconds : 0.0, peak.c_str(), ratio.c_str());
  };
  row("Baseline: `cp timeline.xml` (a process that reads and writes the file)", "fcp/copy_file", &copy);
  row("`keelson-host open timeline.xml -o timeline.otio` (process, plug-in, XML read, JSON streamed to the host)",
      "fcp/open", &open);
  row("`keelson-host save timeline.otio saved.xml` (process, JSON from the host, xmeml written)", "fcp/save", &save);
  // The in-process rows have no child whose peak could be measured, so they pass null and their
  // last two cells stay empty.
  row("In process: the XML reader alone (bytes to element tree)", "fcp/xml_read", nullptr);
  row("In process: xmeml text to timeline JSON text", "fcp/core_xml_to_json", nullptr);
  row("In process: timeline JSON text to xmeml text", "fcp/core_json_to_xml", nullptr);
  return 0;
}

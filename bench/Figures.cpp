/*
 * Turns the medians of one benchmark run into a Markdown report and a pass or fail verdict.
 * WriteFigures prints the machine's description, then hands one Table to a row function per
 * subject, so row order in the report is call order. Row functions look results up by the exact
 * string a benchmark was registered under and take a value not above zero to mean that it did not
 * run. Some also start child processes or scans of their own, but only after their timed medians
 * are found. The verdict builds up inside Table as rows are written.
 */
#include "Figures.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DataPathBench.h"
#include "DiscoveryBench.h"
#include "MemoryProbe.h"

namespace keelson_bench {

namespace {

// The format must hold exactly one conversion for a double. Output longer than 63 characters is
// cut off by snprintf, and the result is copied into the string before the local buffer goes away.
std::string Format(const char* inFormat, double inValue) {
  char text[64];
  std::snprintf(text, sizeof text, inFormat, inValue);
  return text;
}

// These helpers take seconds and scale them themselves, so counters kept in milliseconds must be
// divided by 1e3 first: 0.0123 s prints as "12.3 ms".
std::string Ms(double inSeconds) { return Format("%.1f ms", inSeconds * 1e3); }
std::string Us(double inSeconds) { return Format("%.2f us", inSeconds * 1e6); }
std::string Ns(double inSeconds) { return Format("%.1f ns", inSeconds * 1e9); }
std::string Times(double inRatio) { return Format("%.2fx", inRatio); }

// Gives the text after the colon of the first line that starts with inPrefix, leading blanks
// dropped: "model name : X" gives "X". A matching line without a colon comes back whole. A file
// that cannot be opened yields no lines and so ends in "unknown", as does one without a match.
std::string FirstLineOf(const char* inPath, const char* inPrefix) {
  std::ifstream file(inPath);
  const std::string prefix(inPrefix);
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return "unknown";
}

// Reads the first line only, which is enough for a one-line kernel setting. An unreadable file
// gives an empty string.
std::string FileText(const char* inPath) {
  std::ifstream file(inPath);
  std::string text;
  std::getline(file, text);
  return text;
}

// Besides CPU and kernel, names the two settings that can shift the memory figures between
// otherwise equal machines: transparent huge pages and the C library's tunables.
std::string Machine() {
  // Zero-initialised, so release is an empty string, not garbage, if uname fails.
  struct utsname name {};
  uname(&name);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " +
         FirstLineOf("/proc/cpuinfo", "model name") + ", Linux " + name.release +
         ", transparent huge pages: " + FileText("/sys/kernel/mm/transparent_hugepage/enabled") +
         ", GLIBC_TUNABLES=" + (tunables != nullptr ? tunables : "(unset)");
}

// Writes each row straight to the stream and keeps no text, only whether a target was missed. It
// holds the stream by reference, so the stream must outlive it.
class Table {
 public:
  explicit Table(std::ostream& out) : mOut(out) {
    mOut << "| # | Figure | Baseline (same run) | Measured | Ratio | Target | Met |\n"
         << "|---|---|---|---|---|---|---|\n";
  }
  // inMet has three states: positive is met, 0 is missed, negative marks a row that has no
  // verdict. Cells are written as given, so a "|" or a line break in one would break the table's
  // columns.
  void Row(const std::string& inNumber, const std::string& inFigure, const std::string& inBaseline,
           const std::string& inMeasured, const std::string& inRatio, const std::string& inTarget, int inMet) {
    mOut << "| " << inNumber << " | " << inFigure << " | " << inBaseline << " | " << inMeasured << " | " << inRatio
         << " | " << inTarget << " | "
         << (inMet > 0    ? "yes"
             : inMet == 0 ? "**no**"
                          : "-")
         << " |\n";
    // Set once and never cleared, so a later row that meets its target cannot hide an earlier
    // miss.
    if (inMet == 0) mMissed = true;
  }
  bool Missed() const { return mMissed; }

 private:
  std::ostream& mOut;
  bool mMissed = false;
};

// System calls of a child making inCalls guarded calls, as strace counts
// them; -1 if strace cannot run.
int64_t SyscallsOfGuardedCalls(int64_t inCalls) {
  if (!StraceWorks()) return -1;
  const std::string log = ScratchFolder() + "/guard-strace";
  // -f follows threads and child processes, and -qq keeps strace's own notices out of the log,
  // because the result is simply its number of lines. A child that fails gives -1 as well.
  if (!RunChild({"strace", "-f", "-qq", "-o", log, SelfPath(), "--child=guard-calls", std::to_string(inCalls)}).ok)
    return -1;
  return CountLines(log);
}

void DataPathRows(const SummaryReporter& in, Table& table) {
  const double memcpy = in.MedianSeconds("open/baseline_memcpy");
  const double mib = static_cast<double>(DataPathBytes()) / kMiB;
  const std::string size = Format("%.0f MiB", mib);
  // The memcpy median divides every ratio in this block, so without it none of these rows can be
  // written.
  if (memcpy > 0) {
    const double open = in.MedianSeconds("open/OpenProject");
    const double get = in.MedianSeconds("open/GetConvertedData");
    const double fresh = in.MedianSeconds("open/floor_fresh_memcpy");
    const double freshHuge = in.MedianSeconds("open/floor_fresh_memcpy_hugepages");
    const std::string baseline = "memcpy " + size + ", pre-faulted: " + Ms(memcpy);
    // The verdict uses the ratio to the pre-faulted memcpy; the ratio to the floor is only shown.
    // With memcpy 40 ms, open 90 ms and floor 60 ms the cell reads "2.25x (1.50x the floor)" and
    // the target is met. The unrounded ratio is compared, so 2.504 prints as 2.50x yet misses.
    if (open > 0)
      table.Row("1", "Open: plug-in streams " + size + " in 1 KiB pieces (`OpenProject`)", baseline, Ms(open),
                Times(open / memcpy) + (freshHuge > 0 ? " (" + Times(open / freshHuge) + " the floor)" : std::string()),
                "<= 2.5x", open / memcpy <= 2.5 ? 1 : 0);
    if (get > 0)
      table.Row("1", "`GetConvertedData` of it (caller's copy)", baseline, Ms(get), Times(get / memcpy), "reported",
                -1);
    if (freshHuge > 0)
      table.Row("1",
                "Floor: one memcpy of " + size + " into freshly allocated memory given the converter's huge-page hint",
                baseline, Ms(freshHuge), Times(freshHuge / memcpy), "reference", -1);
    if (fresh > 0)
      table.Row("1", "... the same without the hint (fresh 4 KiB pages)", baseline, Ms(fresh), Times(fresh / memcpy),
                "reference", -1);
  }
  // Saving has its own baseline, so this row does not depend on the memcpy benchmark having run.
  const double read = in.MedianSeconds("save/baseline_read_1MiB");
  const double save = in.MedianSeconds("save/SaveProject");
  if (read > 0 && save > 0)
    table.Row("2", "Save: plug-in pulls " + size + " in 1 KiB pieces (`SaveProject`)",
              "read() in 1 MiB blocks: " + Ms(read), Ms(save), Times(save / read), "<= 2x", save / read <= 2 ? 1 : 0);
}

void GuardRows(const SummaryReporter& in, Table& table) {
  const double plain = in.MedianSeconds("guard/plain_call");
  const double guarded = in.MedianSeconds("guard/CallProjectConverterModuleGuarded");
  // Leaving here also spares the two strace runs below when the guard benchmarks were not part of
  // the run.
  if (plain <= 0 || guarded <= 0) return;
  const double added = guarded - plain;
  // Each guarded call checks the guard's state: its handlers still on top,
  // and the thread's mask and alternate stack as they were. That takes a
  // fixed handful of system calls per selector call (never per data
  // piece), measured alone beside it; the guard itself must add less than
  // 25 ns on top.
  const double check = in.MedianSeconds("guard/state_check_system_calls");
  // For example, plain 2 ns, guarded 1,520 ns and check 1,500 ns give 1,518 ns added, of which 18
  // ns is the guard itself, under the 25 ns limit.
  const double guardAlone = check > 0 ? added - check : added;
  table.Row("3", "Guarded call of an entry point that returns at once", "plain call: " + Ns(plain), Ns(guarded),
            "+" + Ns(added) + " per call", "reported", -1);
  if (check > 0)
    table.Row("3", "... of which the state check's system calls (5 sigaction, 2 sigprocmask, 2 sigaltstack reads)", "-",
              Ns(check), "the guard itself: +" + Ns(guardAlone), "guard < 25 ns added", guardAlone < 25e-9 ? 1 : 0);
  // Two runs that differ only in their number of calls: what the process spends on starting and
  // ending is in both and cancels in the difference. With 9,400 and 99,400 logged calls, 90,000 /
  // 10,000 gives 9.00 per guarded call.
  const int64_t few = SyscallsOfGuardedCalls(1000);
  const int64_t many = SyscallsOfGuardedCalls(11000);
  if (few < 0 || many < 0) {
    table.Row("3", "System calls of guarded calls", "-", "strace cannot run here", "-", "fixed per call", -1);
    return;
  }
  // The count per call must be the check's fixed number, nothing that grows.
  const double perCall = static_cast<double>(many - few) / 10000.0;
  // The limit of 9.01 lets the two runs differ by about 100 stray system calls over the 10,000
  // extra guarded calls before the row counts as missed.
  table.Row("3", "System calls of a whole process making N guarded calls (strace -f)",
            "N = 1,000: " + std::to_string(few), "N = 11,000: " + std::to_string(many),
            Format("%.2f per call", perCall), "the state check's 9 per call", perCall <= 9.01 ? 1 : 0);
}

void DiscoveryRows(const SummaryReporter& in, Table& table) {
  const double cold = in.MedianSeconds("discovery/cold_list_500");
  const double warm = in.MedianSeconds("discovery/warm_list_500");
  // Both medians are divisors below, and without them the extra scans further down are not started
  // either.
  if (cold <= 0 || warm <= 0) return;
  const double coldPeak = in.MedianCounter("discovery/cold_list_500", "peak_RSS_MiB");
  const double warmPeak = in.MedianCounter("discovery/warm_list_500", "peak_RSS_MiB");
  // Here the ratio is cold over warm, so larger is better and the target is a lower bound: 1,000
  // ms cold and 40 ms warm give 25x. The labels spell out 500 while the per-library times divide
  // by kDiscoveryLibraries, so the two must change together.
  table.Row("4", "`keelson-host list`, 500 plug-in libraries: warm (current cache) vs cold (no cache)",
            "cold: " + Ms(cold) + ", peak RSS " + Format("%.1f MiB", coldPeak),
            "warm: " + Ms(warm) + ", peak RSS " + Format("%.1f MiB", warmPeak),
            Times(cold / warm) + " faster (" + Format("%.0f us", cold / kDiscoveryLibraries * 1e6) + " vs " +
                Format("%.0f us", warm / kDiscoveryLibraries * 1e6) + " per library)",
            ">= 20x", cold / warm >= 20 ? 1 : 0);
  // Adds the cost of starting the host on nothing to that of looking at every library file once.
  // Cold divided by that sum is the best speed-up a warm scan could reach.
  const double empty = in.MedianSeconds("discovery/floor_empty_list");
  const double stat = in.MedianSeconds("discovery/floor_stat_500");
  if (empty > 0 && stat > 0)
    table.Row("4", "Floor of a warm scan: keelson-host over an empty folder, plus one folder read and stat of the 500",
              "cold: " + Ms(cold), Ms(empty) + " + " + Ms(stat) + " = " + Ms(empty + stat),
              Times(cold / (empty + stat)) + " faster at best; warm is " + Times(warm / (empty + stat)) + " the floor",
              "reference", -1);
  // These run further scans now, outside the timed benchmarks; the argument picks the warm scan
  // when true.
  const int64_t coldLoaded = LibrariesLoadedByScan(false);
  const int64_t warmLoaded = LibrariesLoadedByScan(true);
  const int64_t coldOpened = LibrariesOpenedByScan(false);
  const int64_t warmOpened = LibrariesOpenedByScan(true);
  const std::string opened = coldOpened < 0 ? std::string("strace cannot run here")
                                            : "opened (strace openat): cold " + std::to_string(coldOpened) + ", warm " +
                                                  std::to_string(warmOpened);
  // The cold scan must have loaded every library, which shows that the load trace sees loads at
  // all; only then does a warm count of 0 mean something. A warmOpened of -1 passes too, so
  // without strace the load trace alone decides.
  table.Row("4", "Plug-in libraries a scan maps", "cold: " + std::to_string(coldLoaded) + " loaded (load trace)",
            "warm: " + std::to_string(warmLoaded) + " loaded (load trace)", opened, "warm maps none",
            warmLoaded == 0 && coldLoaded == kDiscoveryLibraries && warmOpened <= 0 ? 1 : 0);

  const double inProcess = in.MedianSeconds("discovery/cold_list_500_in_process");
  if (inProcess > 0)
    table.Row("7", "Cold `keelson-host list` of 500 plug-in libraries probed in plug-in scanners",
              "probed in the host's process (`--in-process-scan`, journal included): " + Ms(inProcess),
              "scanners: " + Ms(cold), Times(cold / inProcess), "<= 1.5x", cold / inProcess <= 1.5 ? 1 : 0);
  const int64_t coldStarted = ProcessesStartedByScan(false);
  const int64_t warmStarted = ProcessesStartedByScan(true);
  // The cold count tells whether strace could run; it has no target of its own, and only the warm
  // count is judged.
  if (coldStarted >= 0)
    table.Row("7", "Processes and threads a scan starts (strace -f: fork, vfork, clone, clone3, execve)",
              "cold: " + std::to_string(coldStarted), "warm: " + std::to_string(warmStarted),
              warmStarted == 0 ? "a warm scan starts no scanner" : "a warm scan starts something", "warm: none",
              warmStarted == 0 ? 1 : 0);
  else
    table.Row("7", "Processes a warm scan starts", "-", "strace cannot run here", "-", "warm: none", -1);
}

void LookupRows(const SummaryReporter& in, Table& table) {
  for (const char* operation : {"CreateOpenConverterForExtension", "IsSupportedFileExtension"}) {
    const std::string prefix = std::string("lookup/") + operation + "/";
    const double t10 = in.MedianSeconds(prefix + "10");
    const double t100 = in.MedianSeconds(prefix + "100");
    const double t1000 = in.MedianSeconds(prefix + "1000");
    // Skips just this operation; the other one can still get its row.
    if (t10 <= 0 || t100 <= 0 || t1000 <= 0) continue;
    // Linear: the cost per added module does not rise with the count.
    const double slopeLow = (t100 - t10) / 90;
    const double slopeHigh = (t1000 - t100) / 900;
    table.Row("5", std::string("`") + operation + "` with 10 / 100 / 1000 kept modules",
              "10: " + Us(t10) + " (" + Ns(t10 / 10) + "/module)",
              "100: " + Us(t100) + " (" + Ns(t100 / 100) + "/module); 1000: " + Us(t1000) + " (" + Ns(t1000 / 1000) +
                  "/module)",
              "per added module: " + Ns(slopeLow) + " (10 to 100), " + Ns(slopeHigh) + " (100 to 1000)",
              "no faster than linear", slopeHigh <= slopeLow * 1.5 ? 1 : 0);
  }
}

void MemoryRows(const SummaryReporter& in, Table& table) {
  const std::string name = "memory/open_200MiB";
  // The _x counters arrive as finished ratios, so they are compared with the targets directly.
  const double open = in.MedianCounter(name, "open_peak_x");
  const double copy = in.MedianCounter(name, "copy_peak_x");
  // Also leaves out the 40 and 260 MiB rows below, even if those benchmarks ran.
  if (open <= 0 || copy <= 0) return;
  const std::string data =
      "data: 200 MiB (start RSS " + Format("%.1f MiB", in.MedianCounter(name, "start_RSS_MiB")) + ")";
  table.Row("6", "Peak RSS (VmHWM) of an open of 200 MiB, before `GetConvertedData`", data,
            Format("%.1f MiB", in.MedianCounter(name, "open_peak_MiB")), Times(open), "<= 3x", open <= 3 ? 1 : 0);
  table.Row("6", "... with `GetConvertedData` (the caller's copy included)", data,
            Format("%.1f MiB", in.MedianCounter(name, "copy_peak_MiB")), Times(copy), "<= 4x", copy <= 4 ? 1 : 0);

  // What the converted data holds on to for as long as the converter
  // lives: peak RSS and the address space reserved (commit charge on
  // Windows), at a size just past a power of two and at one well past it.
  for (const char* size : {"40", "260"}) {
    const std::string probe = std::string("memory/open_") + size + "MiB";
    const double reserved = in.MedianCounter(probe, "reserved_x");
    const double peak = in.MedianCounter(probe, "open_peak_x");
    if (reserved <= 0 || peak <= 0) continue;
    // Only the memory still held after the open is judged; peak RSS and the peak while growing are
    // shown for comparison.
    table.Row("6", std::string("Open of ") + size + " MiB: peak RSS; address space the converter holds after it",
              std::string("data: ") + size + " MiB",
              "peak RSS " + Format("%.1f MiB", in.MedianCounter(probe, "open_peak_MiB")) + " (" + Times(peak) +
                  "); held " + Format("%.1f MiB", in.MedianCounter(probe, "reserved_MiB")) + ", at most " +
                  Format("%.1f MiB", in.MedianCounter(probe, "reserved_peak_MiB")) + " while growing",
              Times(reserved), "held <= 2x", reserved <= 2 ? 1 : 0);
  }
}

void RuntimeRows(const SummaryReporter& in, Table& table) {
  const std::string name = "runtime/open_pair";
  const double runtime = in.MedianSeconds(name);
  const double interfaces = in.MedianCounter(name, "interfaces_ms") / 1e3;
  if (runtime <= 0 || interfaces <= 0) return;
  const double openGet =
      (in.MedianCounter(name, "OpenProject_ms") + in.MedianCounter(name, "GetConvertedData_ms")) / 1e3;
  const std::string size = Format("%.0f MiB", static_cast<double>(DataPathBytes()) / kMiB);
  // The verdict rests on this ratio of medians, not on the median of the pairs' ratios printed
  // beside it. The two can differ: pairs 10/10, 12/8 and 11/12 have medians 11 and 10, so 1.10x,
  // while their middle ratio is 1.00x.
  const double ratio = runtime / interfaces;
  table.Row("8",
            "Open of " + size +
                " through `refhost::Runtime::Open` (in-process scan, no cache, the bench plug-in's folder; the bytes "
                "in the result), in a fresh child process",
            "the same open through the module's interfaces in a fresh child (converter made, `OpenProject`, "
            "`GetConvertedData` into the caller's string, converter let go): " +
                Ms(interfaces) + " (`OpenProject` " + Ms(in.MedianCounter(name, "OpenProject_ms") / 1e3) +
                ", `GetConvertedData` " + Ms(in.MedianCounter(name, "GetConvertedData_ms") / 1e3) + ", letting go " +
                Ms(in.MedianCounter(name, "release_ms") / 1e3) + ")",
            Ms(runtime),
            Times(ratio) + " (median of the pairs' ratios " + Times(in.MedianCounter(name, "ratio_x")) +
                "; against `OpenProject` + `GetConvertedData` alone " + Times(runtime / openGet) + ")",
            "<= 1.1x", ratio <= 1.1 ? 1 : 0);
  table.Row("8", "... the runtime's start before it: `Runtime::Create` and `Scan` of the plug-in folder", "-",
            Ms(in.MedianCounter(name, "runtime_setup_ms") / 1e3), "-", "reported", -1);

  // The same open in a plug-in host process of its own, against the
  // in-process one of the same repetitions.
  const double isolated = in.MedianCounter(name, "isolated_ms") / 1e3;
  // The isolated open is optional; without its counter the in-process rows above still stand.
  if (isolated > 0) {
    const double isolatedRatio = isolated / runtime;
    table.Row("9",
              "Open of " + size +
                  " in 1 KiB pieces through `Runtime::Open`, isolated (the default: its own "
                  "plug-in host process, the bytes read back out of its memory)",
              "the in-process open above: " + Ms(runtime), Ms(isolated),
              Times(isolatedRatio) + " (median of the pairs' ratios " +
                  Times(in.MedianCounter(name, "isolated_ratio_x")) + ")",
              "<= 1.5x", isolatedRatio <= 1.5 ? 1 : 0);
  }
  const std::string small = "runtime/isolated_small_open";
  // Stays in milliseconds for the comparison with 10 and is divided only for printing. It is a
  // counter of its own, so it need not equal the difference of the two medians in the row.
  const double extra = in.MedianCounter(small, "extra_ms");
  // Tests the benchmark's time and not the extra cost, which may be zero or negative in a run that
  // did happen.
  if (in.MedianSeconds(small) > 0) {
    table.Row("9", "Open of 2 KiB (a ten-event EDL's size) isolated, the process started and ended for it",
              "the same open in process: " + Ms(in.MedianCounter(small, "in_process_ms") / 1e3),
              Ms(in.MedianCounter(small, "isolated_ms") / 1e3), "+" + Ms(extra / 1e3), "<= +10 ms",
              extra <= 10 ? 1 : 0);
  }
}

}  // namespace

bool WriteFigures(const SummaryReporter& inResults, std::ostream& out) {
  out << "\n## Figures (medians of the repetitions of this run)\n\n";
  out << "Machine: " << Machine() << "\n\n";
  // Must come after the heading and the machine line, because the constructor writes the table's
  // header at once.
  Table table(out);
  DataPathRows(inResults, table);
  GuardRows(inResults, table);
  DiscoveryRows(inResults, table);
  LookupRows(inResults, table);
  MemoryRows(inResults, table);
  RuntimeRows(inResults, table);
  out.flush();
  // Figures without a row cannot miss, so a run in which none of these benchmarks took part
  // returns true.
  return !table.Missed();
}

}  // namespace keelson_bench

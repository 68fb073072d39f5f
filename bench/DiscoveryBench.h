#pragma once

#include <cstdint>
#include <string>

namespace keelson_bench {

// discovery/*: keelson-host list over 500 converter plug-in libraries, with
// no cache and with a current one.
void RegisterDiscoveryBenchmarks(int inRepetitions);

constexpr int kDiscoveryLibraries = 500;

// The folder of the 500 copies of the bench plug-in, made on first use.
const std::string& DiscoveryFolder();
// The cache file the scans use.
std::string DiscoveryCacheFile();

// How many of the folder's libraries one scan loaded, as the plug-ins' own
// load trace tells it; -1 if the scan failed.
int64_t LibrariesLoadedByScan(bool inWarm);
// How many processes and threads one scan started (fork, vfork, clone,
// clone3, execve and execveat after the host's own start), as strace tells
// it; -1 if strace cannot run here.
int64_t ProcessesStartedByScan(bool inWarm);
// How many of the folder's libraries one scan opened, as strace tells it;
// -1 if strace cannot run here.
int64_t LibrariesOpenedByScan(bool inWarm);

}  // namespace keelson_bench

// The host's diagnostics made through the paths that make them for real:
// a plug-in that crashes while the host scans it, a contract the module
// checks, a block the memory library never handed out. Shared by the log
// tests and the child process they start.
#pragma once

#include <string>

#include "refhost/Log.h"

namespace logtest {

// "LEVEL\tTOPIC\tTEXT", the form the child process writes its messages in.
std::string Describe(const refhost::LogMessage& inMessage);

// Scans inFolder, which holds the crashing plug-in, in this process: the
// module reports the crash while the plug-in is asked what it can do.
// Returns the scan's error, empty when the scan ran.
std::string CrashInAScan(const std::string& inFolder);

// A binary value built from a source with no bytes: the module's check
// reports it.
void BreakAContract();

// A block the memory library never handed out, given back to it.
void DisposeOfAStrangeBlock();

// A scan through the application's runtime with a cache file that is no
// cache, in a folder of its own beside inFolder: the runtime warns of it.
// Returns why the runtime did not start, empty when it did.
std::string ScanWithABrokenCache(const std::string& inFolder);

}  // namespace logtest

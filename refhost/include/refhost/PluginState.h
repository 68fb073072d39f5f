// What a scan found for one file of a plug-in folder: one state from this
// table, and a reason in words. Every way the host reports a plug-in file
// (the listing, its JSON, an embedding application) uses these rows; a new
// kind of finding is a new row here, never a second way of reporting.
//
// Whether the cache answered for a file is a flag beside the state
// (fromCache): a converter known from the cache is listed as "(from cache)".
//
//   state             name               reason (examples)                          shown by
//   kConverter        "converter"        ""                                         list
//   kUnusable         "unusable"         "offers neither open nor save"             list
//   kCrashed          "crashed"          "crashed while asked what it can do (probe): list
//                                        access violation (SIGSEGV, 0xC0000005)"
//   kCannotLoad       "cannot load"      the loader's own message                   list
//   kScannerEnded     "ended its scanner" "aborted (SIGABRT)", "exited with status 3",
//                                        "killed by SIGKILL" (Windows: exit or
//                                        exception code)                            list
//   kTimedOut         "timed out"        "timed out after 10 s"                     list
//   kThrew            "threw"            "threw an exception in selector 0"         list
//   kEndedHost        "ended the host"   "the host ended while probing it"          list
//   kBadAnswer        "bad scanner answer" "the scanner answered for another ..."   list
//   kNotAConverter    "not a converter"  "no xProjectConverterEntry"                list --all
//   kNotALibrary      "not a library"    "no <suffix> suffix"                       list --all
//   kNoSuchFolder     "no such folder"   "no such folder" (a folder the application named)  list
#pragma once

#include <cstdint>

#include "HostAPI.h"

namespace refhost {

enum class PluginState : uint8_t {
  kConverter = 1,  // a converter module; its properties came from the plug-in or the cache
  kUnusable,       // a converter module that can neither open nor save
  kCrashed,        // faulted while it was asked what it can do; not asked again until its file changes
  kCannotLoad,     // the system's loader refused the file
  kNotAConverter,  // a library without the converter entry point
  kNotALibrary,    // a file in a plug-in folder without the platform's library suffix
  // Failures of a probe that the plug-in scanner or the probe journal saw;
  // like kCrashed, each is remembered until the file changes.
  kScannerEnded,  // the scanner process probing it ended (the reason says how)
  kTimedOut,      // its probe overran the time limit
  kThrew,         // a C++ exception left its code while it was probed
  kEndedHost,     // probed in the host's own process, it ended the host
  kBadAnswer,     // the scanner probing it answered with a malformed message
  // A plug-in folder the application named that does not exist: the other
  // folders are scanned all the same.
  kNoSuchFolder,
};

struct PluginStateInfo {
  PluginState state;
  const char* name;      // the state's word, as listings and JSON show it
  const char* meaning;   // one line for documentation and --help
  bool listedByDefault;  // true: a plain listing shows it; false: only a listing of everything
};

// True for the states of a plug-in that failed (and is listed as FAILED).
HOST_API bool IsPluginFailure(PluginState inState);

// The row of the table for inState; a value outside the table gives a row
// named "unknown", listed by default.
HOST_API const PluginStateInfo& DescribePluginState(PluginState inState);

// The whole table in declaration order, and its length.
HOST_API const PluginStateInfo* PluginStateTable(uint32_t& outCount);

}  // namespace refhost

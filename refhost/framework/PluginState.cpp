/*
 * Describes plug-in states from one constant table. DescribePluginState finds a row by the state's
 * numeric value, and PluginStateTable hands out the whole table with its row count.
 * IsPluginFailure does not use the table: it sorts the states with a switch of its own. The rows
 * have static storage, so callers may keep the references and pointers they get.
 */
#include "refhost/PluginState.h"

namespace refhost {
namespace {

// In declaration order; DescribePluginState indexes it by value - 1.
const PluginStateInfo kTable[] = {
    {PluginState::kConverter, "converter", "a converter plug-in", true},
    {PluginState::kUnusable, "unusable", "a converter plug-in that offers neither open nor save", true},
    {PluginState::kCrashed, "crashed", "faulted while asked what it can do; not loaded again until the file changes",
     true},
    {PluginState::kCannotLoad, "cannot load", "the system's loader refused the file; the reason is its message", true},
    {PluginState::kNotAConverter, "not a converter", "a library without xProjectConverterEntry", false},
    {PluginState::kNotALibrary, "not a library", "a file without the platform's library suffix", false},
    {PluginState::kScannerEnded, "ended its scanner",
     "the scanner process probing it ended (how: the reason); not probed again until the file changes", true},
    {PluginState::kTimedOut, "timed out", "its probe overran the time limit; not probed again until the file changes",
     true},
    {PluginState::kThrew, "threw", "an exception left its code while probed; not probed again until the file changes",
     true},
    {PluginState::kEndedHost, "ended the host",
     "probed in the host's own process, it ended the host; not loaded again until the file changes", true},
    {PluginState::kBadAnswer, "bad scanner answer",
     "the scanner probing it sent a malformed answer; not probed again until the file changes", true},
    {PluginState::kNoSuchFolder, "no such folder", "a plug-in folder named to the host that does not exist", true},
};
// Follows the table: with 12 rows, the values 1 to 12 can be found.
constexpr uint32_t kCount = sizeof kTable / sizeof kTable[0];

const PluginStateInfo kUnknown = {PluginState(0), "unknown", "a state this host does not know", true};

}  // namespace

// A new state counts as no failure until it is listed here. The flag at the end of a table row is
// a different matter: kUnusable has true there and is no failure here.
bool IsPluginFailure(PluginState inState) {
  switch (inState) {
    case PluginState::kCrashed:
    case PluginState::kCannotLoad:
    case PluginState::kScannerEnded:
    case PluginState::kTimedOut:
    case PluginState::kThrew:
    case PluginState::kEndedHost:
    case PluginState::kBadAnswer:
      return true;
    default:
      return false;
  }
}

const PluginStateInfo& DescribePluginState(PluginState inState) {
  // Value 0 wraps to 4294967295 and so fails the bounds test, as 13 does with index 12. Comparing
  // the state as well catches a row out of order, which then gives kUnknown instead of another
  // state's text.
  const uint32_t index = static_cast<uint32_t>(inState) - 1;
  if (index < kCount && kTable[index].state == inState) return kTable[index];
  return kUnknown;
}

const PluginStateInfo* PluginStateTable(uint32_t& outCount) {
  outCount = kCount;
  return kTable;
}

}  // namespace refhost

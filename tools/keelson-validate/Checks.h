// The validator's checks. Each runs in a child process of its own (see
// main.cpp), so a crash or a hang fails that check only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace keelsonvalidate {

struct CheckInput {
  std::string plugin;
  std::vector<std::string> samples;
  std::string hostSample;  // empty: the result of opening the first sample
  std::string workFolder;  // the check's own, empty folder
};

struct CheckResult {
  std::string check;
  std::string result = "pass";  // "pass", "warn", "fail", "skip"
  std::string reason;
  std::vector<std::string> notes;
  nlohmann::json data = nlohmann::json::object();
};

// The checks, in the order they run and are listed.
const std::vector<std::string>& CheckNames();
// What each check looks at, for the help text.
std::string CheckSummary(const std::string& inCheck);

// The file the hygiene check keeps in its work folder exactly while no call
// of the plug-in runs: a crash while it is there came from code the
// plug-in left running (a thread), not from a call.
extern const char* const kCallsReturnedMark;

// Runs one check in this process.
CheckResult RunCheck(const std::string& inCheck, const CheckInput& inInput);

}  // namespace keelsonvalidate

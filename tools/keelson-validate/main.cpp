// keelson-validate: checks a converter plug-in against the rules of the
// plug-in protocol before users meet the problems. Each check runs in a
// child process of its own with a time limit, so a plug-in that crashes or
// hangs fails that check and no other.
//
// Exit codes: 0 nothing failed; 1 a check failed; 2 usage or I/O error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Checks.h"
#include "ValidatorPlatform.h"
#include "refhost/FaultNames.h"

namespace {

namespace fs = std::filesystem;
using keelsonvalidate::CheckInput;
using keelsonvalidate::CheckResult;

// The same program plays two parts. As the parent, main checks that the given files can be read,
// makes one temporary folder and calls RunInChild for each selected check, then prints the
// collected results as a table or JSON. When the arguments name a child check, main goes straight
// to ChildMain, which runs that check and writes its result as a JSON object. RunInChild parses
// that object, or turns a crash, a hang or a missing answer into a failed result, so both ends
// must agree on the field names.
constexpr int kFormatVersion = 1;

enum ExitCode { kExitPassed = 0, kExitFailed = 1, kExitUsageOrIO = 2 };

// Text from a plug-in or a file name, safe to print on a terminal: control
// characters are shown as \xNN.
std::string Printable(const std::string& inText) {
  std::string text;
  // The loop variable must be unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
  // negative, pass the test below 0x20 and be escaped. As it stands, bytes from 0x80 up go through
  // unchanged, while an escape byte 0x1B becomes the four characters \x1B.
  for (unsigned char c : inText) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  return text;
}

// The first letter is lowered because the text follows a colon in a message: "No such file or
// directory" becomes "no such file or directory". The cast to unsigned char is needed since
// tolower is undefined for negative values other than EOF.
std::string Cause(int inErrno) {
  std::string text = std::strerror(inErrno);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Empty when the file can be read, else why not.
std::string Unreadable(const std::string& inPath) {
  std::error_code ec;
  const fs::file_status status = fs::status(fs::u8path(inPath), ec);
  if (ec) return Cause(ec.value());
  // Folders need a test of their own, because on some systems opening one for reading succeeds and
  // the stream test below would let it through.
  if (fs::is_directory(status)) return "is a folder";
  std::ifstream in(fs::u8path(inPath), std::ios::binary);
  if (!in) return Cause(errno != 0 ? errno : EACCES);
  return std::string();
}

// Turns the way a child ended into a reason, and the order of the tests matters. A child that
// never started has no other outcome to tell, and the timeout comes before the signal so that a
// hang is reported as a hang even if a signal was recorded too.
std::string ChildFailure(const keelsonvalidate::ChildOutcome& inOutcome, int inTimeoutSeconds) {
  if (!inOutcome.started) return inOutcome.startError;
  if (inOutcome.timedOut) return "hung: no answer within " + std::to_string(inTimeoutSeconds) + " s";
  if (inOutcome.signal != 0) {
    const char* name = refhost::SignalName(inOutcome.signal);
    std::string text = "crashed: ";
    text += name != nullptr ? name : "signal " + std::to_string(inOutcome.signal);
#if !defined(_WIN32)
    if (const char* words = strsignal(inOutcome.signal)) text += std::string(" (") + words + ")";
#endif
    return text;
  }
  if (inOutcome.faultCode != 0) return "crashed: " + refhost::DescribeFault(inOutcome.faultCode);
  // Everything left over ends here, including a child that exited with code 0 but whose result was
  // not a JSON object.
  return "the check's process ended with exit code " + std::to_string(inOutcome.exitCode) +
         " before it gave a result (the plug-in exited, aborted or corrupted memory)";
}

// Runs one check in a child process and reads back what it found.
CheckResult RunInChild(const std::string& inCheck, const CheckInput& inInput, const std::string& inRoot,
                       int inTimeoutSeconds, int inRun) {
  CheckResult result;
  result.check = inCheck;
  // The run number keeps repeated runs of a check apart: the two runs of info work in info-1 and
  // info-2, so the second does not meet files the first left in its work folder.
  const std::string work = inRoot + "/" + inCheck + "-" + std::to_string(inRun);
  std::error_code ec;
  fs::create_directories(fs::u8path(work), ec);
  // The plug-in path stands before the first --sample because an option bound to a vector can go
  // on taking the plain arguments that follow it.
  std::vector<std::string> arguments = {"--child", inCheck, "--work", work, inInput.plugin};
  for (const std::string& sample : inInput.samples) {
    arguments.push_back("--sample");
    arguments.push_back(sample);
  }
  if (!inInput.hostSample.empty()) {
    arguments.push_back("--host-sample");
    arguments.push_back(inInput.hostSample);
  }
  // Seconds become milliseconds here. The largest limit the option accepts, 3600, gives 3600000,
  // which fits an int.
  const keelsonvalidate::ChildOutcome outcome = keelsonvalidate::RunChild(arguments, inTimeoutSeconds * 1000);
  // With exceptions turned off, empty or broken text yields a discarded value instead of a throw.
  // That value is not an object, so the next test catches it.
  const nlohmann::json parsed = nlohmann::json::parse(outcome.result, nullptr, false);
  if (outcome.timedOut || !outcome.exited || outcome.exitCode != 0 || !parsed.is_object()) {
    result.result = "fail";
    result.reason = ChildFailure(outcome, inTimeoutSeconds);
    // No call of the plug-in ran: what ended the process was code it left
    // running, a thread.
    if (!outcome.timedOut && !outcome.exited &&
        fs::exists(fs::u8path(work + "/" + keelsonvalidate::kCallsReturnedMark), ec))
      result.reason =
          "a thread the plug-in left running ended the process after its calls had returned: " + result.reason;
    return result;
  }
  // A result object that carries no verdict counts as a failure, never as a pass.
  result.result = parsed.value("result", "fail");
  result.reason = parsed.value("reason", "");
  result.notes = parsed.value("notes", std::vector<std::string>());
  if (parsed.contains("data")) result.data = parsed["data"];
  return result;
}

int ChildMain(const std::string& inCheck, const std::string& inResultChannel, const CheckInput& inInput) {
  // This comes before the check so that whatever the plug-in prints to stdout goes to stderr
  // instead, as stdout is where the parent prints its table or JSON.
  keelsonvalidate::RedirectStdoutToStderr();
  const CheckResult result = keelsonvalidate::RunCheck(inCheck, inInput);
  const nlohmann::json json = {
      {"result", result.result}, {"reason", result.reason}, {"notes", result.notes}, {"data", result.data}};
  // The replace handler substitutes bytes that are not valid UTF-8, where dump would otherwise
  // throw and lose the result. A failed write exits with 3, which RunInChild reports as a failed
  // check, like any code other than 0.
  return keelsonvalidate::WriteResult(inResultChannel,
                                      json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
             ? 0
             : 3;
}

void PrintTable(const std::string& inPlugin, const std::vector<CheckResult>& inResults) {
  std::printf("keelson-validate %s\n", Printable(inPlugin).c_str());
  std::printf("%-10s %-6s %s\n", "check", "result", "reason");
  for (const CheckResult& result : inResults) {
    std::printf("%-10s %-6s %s\n", result.check.c_str(), result.result.c_str(), Printable(result.reason).c_str());
    // Notes are shown only for failures and warnings; the JSON output carries them for every
    // check. The blank field of 17 is the two columns and the space between them, 10 + 1 + 6, so
    // notes line up under the reason.
    if (result.result == "fail" || result.result == "warn")
      for (const std::string& note : result.notes) std::printf("%-17s %s\n", "", Printable(note).c_str());
  }
  // The verdict the exit code gives, in words: warnings do not fail.
  size_t failed = 0, warned = 0;
  for (const CheckResult& result : inResults) {
    failed += result.result == "fail";
    warned += result.result == "warn";
  }
  const std::string warnings = std::to_string(warned) + (warned == 1 ? " warning" : " warnings");
  if (failed > 0)
    std::printf("FAILED: %zu check%s failed, %s\n", failed, failed == 1 ? "" : "s", warnings.c_str());
  else
    std::printf("passed, %s\n", warnings.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = keelsonvalidate::Arguments(argc, argv);
  CLI::App app{
      "keelson-validate: checks a converter plug-in against the rules of the plug-in protocol. Each check runs in a "
      "child process with a time limit, so a crash or a hang fails that check only.",
      "keelson-validate"};
  std::string footer = "\nChecks:\n";
  // Pads each name to 11 characters, so "info" gets 7 spaces. The subtraction is unsigned, so a
  // check name must not be longer than 11 characters.
  for (const std::string& name : keelsonvalidate::CheckNames())
    footer += "  " + name + std::string(11 - name.size(), ' ') + keelsonvalidate::CheckSummary(name) + "\n";
  footer +=
      "\nExit codes:\n  0  no check failed (skips and warnings allowed)\n  1  a check failed\n"
      "  2  usage error, or a file cannot be read\n";
  app.footer(footer);
  // Paths begin with '/' on POSIX and may do so on Windows too: never an
  // option there.
  app.allow_windows_style_options(false);
  app.get_formatter()->label("TEXT", "FILE");

  CheckInput input;
  bool json = false;
  int timeoutSeconds = 30;
  std::vector<std::string> only;
  std::string childCheck, childResult;
  app.add_option("PLUGIN-FILE", input.plugin, "The plug-in library to check")->required()->type_name("FILE");
  app.add_option("--sample", input.samples, "A foreign project file the plug-in opens (repeatable)")->type_name("FILE");
  app.add_option("--host-sample", input.hostSample,
                 "A host project for the save check (default: the result of opening the first sample)")
      ->type_name("FILE");
  app.add_flag("--json", json, "Print one JSON object instead of the table");
  app.add_option("--timeout", timeoutSeconds, "Time limit of each check in seconds (default 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 3600));
  app.add_option("--check", only, "Run only this check (repeatable)")
      ->type_name("NAME")
      ->check(CLI::IsMember(keelsonvalidate::CheckNames()));
  // How the validator runs a check in its child process.
  app.add_option("--child", childCheck)->group("");
  app.add_option("--result-channel", childResult)->group("");
  app.add_option("--work", input.workFolder)->group("");

  try {
    // This overload of parse takes its arguments last first, since it works from the back of the
    // vector.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so its handler must stand first; otherwise a request
    // for help would be reported as a usage error.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "keelson-validate: %s (see --help)\n", e.what());
    return kExitUsageOrIO;
  }
  // A child leaves before the file tests and the folder setup below, which the parent has already
  // done for it.
  if (!childCheck.empty()) return ChildMain(childCheck, childResult, input);

  // An unreadable file is caught before any check starts, so it ends in the usage or I/O code and
  // is not counted against the plug-in.
  if (const std::string why = Unreadable(input.plugin); !why.empty()) {
    std::fprintf(stderr, "keelson-validate: cannot read %s: %s\n", Printable(input.plugin).c_str(), why.c_str());
    return kExitUsageOrIO;
  }
  std::vector<std::string> files = input.samples;
  if (!input.hostSample.empty()) files.push_back(input.hostSample);
  for (const std::string& file : files) {
    if (const std::string why = Unreadable(file); !why.empty()) {
      std::fprintf(stderr, "keelson-validate: cannot read %s: %s\n", Printable(file).c_str(), why.c_str());
      return kExitUsageOrIO;
    }
  }
  // Children run in their own folders; they get absolute paths.
  std::error_code ec;
  input.plugin = fs::absolute(fs::u8path(input.plugin), ec).u8string();
  for (std::string& sample : input.samples) sample = fs::absolute(fs::u8path(sample), ec).u8string();
  if (!input.hostSample.empty()) input.hostSample = fs::absolute(fs::u8path(input.hostSample), ec).u8string();

  const std::string root = keelsonvalidate::MakeTemporaryFolder();
  if (root.empty()) {
    std::fprintf(stderr, "keelson-validate: cannot make a temporary folder\n");
    return kExitUsageOrIO;
  }
  std::vector<CheckResult> results;
  // Walking the full list rather than the user's keeps the order fixed and runs a check once even
  // if --check names it twice. Unknown names were already refused by the parser.
  for (const std::string& check : keelsonvalidate::CheckNames()) {
    if (!only.empty() && std::find(only.begin(), only.end(), check) == only.end()) continue;
    CheckResult result = RunInChild(check, input, root, timeoutSeconds, 1);
    // A failure of the first load stands as it is, without a second run.
    if (check == "info" && result.result != "fail") {
      // A second load in a second process must give the same answer.
      const CheckResult again = RunInChild(check, input, root, timeoutSeconds, 2);
      if (again.result == "fail") {
        // The whole result is replaced, so the notes belong to the load that failed.
        result = again;
        result.reason = "the second load: " + again.reason;
      } else if (again.data.value("answer", "") != result.data.value("answer", "")) {
        result.result = "fail";
        result.reason = "answers selector 0 differently after a second load";
      }
    }
    results.push_back(std::move(result));
  }
  // Runs after the last child, since all work folders lie under root. Passing ec keeps a failed
  // removal from throwing, so it cannot cost the user the results.
  fs::remove_all(fs::u8path(root), ec);

  size_t failed = 0;
  // The comparison adds 1 for a failure and 0 otherwise, so warnings and skips leave the exit code
  // at 0.
  for (const CheckResult& result : results) failed += result.result == "fail";
  if (json) {
    // The path goes in without Printable because JSON escapes control characters itself.
    nlohmann::json out = {{"format", kFormatVersion}, {"plugin", input.plugin}, {"checks", nlohmann::json::array()}};
    for (const CheckResult& result : results) {
      out["checks"].push_back(
          {{"check", result.check}, {"result", result.result}, {"reason", result.reason}, {"notes", result.notes}});
    }
    out["passed"] = failed == 0;
    std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    PrintTable(input.plugin, results);
  }
  return failed == 0 ? kExitPassed : kExitFailed;
}

// The log handler: what the host and the module report reaches the
// application's handler with its level and topic, and nothing else reaches
// standard error; without a handler the lines are the ones printed before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HostTestFolder.h"
#include "LogSources.h"
#include "refhost/Log.h"
#include "refhost/TestHooks.h"
#include "velmar/debug/Diagnostic.h"

namespace {

namespace fs = std::filesystem;
using refhost::LogLevel;
using refhost::LogMessage;
using refhost::LogTopic;

class LogHandler : public HostTestFolder {
 protected:
  LogHandler() : HostTestFolder("keelson-log-") {}
  void SetUp() override {
    HostTestFolder::SetUp();
    mCrasher = mRoot / "plugins" / (std::string("crasher") + kLibrarySuffix);
    fs::copy_file(fs::u8path(CRASH_PLUGIN_PATH), mCrasher);
  }
  void TearDown() override {
    refhost::SetLogHandler({});  // the default back, passed or not
    HostTestFolder::TearDown();
  }

  std::string Plugins() const { return (mRoot / "plugins").u8string(); }

  fs::path mCrasher;
};

struct ReportCase {
  const char* name;
  std::function<void(const std::string& inPlugins)> make;
  LogLevel level;
  LogTopic topic;
  std::string textStart;
  std::string textEnd;  // after whatever the case cannot know (a line, an address)
  bool namesThePlugin;
};

std::vector<ReportCase> ReportCases(const std::string& inCrasher) {
  return {
      {"a plug-in that crashes while scanned",
       [](const std::string& inPlugins) { EXPECT_EQ(logtest::CrashInAScan(inPlugins), ""); }, LogLevel::kError,
       LogTopic::kCrashReport, "crash report: ProjectConverter plug-in in " + inCrasher + " crashed", "", true},
      {"a broken contract", [](const std::string&) { logtest::BreakAContract(); }, LogLevel::kError,
       LogTopic::kContract,
       "contract violation: (inData == NULL) || (inSize > 0) (ML::BinaryData::BinaryData, Src/BinaryData.cpp:", ")",
       false},
      {"a block the memory library never handed out", [](const std::string&) { logtest::DisposeOfAStrangeBlock(); },
       LogLevel::kWarning, LogTopic::kPluginError,
       "refhost: CvDisposePtr: ", " is not a live memory-library block (plug-in error)", false},
      {"the module's diagnostic line",
       [](const std::string&) { velmar::debug::WriteDiagnosticLine("Keelson: cannot guard plug-in calls: a test"); },
       LogLevel::kError, LogTopic::kModule, "Keelson: cannot guard plug-in calls: a test", "", false},
  };
}

bool StartsAndEnds(const std::string& inText, const std::string& inStart, const std::string& inEnd) {
  return inText.size() >= inStart.size() + inEnd.size() && inText.compare(0, inStart.size(), inStart) == 0 &&
         inText.compare(inText.size() - inEnd.size(), inEnd.size(), inEnd) == 0;
}

// Each report reaches the handler once, as the case says, and nothing is
// printed; with the default back, the same path prints exactly that text.
TEST_F(LogHandler, EachReportReachesTheHandlerAndWithoutOneIsPrintedAsItsText) {
  for (const ReportCase& c : ReportCases(mCrasher.u8string())) {
    SCOPED_TRACE(c.name);
    std::vector<LogMessage> got;
    refhost::SetLogHandler([&got](const LogMessage& inMessage) { got.push_back(inMessage); });
    ::testing::internal::CaptureStderr();
    c.make(Plugins());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    refhost::SetLogHandler({});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, c.level);
    EXPECT_EQ(got[0].topic, c.topic);
    EXPECT_TRUE(StartsAndEnds(got[0].text, c.textStart, c.textEnd)) << got[0].text;
    EXPECT_EQ(got[0].plugin, c.namesThePlugin ? mCrasher.u8string() : "");

    ::testing::internal::CaptureStderr();
    c.make(Plugins());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The address of a strange block differs between the runs.
    if (c.topic == LogTopic::kPluginError) {
      EXPECT_TRUE(StartsAndEnds(printed, c.textStart, c.textEnd + "\n")) << printed;
    } else {
      EXPECT_EQ(printed, got[0].text + "\n");
    }
  }
  // The crash and the contract were also recorded as before.
  EXPECT_EQ(refhost::ContractReports().size(), 2u);
}

TEST_F(LogHandler, ReplacingReturnsTheHandlerReplacedAndEmptyPutsTheDefaultBack) {
  std::vector<std::string> got;
  auto named = [&got](const std::string& inName) {
    return [&got, inName](const LogMessage& inMessage) { got.push_back(inName + ": " + inMessage.text); };
  };
  EXPECT_FALSE(refhost::SetLogHandler(named("first")));
  refhost::LogHandler first = refhost::SetLogHandler(named("second"));
  ASSERT_TRUE(first);
  refhost::Log(LogMessage{LogLevel::kInfo, LogTopic::kScan, "one", ""});
  first(LogMessage{LogLevel::kInfo, LogTopic::kScan, "by hand", ""});
  EXPECT_TRUE(refhost::SetLogHandler({}));

  ::testing::internal::CaptureStderr();
  refhost::Log(LogMessage{LogLevel::kInfo, LogTopic::kScan, "two", ""});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "two\n");
  EXPECT_EQ(got, (std::vector<std::string>{"second: one", "first: by hand"}));
}

// Many threads report while another keeps replacing the handler: no two
// calls overlap, none is lost, and a handler is never called once
// SetLogHandler has returned it (the application may then destroy what it
// refers to).
TEST_F(LogHandler, CallsAreSerialisedWhileTheHandlerIsReplaced) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> calls{0};
  std::atomic<int> afterReplaced{0};
  auto handler = [&](std::shared_ptr<std::atomic<bool>> inReplaced) {
    return [&, inReplaced](const LogMessage&) {
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      if (inReplaced->load()) afterReplaced.fetch_add(1);
      std::this_thread::yield();
      calls.fetch_add(1);
      inside.fetch_sub(1);
    };
  };
  auto replaced = std::make_shared<std::atomic<bool>>(false);
  refhost::SetLogHandler(handler(replaced));
  constexpr int kThreads = 6, kEach = 300;
  std::atomic<bool> done{false};
  std::thread replacer([&] {
    while (!done.load()) {
      auto next = std::make_shared<std::atomic<bool>>(false);
      refhost::LogHandler old = refhost::SetLogHandler(handler(next));
      replaced->store(true);
      replaced = next;
    }
  });
  std::vector<std::thread> reporters;
  for (int t = 0; t < kThreads; ++t) {
    reporters.emplace_back([] {
      for (int i = 0; i < kEach; ++i) refhost::Log(LogMessage{LogLevel::kInfo, LogTopic::kScan, "x", ""});
    });
  }
  for (std::thread& t : reporters) t.join();
  done.store(true);
  replacer.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(afterReplaced.load(), 0);
  EXPECT_EQ(calls.load(), kThreads * kEach);
}

// A handler that reports itself, or throws, neither hangs nor loses the
// message: it goes to standard error.
TEST_F(LogHandler, WhatTheHandlerCannotTakeGoesToStandardError) {
  const struct {
    const char* name;
    refhost::LogHandler handler;
    std::string printed;
  } cases[] = {
      {"a handler that reports",
       [](const LogMessage& inMessage) {
         if (inMessage.text == "outer") velmar::debug::WriteDiagnosticLine("inner");
       },
       "inner\n"},
      {"a handler that throws", [](const LogMessage&) { throw std::runtime_error("no"); }, "outer\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refhost::SetLogHandler(c.handler);
    ::testing::internal::CaptureStderr();
    refhost::Log(LogMessage{LogLevel::kWarning, LogTopic::kCache, "outer", ""});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
  }
}

std::string ReadAll(const fs::path& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// In a process of its own, so its whole standard error is seen, static
// destruction at its end included.
TEST_F(LogHandler, WithAHandlerSetAProcessWritesNothingToStandardError) {
  const fs::path messages = mRoot / "messages.txt";
  const fs::path errors = mRoot / "stderr.txt";
  std::string command = std::string("\"") + LOG_QUIET_CHILD_PATH + "\" \"" + Plugins() + "\" \"" + messages.u8string() +
                        "\" 2>\"" + errors.u8string() + "\"";
#if defined(_WIN32)
  // cmd /c drops the outer pair of quotes of a command that holds several.
  command = "\"" + command + "\"";
#endif
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(ReadAll(errors), "");

  std::vector<std::string> lines;
  std::istringstream in(ReadAll(messages));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << ReadAll(messages);
  EXPECT_EQ(lines[0],
            "error\tcrash-report\tcrash report: ProjectConverter plug-in in " + mCrasher.u8string() + " crashed");
  EXPECT_TRUE(StartsAndEnds(lines[1], "error\tcontract\tcontract violation: ", ")")) << lines[1];
  EXPECT_TRUE(StartsAndEnds(lines[2], "warning\tplugin-error\trefhost: CvDisposePtr: ", "(plug-in error)")) << lines[2];
  EXPECT_EQ(lines[3].rfind("warning\tcache\tignoring plug-in cache ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "error\tmodule\tKeelson: written at exit");
}

}  // namespace

// keelson-host runs each conversion in a process of its own: a converter
// that ends, breaks or changes that process fails alone or leaves no trace,
// and Ctrl-C cancels a conversion with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostFolderTest.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)
unsigned LinkMode(const std::string& inPath) {
  struct stat st {};
  ::lstat(inPath.c_str(), &st);
  return st.st_mode & 07777;
}
#endif

class Isolation : public HostFolderTest {
 protected:
  Isolation() : HostFolderTest("keelson-isolation-") {}

  // A converter of *.EXT that misbehaves so, with its own configuration.
  void AddMisbehaving(const std::string& inMisbehave, const std::string& inExtension) {
    AddPlugin(CONFIG_PLUGIN_PATH, Lib(inExtension));
    WriteFile(mPlugins + "/" + Lib(inExtension) + ".conf",
              "name=" + inMisbehave + "\nextensions=*." + inExtension + "\nmisbehave=" + inMisbehave + "\n");
  }
  std::vector<std::string> Listing(const std::string& inFolder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(inFolder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Each fails with exit 1 and the reason; a save leaves its destination as
// it was and an open writes no output.
TEST_F(Isolation, AConverterThatEndsItsProcessFailsWithTheReasonAndHarmsNothing) {
  struct Row {
    const char* misbehave;
    // After "the plug-in ended its process during open: ", any of these;
    // none: the time limit. The sanitizer build's own fault handler ends a
    // faulting process with status 1.
    std::vector<std::string> hows;
    bool whole;  // false: a fault whose words vary with the runtime (any failure named will do)
  };
  const std::vector<Row> rows = {
    {"exit0", {"exited with status 0"}, true},
    {"quick-exit0", {"exited with status 0"}, true},
#if defined(_WIN32)
    {"abort", {"exited with status 3"}, true},
    {"thread-fault", {"ended with exception 0xC0000005"}, true},
    {"fiber-fault", {}, false},
    {"msvc-throw", {}, false},
#else
    {"abort", {"aborted (SIGABRT)"}, true},
    {"thread-fault", {"killed by SIGSEGV", "exited with status 1"}, true},
#endif
    {"hang", {}, true},
  };
  for (size_t i = 0; i < rows.size(); ++i) AddMisbehaving(rows[i].misbehave, "bad" + std::to_string(i));
  const std::string project = mRoot + "/project.txt";
  WriteFile(project, "new project");
  const std::string out = mRoot + "/out";
  fs::create_directories(out);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.misbehave);
    const std::string extension = "bad" + std::to_string(i);
    const std::string input = mRoot + "/in." + extension;
    WriteFile(input, "CFGP\nx\n");
    for (const char* what : {"open", "save"}) {
      SCOPED_TRACE(what);
      const bool save = std::string(what) == "save";
      const std::string destination = out + "/kept." + extension;
      if (save) WriteFile(destination, "old bytes");
      // A limit only where the plug-in hangs: a sanitizer build's report
      // of a fault may take longer than a second to print.
      const std::string limit = row.hows.empty() ? "1" : "600";
      const HostRun run = save ? Host({"save", "--time-limit", limit, project, destination})
                               : Host({"open", "--time-limit", limit, input, "-o", destination});
      EXPECT_EQ(run.exitCode, 1) << run.err;
      if (row.whole) {
        std::vector<std::string> expected;
        for (const std::string& how : row.hows)
          expected.push_back(std::string("keelson-host: the plug-in ended its process during ") + what + ": " + how +
                             "\n");
        if (row.hows.empty()) expected.push_back(std::string("keelson-host: the ") + what + " timed out after 1 s\n");
        const std::string err = run.ErrLines();
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&err](const std::string& e) {
          return err.find(e) != std::string::npos;
        })) << err;
      } else {
        // Ended its process, crashed under the guard, or (Wine, which may
        // wait on its debugger for an unhandled exception) ran out of time:
        // each named, the host unharmed.
        const std::string err = run.ErrLines();
        EXPECT_TRUE(err.find("keelson-host: the plug-in ") != std::string::npos ||
                    err.find(std::string("keelson-host: the ") + what + " timed out") != std::string::npos)
            << err;
      }
      EXPECT_TRUE(run.out.empty());
      if (save) {
        EXPECT_EQ(ReadFile(destination), "old bytes");
        EXPECT_EQ(Listing(out), std::vector<std::string>{"kept." + extension});
        fs::remove(destination);
      } else {
        EXPECT_TRUE(Listing(out).empty());
      }
    }
  }
}

// In the default mode no plug-in code runs in keelson-host: the scan probes
// in scanners and remembers, each conversion loads the library in its own
// process, once.
TEST_F(Isolation, NoPluginLibraryIsLoadedIntoTheHostToConvert) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  const std::string input = mRoot + "/in.envp";
  WriteFile(input, "project bytes");
  ASSERT_EQ(Host({"list"}).exitCode, 0);  // probed once, remembered
  ASSERT_EQ(LoadCount(), 1u);
  const HostRun opened = Host({"open", input, "-o", mRoot + "/out.otio"});
  ASSERT_EQ(opened.exitCode, 0) << opened.err;
  EXPECT_EQ(LoadCount(), 2u) << "loaded once, in the conversion's own process";
  const HostRun saved = Host({"save", input, mRoot + "/out.envp"});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(LoadCount(), 3u);
}

// What a converter changes in its process after its work stays there: the
// output is exactly where and as the user asked.
TEST_F(Isolation, WhatAConverterChangesInItsProcessNeverReachesTheOutput) {
  const std::vector<std::string> misbehaviours = {
    "chdir",
    "stdout",
    "locale",
    "detach-hang",
#if !defined(_WIN32)
    "umask0",
    "fsize-limit",
    "alarm"
#endif
  };
  for (size_t i = 0; i < misbehaviours.size(); ++i) AddMisbehaving(misbehaviours[i], "chg" + std::to_string(i));
  // A library whose unload code hangs (DLL_PROCESS_DETACH on Windows, which
  // the mark makes it do); elsewhere the mark changes nothing.
  WriteFile(mPlugins + "/" + Lib("chg3") + ".detach-hang", "");
  const std::string work = mRoot + "/work";
  fs::create_directories(work);
  const std::string payload(5000, 'p');
#if !defined(_WIN32)
  const mode_t mask = ::umask(022);
  ::umask(mask);
#endif
  for (size_t i = 0; i < misbehaviours.size(); ++i) {
    SCOPED_TRACE(misbehaviours[i]);
    const std::string extension = "chg" + std::to_string(i);
    const std::string input = mRoot + "/in." + extension;
    WriteFile(input, "CFGP\n" + payload);
    // To a file given relative to the working folder, and to standard output.
    const HostRun toFile = Host({"open", input, "-o", work + "/cut.otio"});
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(ReadFile(work + "/cut.otio"), payload);
#if !defined(_WIN32)
    EXPECT_EQ(LinkMode(work + "/cut.otio"), 0666u & ~mask);
#endif
    EXPECT_FALSE(FileExists(mPlugins + "/cut.otio"));
    const HostRun toStdout = Host({"open", input});
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, payload);
    const std::string project = mRoot + "/project.txt";
    WriteFile(project, "host project");
    const HostRun saved = Host({"save", project, work + "/saved." + extension});
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(ReadFile(work + "/saved." + extension), "CFGP\nhost project");
    fs::remove(work + "/cut.otio");
  }
}

// The progress line: on standard error with --progress once the conversion
// has run a second, never with --no-progress, and by default not when
// standard error is no terminal (as here).
TEST_F(Isolation, ProgressShowsOnStandardErrorOnlyWhenAsked) {
  AddPlugin(CONFIG_PLUGIN_PATH, Lib("slow"));
  WriteFile(mPlugins + "/" + Lib("slow") + ".conf", "name=Slow\nextensions=*.slow\npace=100\n");
  const std::string input = mRoot + "/in.slow";
  WriteFile(input, "CFGP\n" + std::string(16 * 1024, 's'));  // 16 pieces, 1.6 s
  const HostRun shown = Host({"open", "--progress", input, "-o", mRoot + "/a.otio"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.err.find("\ropening: "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" KiB received"), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K") << "the line is cleared at the end";
  for (const char* quiet : {"--no-progress", "--silent"}) {
    const HostRun hidden = Host({"open", quiet, input, "-o", mRoot + "/b.otio"});
    ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
    EXPECT_EQ(hidden.err, "") << quiet;
  }
}

#if !defined(_WIN32)
// keelson-host started, not waited for, so a test can interrupt it.
class Running {
 public:
  Running(const std::vector<std::string>& inArguments, const std::string& inErrFile) {
    std::vector<std::string> words{KEELSON_HOST_PATH};
    words.insert(words.end(), inArguments.begin(), inArguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, inErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(0, posix_spawn(&mPid, KEELSON_HOST_PATH, &actions, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
  }
  int Interrupt() {
    kill(mPid, SIGINT);
    int status = 0;
    waitpid(mPid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t mPid = -1;
};

bool AppearsSoon(const std::string& inPath) {
  for (int i = 0; i < 2000; ++i) {
    if (FileExists(inPath)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ctrl-C during a slow open or save: exit 130 and "cancelled", nothing
// written, no temporary file left, a save's old file back; in-process too.
TEST_F(Isolation, InterruptDuringASlowOpenOrSaveWritesNothing) {
  const std::string gate = mRoot + "/gate";  // never made: the open waits
  AddPlugin(CONFIG_PLUGIN_PATH, Lib("waits"));
  WriteFile(mPlugins + "/" + Lib("waits") + ".conf", "name=Waits\nextensions=*.wait\nwait-for=" + gate + "\n");
  AddPlugin(CONFIG_PLUGIN_PATH, Lib("slow"));
  WriteFile(mPlugins + "/" + Lib("slow") + ".conf", "name=Slow\nextensions=*.slow\npace=100\n");
  const std::string input = mRoot + "/in.wait";
  WriteFile(input, "CFGP\nx\n");
  const std::string project = mRoot + "/project.txt";
  WriteFile(project, std::string(100 * 1024, 'p'));
  const std::string out = mRoot + "/out";
  fs::create_directories(out);
  const std::string err = mRoot + "/err";
  for (const char* mode : {"--no-cache", "--in-process"}) {
    SCOPED_TRACE(mode);
    {
      Running host({"--plugins", mPlugins, mode, "open", input, "-o", out + "/cut.otio"}, err);
      ASSERT_TRUE(AppearsSoon(gate + ".started"));
      EXPECT_EQ(host.Interrupt(), 130);
      EXPECT_EQ(ReadFile(err), "keelson-host: cancelled\n");
      EXPECT_TRUE(Listing(out).empty());
      fs::remove(gate + ".started");
    }
    {
      const std::string destination = out + "/kept.slow";
      WriteFile(destination, "old bytes");
      Running host({"--plugins", mPlugins, mode, "save", project, destination}, err);
      // The plug-in is writing its new file (the old one is aside).
      for (int i = 0; i < 2000 && ReadFile(destination).rfind("CFGP", 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(ReadFile(destination).rfind("CFGP", 0), 0u);
      EXPECT_EQ(host.Interrupt(), 130);
      EXPECT_EQ(ReadFile(err), "keelson-host: cancelled\n");
      EXPECT_EQ(ReadFile(destination), "old bytes");
      EXPECT_EQ(Listing(out), std::vector<std::string>{"kept.slow"});
      fs::remove(destination);
    }
  }
}
#endif

}  // namespace

// The application API: one runtime per process, rescans, converters as
// values and the choice between them, results of every kind, saving from
// bytes, and the log handler's share of the scan.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HostTestFolder.h"
#include "ScopedEnvironment.h"
#include "refhost/Host.h"
#include "refhost/Runtime.h"
#include "refhost/TestHooks.h"

namespace {

namespace fs = std::filesystem;
using refhost::Direction;
using refhost::ResultKind;

// The process allows one runtime at a time, and mRuntime holds it; a test that starts another has
// to reset mRuntime first. A test fills the plug-in folder with AddPlugin, calls Start and then
// Scan, and works on the runtime it got.
class Runtime : public HostTestFolder {
 protected:
  Runtime() : HostTestFolder("keelson-app-") {}
  void TearDown() override {
    // The runtime goes before the base class tears down, so that nothing of it is still at work on
    // the test's folder by then.
    mRuntime.reset();
    HostTestFolder::TearDown();
  }

  // A copy of a built plug-in in the plug-in folder; for the config plug-in
  // with its configuration beside it.
  fs::path AddPlugin(const char* inBuilt, const std::string& inStem, const std::string& inConfig = std::string()) {
    const fs::path path = mRoot / "plugins" / (inStem + kLibrarySuffix);
    fs::copy_file(fs::u8path(inBuilt), path, fs::copy_options::overwrite_existing);
    // The configuration's name is the library's whole file name, suffix included, with .conf
    // added. An empty inConfig writes no such file.
    if (!inConfig.empty()) Write(path.string() + ".conf", inConfig);
    return path;
  }
  static void Write(const fs::path& inPath, const std::string& inBytes) {
    std::ofstream out(inPath, std::ios::binary);
    out << inBytes;
  }
  static std::string Read(const fs::path& inPath) {
    // A file that cannot be opened gives an empty string, so a missing file and an empty one look
    // the same to the caller.
    std::ifstream in(inPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // No cache, so that a scan does not answer from an earlier test's results, and probing inside
  // the test process. A test whose plug-in crashes when probed, or changes between scans, turns
  // inProcessScan off. The conversion mode keeps its default, which one test below asserts to be
  // isolated.
  refhost::RuntimeOptions Options() const {
    refhost::RuntimeOptions options;
    options.pluginFolders = {mRoot / "plugins"};
    options.cache = refhost::RuntimeOptions::Cache::kNone;
    options.inProcessScan = true;
    return options;
  }
  // mRuntime must be empty on entry: Create runs before the assignment lets go of the old runtime,
  // and it is refused while one lives.
  refhost::Runtime& Start(const refhost::RuntimeOptions& inOptions) {
    std::string error;
    mRuntime = refhost::Runtime::Create(inOptions, error);
    EXPECT_TRUE(mRuntime) << error;
    return *mRuntime;
  }

  // What the module's own factory and the importer hold, by display name.
  static std::multiset<std::string> FactoryOpeners(refhost::Runtime& ioRuntime) {
    // Goes through the module factory, not through the runtime's own list, so the two can be
    // compared. The multiset keeps duplicates, which is how a converter registered twice shows up.
    std::vector<ML::IProjectConverterModuleRef> modules;
    ioRuntime.Host().Factory().GetConverterModules(ML::kCanOpen, modules);
    std::multiset<std::string> names;
    for (const ML::IProjectConverterModuleRef& module : modules)
      names.insert(refhost::ToUTF8(module->GetDisplayName(ML::kCanOpen)));
    return names;
  }
  static size_t FilterEntries(refhost::Runtime& ioRuntime) {
    refhost::UTF16String filter;
    std::set<refhost::UTF16String> extensions;
    EXPECT_TRUE(ioRuntime.Host().ImportableFileTypes(filter, extensions));
    // An entry ends its description and its patterns with a nul each, so a filter with two entries
    // holds four nuls and gives 2.
    size_t nuls = 0;
    for (char16_t c : filter) nuls += c == u'\0';
    return nuls / 2;  // "description\0patterns\0" per entry
  }
  static std::vector<std::string> Names(const std::vector<refhost::ConverterInfo>& inConverters) {
    std::vector<std::string> names;
    for (const refhost::ConverterInfo& converter : inConverters) names.push_back(converter.displayName);
    return names;
  }

  std::unique_ptr<refhost::Runtime> mRuntime;
};

// Runs three runtimes after one another in the same process. A module or filter entry left behind
// by an earlier one, or added again by the rescan, would appear as an extra name or as a third
// entry.
TEST_F(Runtime, OnePerProcessAndTheFactoryHoldsEachConverterOnce) {
  AddPlugin(CONFIG_PLUGIN_PATH, "alpha", "name=Alpha\nextensions=*.cfgp\n");
  AddPlugin(EXCHANGE_PATH, "exchange");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("runtime " + std::to_string(round + 1));
    refhost::Runtime& runtime = Start(Options());
    runtime.Scan();
    runtime.Rescan();
    // A second one while this one lives is refused, and changes nothing.
    std::string error;
    // Create gives null and fills error while a runtime is alive. The checks that follow still use
    // the first runtime, which shows that the refusal did not touch it.
    EXPECT_EQ(refhost::Runtime::Create(Options(), error), nullptr);
    EXPECT_NE(error.find("already runs in this process"), std::string::npos) << error;
    EXPECT_EQ(FactoryOpeners(runtime), (std::multiset<std::string>{"Alpha", "Keelson Exchange"}));
    EXPECT_EQ(FilterEntries(runtime), 2u);
    EXPECT_EQ(Names(runtime.Converters(Direction::kOpen)), (std::vector<std::string>{"Alpha", "Keelson Exchange"}));
    // With nothing replaced, the runtime's file types are the importer's.
    refhost::UTF16String filter;
    std::set<refhost::UTF16String> importer;
    ASSERT_TRUE(runtime.Host().ImportableFileTypes(filter, importer));
    std::vector<std::string> expected;
    // The set hands the extensions out sorted, so the runtime's list must be sorted too in order
    // to match.
    for (const refhost::UTF16String& extension : importer) expected.push_back(refhost::ToUTF8(extension));
    EXPECT_EQ(runtime.ImportableFileTypes().extensions, expected);
    std::string joined;
    // Rebuilds the importer's one string from the runtime's pairs, with a nul after each
    // description and each pattern list, so that the two forms can be compared byte for byte.
    for (const auto& [description, patterns] : runtime.ImportableFileTypes().filters)
      joined += description + '\0' + patterns + '\0';
    EXPECT_EQ(joined, refhost::ToUTF8(filter));
    mRuntime.reset();
  }
}

TEST_F(Runtime, RescanPicksUpAddedChangedAndRemovedPlugins) {
  const fs::path alpha = AddPlugin(CONFIG_PLUGIN_PATH, "alpha", "name=Alpha\nextensions=*.cfgp\npriority=5\n");
  // Probed in scanner processes: a library loaded here once keeps what it
  // read of its configuration for as long as this process lives.
  refhost::RuntimeOptions options = Options();
  options.inProcessScan = false;
  refhost::Runtime& runtime = Start(options);
  runtime.Scan();
  const refhost::ConverterInfo before = runtime.Converters(Direction::kOpen).at(0);

  // Added: beta. Changed: alpha, now Alpha 2 (a new modification time).
  AddPlugin(CONFIG_PLUGIN_PATH, "beta", "name=Beta\nextensions=*.cfgp\npriority=1\n");
  Write(alpha.string() + ".conf", "name=Alpha 2\nextensions=*.cfgp\npriority=5\n");
  // Writing the .conf file does not touch the library, so the library's own time is moved as well.
  // Five seconds are clear even on a file system that keeps times coarsely.
  fs::last_write_time(alpha, fs::last_write_time(alpha) + std::chrono::seconds(5));
  const refhost::ScanReport added = runtime.Rescan();
  size_t converters = 0;
  for (const refhost::PluginReport& plugin : added.plugins)
    converters += plugin.state == refhost::PluginState::kConverter;
  EXPECT_EQ(converters, 2u);
  EXPECT_EQ(Names(runtime.Converters(Direction::kOpen)), (std::vector<std::string>{"Alpha 2", "Beta"}));
  EXPECT_NE(runtime.Converters(Direction::kOpen).at(0).modifiedNanoseconds, before.modifiedNanoseconds);
  // The factory only grows: the replaced module stays in it, once.
  EXPECT_EQ(FactoryOpeners(runtime), (std::multiset<std::string>{"Alpha", "Alpha 2", "Beta"}));

  // Removed: alpha. The runtime offers it no more, by choice or by value.
  fs::remove(alpha);
  runtime.Rescan();
  EXPECT_EQ(Names(runtime.Converters(Direction::kOpen)), (std::vector<std::string>{"Beta"}));
  EXPECT_EQ(runtime.ImportableFileTypes().filters.size(), 1u);
  const fs::path project = mRoot / "scene.cfgp";
  // The config plug-in's project files begin with a line CFGP; what follows it is the data an open
  // returns.
  Write(project, "CFGP\nscene\n");
  refhost::OpenRequest stale;
  // A request that names a converter is bound to it. Beta could open this file, as the next open
  // shows, but the runtime must not fall back to it on its own.
  stale.converter = before;
  const refhost::ConversionResult gone = runtime.Open(project, stale);
  EXPECT_EQ(gone.kind, ResultKind::kNoConverter);
  EXPECT_NE(gone.message.find("no longer offered"), std::string::npos) << gone.message;
  const refhost::ConversionResult opened = runtime.Open(project);
  EXPECT_EQ(opened.kind, ResultKind::kSucceeded) << opened.message;
  ASSERT_TRUE(opened.converter);
  EXPECT_EQ(opened.converter->displayName, "Beta");
}

// The environment variables steer what the envelope plug-in returns; the crashes come from config
// plug-ins with a defect in their setup or open step. The three plug-ins have different
// extensions, so the file alone settles which one is used.
TEST_F(Runtime, EveryResultKindFromRealPlugins) {
  AddPlugin(ENV_PLUGIN_PATH, "envelope");
  AddPlugin(CONFIG_PLUGIN_PATH, "setup", "name=Setup\nextensions=*.setp\ndefect=crash-open-setup\n");
  AddPlugin(CONFIG_PLUGIN_PATH, "crash", "name=Crash\nextensions=*.crsh\ndefect=crash-open\n");
  const fs::path envelope = mRoot / "in.envp";
  Write(envelope, "project bytes");
  Write(mRoot / "in.setp", "CFGP\nx\n");
  Write(mRoot / "in.crsh", "CFGP\nx\n");
  Write(mRoot / "in.none", "x");
  refhost::Runtime& runtime = Start(Options());
  runtime.Scan();

  struct Row {
    const char* name;
    fs::path file;
    std::vector<std::pair<const char*, const char*>> environment;
    ResultKind kind;
    std::string message;  // the whole message, or with a crash its start
    refhost::ConversionStep step;
  };
  // The last two rows fail in different places: in.none exists and fails for want of a converter,
  // while missing.envp has an extension that a converter lists and fails because there is no file
  // to read.
  const std::vector<Row> rows = {
      {"success", envelope, {}, ResultKind::kSucceeded, "", refhost::ConversionStep::kNone},
      {"failure with a text",
       envelope,
       {{"KEELSON_TEST_OPEN_RESULT", "-1"}, {"KEELSON_TEST_ERROR_TEXT", "bad envelope"}},
       ResultKind::kFailed,
       "bad envelope",
       refhost::ConversionStep::kNone},
      {"failure without a text",
       envelope,
       {{"KEELSON_TEST_OPEN_RESULT", "-1"}},
       ResultKind::kFailed,
       "the plug-in gave no reason",
       refhost::ConversionStep::kNone},
      {"success without data",
       envelope,
       {{"KEELSON_TEST_NO_DATA", "1"}},
       ResultKind::kFailed,
       "the plug-in reported success but delivered no data",
       refhost::ConversionStep::kNone},
      {"cancelled",
       envelope,
       {{"KEELSON_TEST_OPEN_RESULT", "1"}},
       ResultKind::kCancelled,
       "open cancelled by the plug-in",
       refhost::ConversionStep::kNone},
      {"crash in the setup step",
       mRoot / "in.setp",
       {},
       ResultKind::kCrashed,
       "the plug-in crashed during open setup: ",
       refhost::ConversionStep::kOpenSetup},
      {"crash in the open",
       mRoot / "in.crsh",
       {},
       ResultKind::kCrashed,
       "the plug-in crashed during open: ",
       refhost::ConversionStep::kOpen},
      {"no converter",
       mRoot / "in.none",
       {},
       ResultKind::kNoConverter,
       "no converter opens " + (mRoot / "in.none").string() + ": no converter lists \"none\" in its open extensions",
       refhost::ConversionStep::kNone},
      {"missing file",
       mRoot / "missing.envp",
       {},
       ResultKind::kHostError,
       "cannot read " + (mRoot / "missing.envp").string() + ": no such file or directory",
       refhost::ConversionStep::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The variables have to stay set until Open has returned. The objects are held by pointer so
    // that the vector can grow without moving them; they go at the end of the round, before the
    // next row sets its own.
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    for (const auto& [name, value] : row.environment)
      environment.push_back(std::make_unique<ScopedEnvironment>(name, value));
    const refhost::ConversionResult result = runtime.Open(row.file);
    EXPECT_EQ(result.kind, row.kind) << result.message;
    if (row.kind == ResultKind::kCrashed) {
      // Just the start is compared, because what follows describes the fault and can differ
      // between platforms.
      EXPECT_EQ(result.message.rfind(row.message, 0), 0u) << result.message;
      // 0xC0000005 is the Windows code for an access violation. It is expected on the other
      // platforms too, where the signal's name is given besides.
      EXPECT_EQ(result.crash.code, 0xC0000005u);
      EXPECT_EQ(result.crash.fault.rfind("access violation", 0), 0u) << result.crash.fault;
#if !defined(_WIN32)
      EXPECT_EQ(result.crash.signal, "SIGSEGV");
#endif
    } else {
      EXPECT_EQ(result.message, row.message);
    }
    EXPECT_EQ(result.crash.step, row.step);
    EXPECT_EQ(result.data, row.kind == ResultKind::kSucceeded ? "project bytes" : "");
    // A converter is named once one was chosen, even if it then failed, crashed or cancelled. With
    // no match, or with a file that cannot be read, there is none to name.
    EXPECT_EQ(result.converter.has_value(), row.kind != ResultKind::kNoConverter && row.kind != ResultKind::kHostError);
  }
  // A fresh converter each time: two opens give one project each.
  EXPECT_EQ(runtime.Open(envelope).data, "project bytes");
  EXPECT_EQ(runtime.Open(envelope).data, "project bytes");
}

TEST_F(Runtime, SaveFromBytesLeavesNoTemporaryFileAndNeverWritesItsSource) {
  AddPlugin(ENV_PLUGIN_PATH, "envelope");
  // The runtime's private file goes to the temporary folder: the test's own.
  const fs::path temporary = mRoot / "tmp";
  fs::create_directories(temporary);
#if defined(_WIN32)
  ScopedEnvironment tmp("TMP", temporary.string().c_str());
#else
  ScopedEnvironment tmp("TMPDIR", temporary.string().c_str());
#endif
  // Started after the variable is set, so that the test's folder is found whenever the runtime
  // asks for the temporary folder.
  refhost::Runtime& runtime = Start(Options());
  runtime.Scan();
  const fs::path saved = mRoot / "out.envp";
  // The text is 16 bytes long with a nul at index 14. The length is passed because the string
  // would otherwise end at that nul; the byte after it shows whether the runtime counts bytes or
  // stops there.
  const refhost::ConversionResult result = runtime.SaveBytes(std::string("held in memory\0!", 16), saved);
  ASSERT_EQ(result.kind, ResultKind::kSucceeded) << result.message;
  EXPECT_EQ(Read(saved), std::string("held in memory\0!", 16));
  // SaveBytes puts the bytes in a file for the plug-in to read; with the folder empty again, that
  // file is gone.
  EXPECT_TRUE(fs::is_empty(temporary));
  // Failing, too, it leaves nothing.
  {
    ScopedEnvironment fails("KEELSON_TEST_SAVE_RESULT", "-1");
    EXPECT_EQ(runtime.SaveBytes("x", mRoot / "other.envp").kind, ResultKind::kFailed);
  }
  EXPECT_TRUE(fs::is_empty(temporary));
  // The destination is never the source, by any name.
  const refhost::ConversionResult same = runtime.Save(saved, mRoot / "." / "out.envp");
  EXPECT_EQ(same.kind, ResultKind::kHostError);
  EXPECT_NE(same.message.find("the output is the input file"), std::string::npos) << same.message;
  EXPECT_EQ(Read(saved), std::string("held in memory\0!", 16));
}

// Whatever becomes of a save, the file it would replace is not harmed: after
// a failure of any kind the old destination has its bytes and mode (the
// file a symlink names included), after a success the new bytes with the
// old mode, and nothing of the save's own is left in the folder.
TEST_F(Runtime, SavesThatFailCrashOrAreCancelledPutTheOldDestinationBack) {
  AddPlugin(ENV_PLUGIN_PATH, "envelope");
  AddPlugin(CONFIG_PLUGIN_PATH, "crash", "name=Crash\nextensions=*.crsv\ndefect=crash-save\n");
  AddPlugin(THROW_PLUGIN_PATH, "throw");
  const fs::path project = mRoot / "project.txt";
  Write(project, "new project");
  refhost::Runtime& runtime = Start(Options());
  runtime.Scan();

  // What stands at the destination before the save: a file, a symlink to a file in the same
  // folder, or nothing.
  enum class Before { kFile, kLink, kNothing };
  struct Row {
    const char* name;
    const char* extension;
    std::vector<std::pair<const char*, const char*>> environment;
    Before before;
    ResultKind kind;
    std::string message;  // the whole message, or with a crash its start
  };
  std::vector<Row> rows = {
      {"success", ".envp", {}, Before::kFile, ResultKind::kSucceeded, ""},
      {"failure with a text",
       ".envp",
       {{"KEELSON_TEST_SAVE_RESULT", "-1"}, {"KEELSON_TEST_ERROR_TEXT", "disk on fire"}},
       Before::kFile,
       ResultKind::kFailed,
       "disk on fire"},
      {"failure without a text",
       ".envp",
       {{"KEELSON_TEST_SAVE_RESULT", "-1"}},
       Before::kFile,
       ResultKind::kFailed,
       "the plug-in gave no reason"},
      {"crash in the save, the file already truncated",
       ".crsv",
       {},
       Before::kFile,
       ResultKind::kCrashed,
       "the plug-in crashed during save: "},
      {"cancelled",
       ".envp",
       {{"KEELSON_TEST_SAVE_RESULT", "1"}},
       Before::kFile,
       ResultKind::kCancelled,
       "save cancelled by the plug-in"},
      {"success without a file",
       ".envp",
       {{"KEELSON_TEST_NO_DATA", "1"}},
       Before::kFile,
       ResultKind::kFailed,
       "the plug-in reported success but wrote no file"},
      {"an exception",
       ".throwp",
       {{"KEELSON_TEST_THROW_SELECTOR", "4"}},
       Before::kFile,
       ResultKind::kFailed,
       "the plug-in threw an exception: thrown from selector 4"},
  };
#if !defined(_WIN32)
  // On Windows the crashed plug-in's handle, still open, keeps the file it
  // made from being removed.
  rows.push_back({"crash where there was no file",
                  ".crsv",
                  {},
                  Before::kNothing,
                  ResultKind::kCrashed,
                  "the plug-in crashed during save: "});
  rows.push_back({"success through a symlink", ".envp", {}, Before::kLink, ResultKind::kSucceeded, ""});
  rows.push_back({"crash through a symlink",
                  ".crsv",
                  {},
                  Before::kLink,
                  ResultKind::kCrashed,
                  "the plug-in crashed during save: "});
#endif
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    for (const auto& [name, value] : row.environment)
      environment.push_back(std::make_unique<ScopedEnvironment>(name, value));
    // A folder per row, so that after the save its whole content can be compared with the names
    // put there.
    const fs::path folder = mRoot / ("save-" + std::to_string(i));
    fs::create_directories(folder);
    const fs::path file = folder / (std::string("old") + row.extension);
    // With a link the save is given the link's path, while file stays the name of the real file,
    // whose bytes and mode are checked afterwards.
    const fs::path destination = row.before == Before::kLink ? folder / (std::string("link") + row.extension) : file;
    std::set<std::string> names;
    if (row.before != Before::kNothing) {
      Write(file, "old bytes");
      // Mode 640 differs from the 644 that a new file gets under the common umask 022, so a file
      // put in place with default rights would be noticed.
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      names.insert(file.filename().string());
    }
    if (row.before == Before::kLink) {
      fs::create_symlink(file.filename(), destination);
      names.insert(destination.filename().string());
    }

    const refhost::ConversionResult result = runtime.Save(project, destination);
    EXPECT_EQ(result.kind, row.kind) << result.message;
    if (row.kind == ResultKind::kCrashed) {
      EXPECT_EQ(result.message.rfind(row.message, 0), 0u) << result.message;
    } else {
      EXPECT_EQ(result.message, row.message);
    }

    const bool saved = row.kind == ResultKind::kSucceeded;
    if (row.before != Before::kNothing) {
      // Read through the real file, not the link, so a success that replaced the link and left its
      // target alone fails here.
      EXPECT_EQ(Read(file), saved ? "new project" : "old bytes");
#if !defined(_WIN32)
      EXPECT_EQ(fs::symlink_status(file).permissions() & fs::perms::mask,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    }
    if (row.before == Before::kLink) {
      // A save that renames its result over the destination would turn the link into a plain file.
      EXPECT_TRUE(fs::is_symlink(destination));
    }
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      left.insert(entry.path().filename().string());
    // Backups and half-written files would appear here as extra names. In the row without an old
    // file, names is empty, so the crashed save has to leave an empty folder.
    EXPECT_EQ(left, names);
  }
}

// The choice, as which states it and open and save follow it.
TEST_F(Runtime, CandidatesFollowTheRuleForOpenAndSave) {
  // The file names a to d fix the scan order. The priorities are 5, 50, 50 and 90; Studio writes
  // its extension in capitals, and Reader cannot save.
  AddPlugin(CONFIG_PLUGIN_PATH, "a-draft", "name=Draft\nextensions=*.cfgp\npriority=5\n");
  AddPlugin(CONFIG_PLUGIN_PATH, "b-studio", "name=Studio\nextensions=*.CFGP\npriority=50\n");
  AddPlugin(CONFIG_PLUGIN_PATH, "c-twin", "name=Twin\nextensions=*.cfgp\npriority=50\n");
  AddPlugin(CONFIG_PLUGIN_PATH, "d-reader", "name=Reader\nextensions=*.cfgp\npriority=90\nsave=0\n");
  refhost::Runtime& runtime = Start(Options());
  runtime.Scan();
  struct Row {
    const char* name;
    const char* file;
    Direction direction;
    int32_t limit;
    std::vector<std::string> matches;
    std::string chosen;  // empty: none
  };
  // The limit takes away candidates without changing matches. Below 90 there remain 5, 50 and 50,
  // and Studio was scanned before Twin; below 50 just Draft's 5 is left; below 5 nothing. The save
  // row passes 1, which would rule out all three if it counted, yet Draft is chosen.
  const std::vector<Row> rows = {
      {"highest priority",
       "x.cfgp",
       Direction::kOpen,
       refhost::kNoPriorityLimit,
       {"Draft", "Studio", "Twin", "Reader"},
       "Reader"},
      {"a tie goes to the one scanned first",
       "x.cfgp",
       Direction::kOpen,
       90,
       {"Draft", "Studio", "Twin", "Reader"},
       "Studio"},
      {"the limit is exclusive", "x.cfgp", Direction::kOpen, 50, {"Draft", "Studio", "Twin", "Reader"}, "Draft"},
      {"nothing below the limit", "x.cfgp", Direction::kOpen, 5, {"Draft", "Studio", "Twin", "Reader"}, ""},
      {"letters A-Z folded",
       "X.CfGp",
       Direction::kOpen,
       refhost::kNoPriorityLimit,
       {"Draft", "Studio", "Twin", "Reader"},
       "Reader"},
      {"save: the first in scan order, whatever the priority",
       "x.cfgp",
       Direction::kSave,
       1,
       {"Draft", "Studio", "Twin"},
       "Draft"},
      {"no extension", "cfgp", Direction::kOpen, refhost::kNoPriorityLimit, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const refhost::Candidates found = runtime.FindCandidates(mRoot / row.file, row.direction, row.limit);
    std::vector<std::string> matches;
    for (const refhost::Candidate& candidate : found.matches) matches.push_back(candidate.converter.displayName);
    EXPECT_EQ(matches, row.matches);
    // chosen is an index into matches, negative when nothing was chosen, so it must be tested
    // before it is used as an index.
    EXPECT_EQ(found.chosen < 0 ? std::string() : found.matches[static_cast<size_t>(found.chosen)].converter.displayName,
              row.chosen);
    EXPECT_FALSE(found.rule.empty());
    // reason explains why nothing was chosen and is empty when something was; rule is filled in
    // both cases.
    EXPECT_EQ(found.reason.empty(), !row.chosen.empty()) << found.reason;
    // Open and save take the same one.
    const fs::path file = mRoot / row.file;
    if (row.direction == Direction::kOpen) {
      Write(file, "CFGP\nx\n");
      refhost::OpenRequest request;
      request.priorityLimit = row.limit;
      const refhost::ConversionResult opened = runtime.Open(file, request);
      EXPECT_EQ(opened.converter ? opened.converter->displayName : std::string(), row.chosen) << opened.message;
    } else {
      Write(mRoot / "project.txt", "bytes");
      const refhost::ConversionResult saved = runtime.Save(mRoot / "project.txt", file);
      EXPECT_EQ(saved.converter ? saved.converter->displayName : std::string(), row.chosen) << saved.message;
    }
  }
}

// Conversions through one module never overlap; through different modules
// they run at once.
TEST_F(Runtime, ConversionsOfOneModuleTakeTurnsAndOfTwoRunAtOnce) {
  const fs::path signal = mRoot / "go";
  // This plug-in is configured to check for overlapping calls; the twenty opens below have to
  // succeed although four threads ask at once.
  AddPlugin(CONFIG_PLUGIN_PATH, "careful", "name=Careful\nextensions=*.once\noverlap-check=1\n");
  AddPlugin(CONFIG_PLUGIN_PATH, "waiting", "name=Waiting\nextensions=*.wait\nwait-for=" + signal.string() + "\n");
  Write(mRoot / "in.once", "CFGP\nx\n");
  Write(mRoot / "in.wait", "CFGP\nx\n");
  refhost::Runtime& runtime = Start(Options());
  runtime.Scan();

  std::vector<std::thread> threads;
  // The 20 slots exist before the threads start, and a thread writes its own five: t = 2 and i =
  // 3, for example, give slot 13. No two threads touch the same element and the vector does not
  // grow, so no lock is needed.
  std::vector<refhost::ConversionResult> results(4 * 5);
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 5; ++i) results[t * 5 + i] = runtime.Open(mRoot / "in.once");
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const refhost::ConversionResult& result : results)
    EXPECT_EQ(result.kind, ResultKind::kSucceeded) << result.message;

  // The waiting converter waits for a signal that comes only once the other
  // module's open has returned: had the runtime made it wait behind the
  // first, the first would have waited in vain.
  refhost::ConversionResult waited;
  std::thread waiting([&] { waited = runtime.Open(mRoot / "in.wait"); });
  // Gives the plug-in up to 1000 times 10 ms, or 10 s, to say that it is inside its open. Before
  // that, the open that follows would prove nothing about the two running at once.
  for (int i = 0; i < 1000 && !fs::exists(signal.string() + ".started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(signal.string() + ".started"));
  const refhost::ConversionResult other = runtime.Open(mRoot / "in.once");
  // Creating the file releases the waiting open. It must come after the other open has returned
  // and before join; the other way round, join would wait on a plug-in that waits for the file.
  Write(signal, "");
  waiting.join();
  EXPECT_EQ(other.kind, ResultKind::kSucceeded) << other.message;
  EXPECT_EQ(waited.kind, ResultKind::kSucceeded) << waited.message;
}

TEST_F(Runtime, TheScansWarningsAndFailuresGoToTheLogHandler) {
  AddPlugin(ENV_PLUGIN_PATH, "envelope");
  AddPlugin(CRASH_PLUGIN_PATH, "crash");
  Write(mRoot / "plugin-cache", "not a cache");
  std::vector<refhost::LogMessage> messages;
  // The handler is process-wide and holds a reference to messages, so the previous one is put back
  // before messages goes out of scope.
  const refhost::LogHandler previous =
      refhost::SetLogHandler([&messages](const refhost::LogMessage& inMessage) { messages.push_back(inMessage); });
  refhost::RuntimeOptions options = Options();
  options.cache = refhost::RuntimeOptions::Cache::kFile;
  options.cacheFile = mRoot / "plugin-cache";
  options.inProcessScan = false;  // the crashing plug-in takes only its scanner down
  {
    refhost::Runtime& runtime = Start(options);
    runtime.Scan();
    mRuntime.reset();
  }
  refhost::SetLogHandler(previous);
  // The crash the scanner caught comes as the host's crash report, once.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().topic, refhost::LogTopic::kCrashReport);
  EXPECT_EQ(messages.front().level, refhost::LogLevel::kError);
  EXPECT_EQ(messages.front().plugin, (mRoot / "plugins" / (std::string("crash") + kLibrarySuffix)).string());
  messages.erase(messages.begin());
  std::vector<std::pair<refhost::LogTopic, std::string>> got;
  for (const refhost::LogMessage& message : messages) {
    EXPECT_EQ(message.level, refhost::LogLevel::kWarning) << message.text;
    got.emplace_back(message.topic, message.text.substr(0, message.text.find(' ', 10)));
  }
  // One warning for the unreadable cache and one for the plug-in that crashed, in that order. The
  // envelope plug-in is a working converter and adds none.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, refhost::LogTopic::kCache);
  EXPECT_EQ(messages[0].text.rfind("ignoring plug-in cache", 0), 0u) << messages[0].text;
  EXPECT_EQ(got[1].first, refhost::LogTopic::kScan);
  EXPECT_EQ(
      messages[1].text.rfind("plug-in " + (mRoot / "plugins" / (std::string("crash") + kLibrarySuffix)).string(), 0),
      0u)
      << messages[1].text;
  EXPECT_EQ(messages[1].plugin, (mRoot / "plugins" / (std::string("crash") + kLibrarySuffix)).string());
}

}  // namespace

// ---- conversions in a process of their own ---------------------------------

namespace {

// Waits up to 20 s for a file a test plug-in makes.
bool AppearsSoon(const fs::path& inPath) {
  for (int i = 0; i < 2000; ++i) {
    // The error_code form does not throw, so a passing error counts as not there yet and the loop
    // tries again.
    std::error_code ec;
    if (fs::exists(inPath, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// What a plug-in does to its process stays there: each of these fails alone,
// with a reason, and the next conversion through the same runtime works.
TEST_F(Runtime, AConverterThatEndsOrBreaksItsProcessFailsAloneAndTheNextWorks) {
  AddPlugin(CONFIG_PLUGIN_PATH, "healthy", "name=Healthy\nextensions=*.okay\n");
  Write(mRoot / "in.okay", "CFGP\nfine\n");
  struct Row {
    const char* misbehave;
    ResultKind kind;
    const char* words;
    const char* orWords;  // the sanitizer build's fault handler ends the process with status 1
  };
  const std::vector<Row> rows = {
    {"exit0", ResultKind::kEndedProcess, "the plug-in ended its process during open: exited with status 0", ""},
    {"quick-exit0", ResultKind::kEndedProcess, "the plug-in ended its process during open: exited with status 0", ""},
#if !defined(_WIN32)
    {"abort", ResultKind::kEndedProcess, "the plug-in ended its process during open: aborted (SIGABRT)", ""},
    {"thread-fault", ResultKind::kEndedProcess, "the plug-in ended its process during open: killed by SIGSEGV",
     "the plug-in ended its process during open: exited with status 1"},
#else
    {"abort", ResultKind::kEndedProcess, "the plug-in ended its process during open: exited with status 3", ""},
    {"thread-fault", ResultKind::kEndedProcess,
     "the plug-in ended its process during open: ended with exception 0xC0000005", ""},
#endif
    {"hang", ResultKind::kTimedOut, "the open timed out after 1 s", ""},
  };
  // A plug-in per row, with the row's word as library name, display name, extension and misbehave
  // setting, so in.hang, for example, is opened by the plug-in that hangs.
  for (const Row& row : rows)
    AddPlugin(CONFIG_PLUGIN_PATH, row.misbehave,
              std::string("name=") + row.misbehave + "\nextensions=*." + row.misbehave +
                  "\nmisbehave=" + row.misbehave + "\n");
  refhost::Runtime& runtime = Start(Options());
  // The rest depends on this: in the test's own process, the first row's exit would end the whole
  // test program.
  ASSERT_EQ(runtime.Mode(), refhost::ConversionMode::kIsolated);
  runtime.Scan();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.misbehave);
    // A limit only where the plug-in hangs: a sanitizer build's report of
    // a fault may take longer than a second to print.
    refhost::OpenRequest request;
    if (row.kind == ResultKind::kTimedOut) request.timeLimitSeconds = 1;
    const fs::path file = mRoot / (std::string("in.") + row.misbehave);
    Write(file, "CFGP\nx\n");
    const refhost::ConversionResult result = runtime.Open(file, request);
    EXPECT_EQ(result.kind, row.kind);
    EXPECT_TRUE(result.message == row.words || result.message == row.orWords) << result.message;
    EXPECT_TRUE(result.data.empty());
    // The healthy open follows each bad one directly, so damage that outlives the conversion shows
    // up in the row that caused it.
    const refhost::ConversionResult next = runtime.Open(mRoot / "in.okay");
    EXPECT_EQ(next.kind, ResultKind::kSucceeded) << next.message;
    EXPECT_EQ(next.data, "fine\n");
  }
  // A library whose constructor faults only when it is loaded for the
  // conversion (the scan loaded it in a scanner before the mark was made).
  AddPlugin(CONFIG_PLUGIN_PATH, "loadfault", "name=LoadFault\nextensions=*.ldft\n");
  runtime.Scan();
  // The mark is a file beside the library with .load-fault added to its whole name. It is made
  // after the scan, which must succeed for the converter to be offered at all.
  Write(mRoot / "plugins" / (std::string("loadfault") + kLibrarySuffix + ".load-fault"), "");
  Write(mRoot / "in.ldft", "CFGP\nx\n");
  const refhost::ConversionResult loaded = runtime.Open(mRoot / "in.ldft");
#if defined(_WIN32)
  // The loader takes a fault in DllMain as a library that did not load.
  EXPECT_NE(loaded.kind, ResultKind::kSucceeded);
  EXPECT_FALSE(loaded.message.empty());
#else
  EXPECT_EQ(loaded.kind, ResultKind::kEndedProcess);
  EXPECT_EQ(loaded.message.rfind("the plug-in ended its process during open: ", 0), 0u) << loaded.message;
#endif
  EXPECT_EQ(runtime.Open(mRoot / "in.okay").kind, ResultKind::kSucceeded);
}

// An open's bytes come back whole by every way the plug-in host process has:
// out of its memory, through the data file, and through the channel when the
// plug-in left a file size limit that forbids the file.
TEST_F(Runtime, AnIsolatedOpenHandsBackEveryByteByEveryWay) {
  AddPlugin(CONFIG_PLUGIN_PATH, "plain", "name=Plain\nextensions=*.plin\n");
  AddPlugin(CONFIG_PLUGIN_PATH, "limited", "name=Limited\nextensions=*.lmtd\nmisbehave=fsize-limit\n");
  // 3 MiB and 17 bytes, 3,145,745 in all, so that a transfer in blocks of a usual size ends with a
  // partial one.
  std::string payload(3 * 1024 * 1024 + 17, '\0');
  // The fixed seed gives the same bytes in each run. Mixed bytes, nuls among them, make lost,
  // repeated or swapped pieces visible, which a run of one letter would hide.
  std::mt19937 random(7);
  for (char& c : payload) c = static_cast<char>(random());
  Write(mRoot / "in.plin", "CFGP\n" + payload);
  Write(mRoot / "in.lmtd", "CFGP\n" + payload);
  refhost::Runtime& runtime = Start(Options());
  runtime.Scan();
  for (bool byMemory : {true, false}) {
    SCOPED_TRACE(byMemory ? "by memory" : "by file");
    // A process-wide switch, put back after the loop so that later tests get the transfer by
    // memory again.
    refhost::SetTransferByMemory(byMemory);
    const refhost::ConversionResult plain = runtime.Open(mRoot / "in.plin");
    ASSERT_EQ(plain.kind, ResultKind::kSucceeded) << plain.message;
    // Compared inside EXPECT_TRUE so that a failure does not print three megabytes.
    EXPECT_TRUE(plain.data == payload);
#if !defined(_WIN32)
    const refhost::ConversionResult limited = runtime.Open(mRoot / "in.lmtd");
    ASSERT_EQ(limited.kind, ResultKind::kSucceeded) << limited.message;
    EXPECT_TRUE(limited.data == payload);
#endif
  }
  refhost::SetTransferByMemory(true);
}

// A settings block the plug-in's setup step hands back in one isolated
// conversion reaches the next, which runs in another process.
TEST_F(Runtime, ASettingsBlockMadeInOneIsolatedConversionReachesTheNext) {
  const fs::path plugin = AddPlugin(CONFIG_PLUGIN_PATH, "remembers", "name=Remembers\nextensions=*.rmbr\nsettings=1\n");
  Write(mRoot / "in.rmbr", "CFGP\nbody\n");
  refhost::Runtime& runtime = Start(Options());
  runtime.Scan();
  // The plug-in's setup step takes its word from this file and makes the settings block of it; the
  // open then puts the block's content in front of the data.
  const fs::path word = plugin.string() + ".word";
  Write(word, "alpha");
  const refhost::ConversionResult first = runtime.Open(mRoot / "in.rmbr");
  ASSERT_EQ(first.kind, ResultKind::kSucceeded) << first.message;
  EXPECT_EQ(first.data, "settings:alpha\nbody\n");
  fs::remove(word);  // the setup step now hands back nothing: the block stays
  const refhost::ConversionResult second = runtime.Open(mRoot / "in.rmbr");
  ASSERT_EQ(second.kind, ResultKind::kSucceeded) << second.message;
  // The word file is gone and this conversion runs in a process of its own, so alpha can have come
  // only from the block kept since the first one.
  EXPECT_EQ(second.data, "settings:alpha\nbody\n");
}

// Cancel from another thread ends the conversion at once; a save's old
// file is back and nothing is left beside it. An in-process conversion says
// it cannot be cancelled.
TEST_F(Runtime, CancelFromAnotherThreadEndsAnIsolatedConversion) {
  const fs::path gate = mRoot / "gate";  // never made: the open waits for it
  AddPlugin(CONFIG_PLUGIN_PATH, "waits", "name=Waits\nextensions=*.wait\nwait-for=" + gate.string() + "\n");
  // pace is the pause per 1 KiB piece in milliseconds. The save's 64 pieces at 200 ms take about
  // 12.8 s, which leaves ample time for a progress report to arrive and cancel it.
  AddPlugin(CONFIG_PLUGIN_PATH, "slow", "name=Slow\nextensions=*.slow\npace=200\n");
  Write(mRoot / "in.wait", "CFGP\nx\n");
  refhost::Runtime& runtime = Start(Options());
  runtime.Scan();

  refhost::OpenRequest open;
  open.cancellation = std::make_shared<refhost::Cancellation>();
  std::thread canceller([&] {
    // Cancelling waits until the plug-in reports that its open has begun, so the test covers a
    // running conversion and not one stopped before it started.
    if (AppearsSoon(gate.string() + ".started")) open.cancellation->Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const refhost::ConversionResult opened = runtime.Open(mRoot / "in.wait", open);
  canceller.join();
  EXPECT_EQ(opened.kind, ResultKind::kCancelledByApplication);
  EXPECT_EQ(opened.message, "open cancelled by the application");
  // The open would not end by itself, so its return is the cancel's doing. The time measured
  // includes starting the process and the wait for .started.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));

  const fs::path project = mRoot / "project.txt";
  Write(project, std::string(64 * 1024, 'p'));  // 64 pieces, 200 ms each
  const fs::path folder = mRoot / "out";
  fs::create_directories(folder);
  const fs::path destination = folder / "kept.slow";
  Write(destination, "old bytes");
  refhost::SaveRequest save;
  save.cancellation = std::make_shared<refhost::Cancellation>();
  save.progress = [&](const refhost::Progress& inProgress) {
    // A sourceRead above 0 means that the plug-in has begun to read the project, so the save is
    // under way. Further reports may call Cancel again, so a repeated call has to be accepted.
    if (inProgress.sourceRead > 0) save.cancellation->Cancel();  // from the progress thread
  };
  const refhost::ConversionResult saved = runtime.Save(project, destination, save);
  EXPECT_EQ(saved.kind, ResultKind::kCancelledByApplication) << saved.message;
  EXPECT_EQ(Read(destination), "old bytes");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kept.slow"});
  mRuntime.reset();

  refhost::RuntimeOptions options = Options();
  options.conversionMode = refhost::ConversionMode::kInProcess;
  refhost::Runtime& inProcess = Start(options);
  inProcess.Scan();
  refhost::OpenRequest inProcessOpen;
  inProcessOpen.cancellation = std::make_shared<refhost::Cancellation>();
  std::string why;
  // Starts as true, so EXPECT_FALSE below also proves that the progress callback ran and Cancel
  // returned false.
  bool cancelled = true;
  inProcessOpen.progress = [&](const refhost::Progress&) { cancelled = inProcessOpen.cancellation->Cancel(&why); };
  // 8 pieces at 200 ms make 1.6 s, long enough for progress reports at 100 ms intervals to come
  // while the plug-in works.
  Write(mRoot / "in.slow", "CFGP\n" + std::string(8 * 1024, 's'));
  const refhost::ConversionResult slow = inProcess.Open(mRoot / "in.slow", inProcessOpen);
  EXPECT_EQ(slow.kind, ResultKind::kSucceeded) << slow.message;
  EXPECT_FALSE(cancelled);
  EXPECT_NE(why.find("an in-process conversion cannot be cancelled"), std::string::npos) << why;
}

// Progress comes on the runtime's thread at most every 100 ms (and once
// more when the plug-in is done), never goes backwards, and a save's
// fraction reaches 1.
TEST_F(Runtime, ProgressOfASlowConversionOnlyGoesForwardAndASaveReachesTheWhole) {
  AddPlugin(CONFIG_PLUGIN_PATH, "slow", "name=Slow\nextensions=*.slow\npace=25\n");
  Write(mRoot / "in.slow", "CFGP\n" + std::string(24 * 1024, 's'));  // 24 pieces, 25 ms each
  const fs::path project = mRoot / "project.txt";
  Write(project, std::string(24 * 1024, 'p'));
  for (refhost::ConversionMode mode : {refhost::ConversionMode::kIsolated, refhost::ConversionMode::kInProcess}) {
    SCOPED_TRACE(mode == refhost::ConversionMode::kIsolated ? "isolated" : "in-process");
    mRuntime.reset();
    refhost::RuntimeOptions options = Options();
    options.conversionMode = mode;
    refhost::Runtime& runtime = Start(options);
    runtime.Scan();
    std::vector<refhost::Progress> seen;
    std::thread::id thread;
    refhost::OpenRequest open;
    open.progress = [&](const refhost::Progress& inProgress) {
      // seen and thread are written on the progress thread and read by the test without a lock, so
      // reports have to stop before Open or Save returns.
      seen.push_back(inProgress);
      thread = std::this_thread::get_id();
    };
    const refhost::ConversionResult opened = runtime.Open(mRoot / "in.slow", open);
    ASSERT_EQ(opened.kind, ResultKind::kSucceeded) << opened.message;
    // 24 pieces at 25 ms take about 600 ms, room for some five reports; asking for two leaves
    // slack for a loaded machine.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_NE(thread, std::this_thread::get_id());
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GE(seen[i].bytesReceived, seen[i - 1].bytesReceived);
      // The last figures come as soon as the plug-in is done.
      if (i + 1 < seen.size()) {
        // 0.09 rather than the full 0.1 s leaves a little room for timer inaccuracy.
        EXPECT_GE(seen[i].seconds, seen[i - 1].seconds + 0.09);
      }
    }
    EXPECT_EQ(seen.back().bytesReceived, opened.data.size());

    // Cleared because the save uses the same callback, and its figures would otherwise be compared
    // with the open's.
    seen.clear();
    refhost::SaveRequest save;
    save.progress = open.progress;
    const refhost::ConversionResult saved = runtime.Save(project, mRoot / "out.slow", save);
    ASSERT_EQ(saved.kind, ResultKind::kSucceeded) << saved.message;
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].fraction, seen[i - 1].fraction);
    EXPECT_EQ(seen.back().sourceSize, 24u * 1024);
    EXPECT_DOUBLE_EQ(seen.back().fraction, 1.0);
  }
}

// The commands that explain: which (and that open and save agree with it),
// list --all with a reason for every file, inspect, crash reasons in
// words, and the command line's own manners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostProcess.h"

namespace fs = std::filesystem;

namespace {

// Runs keelson-host against a throwaway plug-in folder that each test fills with converters, then
// checks exit codes, text and JSON. SetUp makes the folder, Converter() and Copy() fill it, Host()
// runs the program on it and Json() parses the result. Files a test converts belong in mRoot,
// beside the plug-in folder and not in it, because a listing with --all reports whatever the
// plug-in folder holds.
class Commands : public ::testing::Test {
 protected:
  // The assertion has to come before the paths are built: with an empty mRoot, mPlugins would
  // become "/plugins" at the root of the file system.
  void SetUp() override {
    mRoot = MakeTestFolder("keelson-commands-");
    ASSERT_FALSE(mRoot.empty());
    mPlugins = mRoot + "/plugins";
    fs::create_directories(mPlugins);
  }
  void TearDown() override {
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }

  // A copy of the configurable converter in the plug-in folder.
  void Converter(const std::string& inStem, const std::string& inConfig) {
    // The configuration sits beside the library under its full name plus ".conf". Calling this
    // again with the same stem replaces both files, which is how one test runs the same plug-in
    // under several configurations.
    const std::string path = mPlugins + "/" + Lib(inStem);
    fs::copy_file(CONFIG_PLUGIN_PATH, path, fs::copy_options::overwrite_existing);
    WriteFile(path + ".conf", inConfig);
  }
  // Unlike Converter(), this takes the finished file name, so callers apply Lib() themselves and
  // no configuration is written.
  void Copy(const char* inLibrary, const std::string& inName) {
    fs::copy_file(inLibrary, mPlugins + "/" + inName, fs::copy_options::overwrite_existing);
  }

  // The shared options go in front, so inArgs has to begin with the subcommand. With --no-cache, a
  // run cannot answer from what an earlier run learned about a plug-in that has been replaced
  // since.
  HostRun Host(std::vector<std::string> inArgs) {
    std::vector<std::string> args{"--plugins", mPlugins, "--no-cache"};
    args.insert(args.end(), inArgs.begin(), inArgs.end());
    return RunHost(args);
  }
  // Parsing with exceptions turned off yields a discarded value for bad input, so the failure
  // shows the host's output instead of a parser exception. The check is not fatal: the caller
  // still gets the value back. The format number is looked up only in an object, where a missing
  // key fails the comparison too.
  nlohmann::json Json(const HostRun& inRun) {
    nlohmann::json json = nlohmann::json::parse(inRun.out, nullptr, false);
    EXPECT_TRUE(json.is_object()) << inRun.out << inRun.err;
    if (json.is_object()) {
      EXPECT_EQ(json["format"], 1);
    }
    return json;
  }

  // mPlugins lies inside mRoot, so removing mRoot cleans up both.
  std::string mRoot, mPlugins;
};

// One table drives which, open and save: what which names is what the
// conversion then uses (each converter stamps its name into what it
// produces).
TEST_F(Commands, WhichNamesTheConverterThatOpenAndSaveThenUse) {
  struct Row {
    const char* name;
    // The stems matter beyond naming the files: "a" is scanned before "b", and the tie row and the
    // save rows depend on that order.
    std::vector<std::pair<std::string, std::string>> converters;  // file stem, configuration
    std::string file;
    bool save;
    int32_t limit;       // 0: the default
    const char* chosen;  // display name, or null for none
  };
  // The limit is exclusive: with priorities 5 and 7, a limit of 7 drops Beta and leaves Alpha, and
  // a limit of 9 drops a converter whose priority is exactly 9. An extension need not equal a
  // whole list entry: "CFG" folds to "cfg", which is found inside "*.cfgp". Save ignores priority,
  // so Alpha with 1 beats Beta with 99.
  const std::vector<Row> rows = {
      {"higher priority wins",
       {{"a", "name=Alpha\npriority=5\n"}, {"b", "name=Beta\npriority=7\n"}},
       "x.cfgp",
       false,
       0,
       "Beta"},
      {"a tie goes to the one scanned first",
       {{"a", "name=Alpha\npriority=5\n"}, {"b", "name=Beta\npriority=5\n"}},
       "x.cfgp",
       false,
       0,
       "Alpha"},
      {"the limit excludes the higher one",
       {{"a", "name=Alpha\npriority=5\n"}, {"b", "name=Beta\npriority=7\n"}},
       "x.cfgp",
       false,
       7,
       "Alpha"},
      {"letters fold, and the extension matches inside the list",
       {{"a", "name=Alpha\nextensions=*.edl;*.cfgp\n"}},
       "PROJECT.CFG",
       false,
       0,
       "Alpha"},
      {"no converter lists it", {{"a", "name=Alpha\n"}}, "x.other", false, 0, nullptr},
      {"every match at or above the limit", {{"a", "name=Alpha\npriority=9\n"}}, "x.cfgp", false, 9, nullptr},
      {"save takes the first in scan order, whatever the priority",
       {{"a", "name=Alpha\npriority=1\n"}, {"b", "name=Beta\npriority=99\n"}},
       "out.cfgp",
       true,
       0,
       "Alpha"},
      {"save skips converters that only open",
       {{"a", "name=Alpha\nsave=0\n"}, {"b", "name=Beta\n"}},
       "out.cfgp",
       true,
       0,
       "Beta"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    // Start each row with an empty plug-in folder. A "b" left over from an earlier row would
    // otherwise compete in the rows that set up only "a".
    fs::remove_all(mPlugins, ec);
    fs::create_directories(mPlugins);
    // The stamp line is appended to the row's text, so each configuration has to end in a newline
    // or the two settings would run together.
    for (const auto& converter : row.converters) Converter(converter.first, converter.second + "stamp=1\n");
    const std::string file = mRoot + "/" + row.file;
    WriteFile(mRoot + "/in.cfgp", "CFGP\npayload");
    // For open, the row's file is the input and has to exist; for save it is the destination, and
    // in.cfgp is the input.
    if (!row.save) WriteFile(file, "CFGP\npayload");
    // Several rows in a row expect Alpha, so output left from the previous row could pass for this
    // one's.
    fs::remove(mRoot + "/out.bin", ec);

    std::vector<std::string> which = {"which", file, "--json"};
    if (row.save) which.push_back("--save");
    if (row.limit != 0) which.insert(which.end(), {"--priority-limit", std::to_string(row.limit)});
    const HostRun explained = Host(which);
    const nlohmann::json answer = Json(explained);
    // Checked before the rows split: the rule has to be given even when no converter is chosen. A
    // missing key reads as empty here and fails as well.
    EXPECT_FALSE(answer.value("rule", "").empty());

    std::vector<std::string> run;
    if (row.save) {
      // Both save rows write out.cfgp. Removing it makes sure that the bytes read below come from
      // this save.
      fs::remove(file, ec);
      run = {"save", mRoot + "/in.cfgp", file};
    } else {
      run = {"open", file, "-o", mRoot + "/out.bin"};
      // The conversion gets the same limit as which did; otherwise the two could rightly name
      // different converters.
      if (row.limit != 0) run.insert(run.end(), {"--priority-limit", std::to_string(row.limit)});
    }
    const HostRun converted = Host(run);
    // Code 3 means that no converter fits, and which and the conversion have to agree on it. The
    // remaining checks need a winner, so the row ends here.
    if (row.chosen == nullptr) {
      EXPECT_EQ(explained.exitCode, 3);
      EXPECT_TRUE(answer["chosen"].is_null()) << answer.dump();
      EXPECT_FALSE(answer.value("reason", "").empty()) << answer.dump();
      EXPECT_EQ(converted.exitCode, 3) << converted.err;
      continue;
    }
    EXPECT_EQ(explained.exitCode, 0) << explained.err;
    EXPECT_EQ(answer["chosen"]["displayName"], row.chosen) << answer.dump();
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    const std::string produced = row.save ? ReadFile(file) : ReadFile(mRoot + "/out.bin");
    // An opened project starts with the stamp, such as "Beta\n", while a saved file keeps its
    // "CFGP\n" line first, giving "CFGP\nAlpha\n". Only this prefix is compared; output shorter
    // than it fails too.
    const std::string stamp = (row.save ? std::string("CFGP\n") : std::string()) + row.chosen + "\n";
    EXPECT_EQ(produced.substr(0, stamp.size()), stamp) << "the conversion used another converter than which named";
  }

  // The text form names the rule and the winner.
  Converter("a", "name=Alpha\npriority=5\n");
  // These two replace the plug-ins and configurations of the last table row, including its save=0.
  // Beta then wins with 7 against 5.
  Converter("b", "name=Beta\npriority=7\n");
  const HostRun text = Host({"which", mRoot + "/x.cfgp"});
  EXPECT_NE(text.out.find("rule: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("chosen: \"Beta\""), std::string::npos) << text.out;
}

TEST_F(Commands, ListAllGivesEveryFileItsStateAndReason) {
  Converter("good", "name=Good\n");
  Converter("empty-extensions", "name=Empty\nextensions=\n");
  Copy(NOENTRY_PLUGIN_PATH, Lib("plain"));
  Copy(MANGLED_PLUGIN_PATH, Lib("mangled"));
  Copy(MANGLED_HIDDEN_PLUGIN_PATH, Lib("mangled-hidden"));
  Copy(CRASH_PLUGIN_PATH, Lib("crasher"));
  // This one has a library's name but not its contents, so it gets as far as loading and fails
  // there; readme.txt is already turned away for its suffix.
  WriteFile(mPlugins + "/" + Lib("broken"), "not a library at all");
  WriteFile(mPlugins + "/readme.txt", "notes");

  const nlohmann::json all = Json(Host({"list", "--all", "--json"}));
  std::map<std::string, nlohmann::json> byName;
  for (const auto& plugin : all["plugins"])
    byName[fs::path(plugin["file"].get<std::string>()).filename().string()] = plugin;
  struct Expected {
    std::string file;
    const char* state;
    const char* reason;  // a part of it
  };
#if defined(_WIN32)
  // dllexport exports the C++ name whatever the linker is told.
  const char* const hiddenCppName = "exports _Z22xProjectConverterEntryiPv, not xProjectConverterEntry";
#else
  // Without extern "C" the symbol carries the parameter types: 22 is the length of the name, i
  // stands for int and Pv for void*. A lookup of the plain name therefore misses it. Here the
  // library contains that symbol but does not export it, so the reason has to differ from the one
  // for "mangled".
  const char* const hiddenCppName =
      "exports no xProjectConverterEntry: it holds _Z22xProjectConverterEntryiPv, a C++ name it does not export";
#endif
  const std::vector<Expected> expected = {
      {Lib("good"), "converter", ""},
      {Lib("empty-extensions"), "unusable",
       "offers neither open nor save: open dropped because its extensions are empty; save dropped because its "
       "extensions are empty"},
      {Lib("plain"), "not a converter", "no xProjectConverterEntry"},
      {Lib("mangled"), "not a converter", "exports _Z22xProjectConverterEntryiPv, not xProjectConverterEntry"},
      {Lib("mangled-hidden"), "not a converter", hiddenCppName},
      {Lib("crasher"), "crashed", "crashed while asked what it can do (probe): access violation"},
      {Lib("broken"), "cannot load", ""},
      {"readme.txt", "not a library", "suffix"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.file);
    // Fatal on purpose: operator[] below would insert a null entry for an absent file, and reading
    // its reason as a string would throw.
    ASSERT_TRUE(byName.count(e.file)) << all.dump();
    EXPECT_EQ(byName[e.file]["state"], e.state);
    // An empty expected reason is found in any string, so those rows check only the state.
    EXPECT_NE(byName[e.file]["reason"].get<std::string>().find(e.reason), std::string::npos)
        << byName[e.file]["reason"];
  }
  for (const char* stem : {"mangled", "mangled-hidden"})
    EXPECT_NE(byName[Lib(stem)]["reason"].get<std::string>().find("declare the entry point extern \"C\""),
              std::string::npos)
        << stem;
  // The table accepts any reason for this file, so make sure here that there is one.
  EXPECT_FALSE(byName[Lib("broken")]["reason"].get<std::string>().empty());

  // A plain listing: converters and failed plug-ins, not the rest.
  const nlohmann::json plain = Json(Host({"list", "--json"}));
  std::vector<std::string> states;
  for (const auto& plugin : plain["plugins"]) states.push_back(plugin["state"]);
  // The order counts as well. It follows the file names: broken, crasher, empty-extensions, good.
  // The plug-ins without an entry point and the text file are absent.
  EXPECT_EQ(states, (std::vector<std::string>{"cannot load", "crashed", "unusable", "converter"}));
  const HostRun text = Host({"list", "--all"});
  EXPECT_NE(text.out.find(Lib("plain") + "  skipped (not a converter: exports no xProjectConverterEntry)"),
            std::string::npos)
      << text.out;
}

TEST_F(Commands, InspectShowsOneFileAsTheHostAndTheImporterSeeIt) {
  Converter("alpha", "name=Alpha\nextensions=*.cfgp\npriority=42\n");
  const std::string file = mPlugins + "/" + Lib("alpha");
  // No --plugins: the file's own folder is scanned.
  const HostRun run = RunHost({"--no-cache", "inspect", file, "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json plugin = Json(run)["plugin"];
  EXPECT_EQ(plugin["state"], "converter");
  EXPECT_EQ(plugin["size"], fs::file_size(file));
  EXPECT_FALSE(plugin["modified"].get<std::string>().empty());
  EXPECT_EQ(plugin["values"]["openPriority"], 42);
  // The length is given because a plain literal would end at its first NUL: 20 characters of
  // label, a NUL, 6 of pattern and a NUL make 28.
  EXPECT_EQ(plugin["values"]["openFileFilter"], std::string("Config test (*.cfgp)\0*.cfgp\0", 28));
  EXPECT_EQ(plugin["importer"]["extension"], "CFGP");
  // The same filter split at its NUL into an array of two strings, label and pattern.
  EXPECT_EQ(plugin["importer"]["filterEntry"], (nlohmann::json{"Config test (*.cfgp)", "*.cfgp"}));

  const HostRun text = RunHost({"--no-cache", "inspect", file});
  EXPECT_NE(text.out.find("state:     converter"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("extension \"CFGP\""), std::string::npos) << text.out;
  // No such file was ever made. That is exit code 2, not the 3 used when no converter fits.
  const HostRun elsewhere = Host({"inspect", mRoot + "/" + Lib("nowhere")});
  EXPECT_EQ(elsewhere.exitCode, 2);
}

TEST_F(Commands, ACrashDuringAConversionIsToldApartFromAFailure) {
  WriteFile(mRoot + "/in.cfgp", "CFGP\npayload");
  struct Case {
    const char* config;
    std::vector<std::string> args;
    const char* message;
  };
  // The last case turns open off and leaves the name empty; the check after the loop relies on it
  // being last.
  const std::vector<Case> cases = {
      {"defect=crash-open\n",
       {"open", mRoot + "/in.cfgp", "-o", mRoot + "/out.bin"},
       "the plug-in crashed during open: access violation"},
      {"defect=crash-open-setup\n",
       {"open", mRoot + "/in.cfgp", "-o", mRoot + "/out.bin"},
       "the plug-in crashed during open setup: access violation"},
      {"defect=crash-save\nopen=0\nname=\n",
       {"save", mRoot + "/in.cfgp", mRoot + "/out.cfgp"},
       "the plug-in crashed during save: access violation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Converter("converter", c.config);
    const HostRun run = Host(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A crash shares exit code 1 with an ordinary failure, so the wording is what separates them:
    // a failure reads "open failed:" or "save failed:".
    EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
  }
  // The last one has no display name: its crash report names its file.
  const HostRun run = Host(cases.back().args);
  const size_t report = run.err.find("crash report: ProjectConverter plug-in in ");
  ASSERT_NE(report, std::string::npos) << run.err;
  // The search starts at the report, so a mention of the file earlier on stderr does not count.
  EXPECT_NE(run.err.find(Lib("converter") + " crashed", report), std::string::npos) << run.err;
}

TEST_F(Commands, TheCommandLineExplainsItself) {
  const HostRun help = RunHost({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* text : {"Exit codes:", "KEELSON_PLUGIN_PATH", "--plugins DIR", "--cache FILE", "which", "inspect"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  // Option values are shown by kind, such as DIR or FILE; a generic TEXT anywhere in the help
  // fails the test.
  EXPECT_EQ(help.out.find("TEXT"), std::string::npos) << help.out;

  const HostRun helpList = RunHost({"help", "list"});
  EXPECT_EQ(helpList.exitCode, 0) << helpList.err;
  EXPECT_NE(helpList.out.find("--all"), std::string::npos) << helpList.out;

  const HostRun unknown = RunHost({"frobnicate"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("unknown command 'frobnicate'"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("list, filters, open, save, which, inspect"), std::string::npos) << unknown.err;

  // With a converter for .cfgp in place, the missing input is the only thing wrong, and the exit
  // code has to be 2 rather than 3.
  Converter("a", "name=Alpha\n");
  const HostRun missing = Host({"open", mRoot + "/nope.cfgp"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot read " + mRoot + "/nope.cfgp: no such file or directory"), std::string::npos)
      << missing.err;

  WriteFile(mRoot + "/in.cfgp", "CFGP\npayload");
  // The folder carries a matching extension, so a converter fits and the refusal is about the
  // folder itself.
  fs::create_directories(mRoot + "/folder.cfgp");
  const HostRun toFolder = Host({"save", mRoot + "/in.cfgp", mRoot + "/folder.cfgp"});
  EXPECT_EQ(toFolder.exitCode, 2) << toFolder.err;
  EXPECT_NE(toFolder.err.find("it is a folder"), std::string::npos) << toFolder.err;
  const HostRun openToFolder = Host({"open", mRoot + "/in.cfgp", "-o", mRoot + "/folder.cfgp"});
  EXPECT_EQ(openToFolder.exitCode, 2) << openToFolder.err;
}

// What every file under a folder is: its size and modification time, so a
// run that made, removed or rewrote anything shows as a difference.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const std::string& inFolder) {
  // A map keyed by path makes two snapshots comparable whatever order the folder is walked in.
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(inFolder)) {
    std::error_code ec;
    // Folders are recorded with size 0 but with their own modification time. The error_code forms
    // keep one unreadable entry from throwing.
    const uintmax_t size = entry.is_regular_file() ? entry.file_size(ec) : 0;
    files[entry.path().generic_string()] = {size, entry.last_write_time(ec)};
  }
  return files;
}

// Refusals and empty results: each says why in one line, with the exit
// code the help promises, and leaves the disk as it was. An empty out or
// err means that stream must stay empty.
TEST_F(Commands, RefusalsAndEmptyResultsSayWhyAndChangeNothing) {
  Copy(ENV_PLUGIN_PATH, Lib("envelope"));
  const std::string in = mRoot + "/in.envp";
  WriteFile(in, "envelope contents");
  const std::string empty = mRoot + "/empty", plain = mRoot + "/plain";
  fs::create_directories(empty);
  fs::create_directories(plain);
  // A library without the entry point: the folder is not empty, yet it still has to count as
  // holding no converter.
  fs::copy_file(NOENTRY_PLUGIN_PATH, plain + "/" + Lib("plain"));
  const std::vector<std::string> plugins{"--plugins", mPlugins, "--no-cache"};
  const std::string missingCache = mRoot + "/missing/deeper/plugin-cache";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int exitCode;
    std::string err;  // a part of the one line on stderr
    std::string out;  // a part of stdout
  };
  const std::vector<Row> rows = {
      {"cache in a missing folder",
       {"--plugins", mPlugins, "--cache", missingCache, "list"},
       {},
       2,
       "cannot write plug-in cache " + missingCache + ": no such folder",
       ""},
      {"cache in a folder that is a file",
       {"--plugins", mPlugins, "--cache", in + "/plugin-cache", "list"},
       {},
       2,
       "no such folder",
       ""},
      {"empty output name", {"open", in, "-o", ""}, {}, 2, "output file name is empty", ""},
      {"open fails without a text",
       {"open", in, "-o", mRoot + "/out.bin"},
       {{"KEELSON_TEST_OPEN_RESULT", "-1"}},
       1,
       "keelson-host: open failed: the plug-in gave no reason\n",
       ""},
      {"open fails with a text",
       {"open", in, "-o", mRoot + "/out.bin"},
       {{"KEELSON_TEST_OPEN_RESULT", "-1"}, {"KEELSON_TEST_ERROR_TEXT", "broken envelope"}},
       1,
       "keelson-host: open failed: broken envelope\n",
       ""},
      {"save fails without a text",
       {"save", in, mRoot + "/out.envp"},
       {{"KEELSON_TEST_SAVE_RESULT", "-3"}},
       1,
       "keelson-host: save failed: the plug-in gave no reason\n",
       ""},
      {"list finds no converter",
       {"--plugins", empty, "--plugins", plain, "--no-cache", "list"},
       {},
       0,
       "keelson-host: no converter plug-ins in: " + empty + ", " + plain + "\n",
       ""},
      {"list --json finds no converter",
       {"--plugins", empty, "--no-cache", "list", "--json"},
       {},
       0,
       "no converter plug-ins in: " + empty + "\n",
       "\"plugins\":[]"},
      {"list finds one", {"list"}, {}, 0, "", Lib("envelope")},
      {"help alone lists the commands", {"help"}, {}, 0, "", "Usage: keelson-host [OPTIONS] SUBCOMMAND"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    // Rows that start with --plugins bring their own folders and cache options, and help runs
    // without any. The other rows start with a subcommand and get the default options in front of
    // it. Each row needs at least one argument.
    if (args[0] != "--plugins" && args[0] != "help") args.insert(args.begin(), plugins.begin(), plugins.end());
    // Taken anew for every row, so a change made by one run is not blamed on the next.
    const auto before = Snapshot(mRoot);
    const HostRun run = RunHost(args, row.env);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    if (row.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.ErrLines().find(row.err), std::string::npos) << run.err;
      // Exactly one newline is allowed, so an extra warning fails the row even when the expected
      // text is there.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    if (row.out.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(row.out), std::string::npos) << run.out;
    }
    EXPECT_TRUE(Snapshot(mRoot) == before) << "the run changed the test's folder";
  }
}

#if !defined(_WIN32)
TEST_F(Commands, NamesKeepEveryByteOnPosix) {
  // A backslash is part of a POSIX file name, and a name that is not UTF-8
  // still gives valid JSON with its exact bytes beside it.
  Converter("a\\b", "name=Backslash\n");
  Converter("bad\xff", "name=Bad\n");
  const HostRun text = Host({"list"});
  EXPECT_NE(text.out.find(Lib("a\\b")), std::string::npos) << text.out;

  const nlohmann::json listed = Json(Host({"list", "--json"}));
  // Fatal, because the lines below index both entries; "a\b" sorts before "bad".
  ASSERT_EQ(listed["plugins"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["plugins"][0]["file"], mPlugins + "/" + Lib("a\\b"));
  // The exact bytes appear only when the name is not valid UTF-8. A backslash alone does not call
  // for them.
  EXPECT_FALSE(listed["plugins"][0].contains("fileBytes"));
  // The stray byte becomes U+FFFD, which is EF BF BD in UTF-8. In fileBytes the same byte is
  // spelled out as the four characters \xFF.
  EXPECT_EQ(listed["plugins"][1]["file"], mPlugins + "/bad\xEF\xBF\xBD.so");
  EXPECT_EQ(listed["plugins"][1]["fileBytes"], mPlugins + "/bad\\xFF.so");

  // The extension of "x.cfgp\\y" is "cfgp\\y": nothing opens it.
  WriteFile(mRoot + "/x.cfgp\\y", "CFGP\npayload");
  // The file exists, so 3 here means that no converter matched and not that the input could not be
  // read.
  EXPECT_EQ(Host({"which", mRoot + "/x.cfgp\\y"}).exitCode, 3);
}
#endif

}  // namespace

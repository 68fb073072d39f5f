// keelson-host and the plug-ins it runs never harm a file or use the wrong
// one: output targets of every kind, names that are not UTF-8, cache files
// that are no cache, plug-ins replaced behind the cache's back, success
// without data, a save whose plug-in crashes, and plug-in texts that try to
// drive the terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostFolderTest.h"
#include "HostProcess.h"

#if !defined(_WIN32)
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class Files : public HostFolderTest {
 protected:
  Files() : HostFolderTest("keelson-files-") {}
};

size_t Lines(const std::string& inText) { return static_cast<size_t>(std::count(inText.begin(), inText.end(), '\n')); }

#if !defined(_WIN32)

// Reads a FIFO on a thread of its own while the host writes it. The read
// end is open before the host starts, so the host's open for writing does
// not wait; Finish() (after the host has ended) returns what arrived, and
// returns even when no writer ever came.
class FifoReader {
 public:
  explicit FifoReader(const std::string& inPath) : mFD(::open(inPath.c_str(), O_RDONLY | O_NONBLOCK)) {
    mThread = std::thread([this] {
      if (mFD < 0) return;
      for (;;) {
        pollfd event{mFD, POLLIN, 0};
        ::poll(&event, 1, 20);
        if (event.revents & POLLIN) {
          char buffer[4096];
          const ssize_t n = ::read(mFD, buffer, sizeof buffer);
          if (n > 0) {
            mBytes.append(buffer, static_cast<size_t>(n));
            continue;
          }
        }
        // A writer came and went, or the host ended without one.
        if ((event.revents & POLLHUP) || mStop) break;
      }
    });
  }
  ~FifoReader() {
    if (mThread.joinable()) Finish();
  }
  std::string Finish() {
    mStop = true;
    mThread.join();
    if (mFD >= 0) ::close(mFD);
    mFD = -1;
    return mBytes;
  }

 private:
  int mFD;
  std::string mBytes;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

struct stat LinkStat(const std::string& inPath) {
  struct stat st {};
  ::lstat(inPath.c_str(), &st);
  return st;
}

#endif

// ---------------------------------------------------------------------------

TEST_F(Files, OutputTargetsAreWrittenByTheirKind) {
  AddPlugin(EXCHANGE_PATH, Lib("exchange"));
  const std::string project = mRoot + "/demo.txt";
  WriteFile(project, std::string("a project\r\n\x1A with awkward bytes\0", 32));
  const std::string package = mRoot + "/demo.kxp";
  const HostRun made = Host({"save", project, package, "--guid", "2D887736-82FA-4239-9B42-9019215E470D"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string packageBytes = ReadFile(package);
  ASSERT_FALSE(packageBytes.empty());
  const std::string projectBytes = ReadFile(project);

  enum class Kind { kNewFile, kPrivateFile, kSymlink, kDanglingSymlink, kHardLink, kFifo, kLinkToFifo, kDevice };
  struct Row {
    const char* name;
    Kind kind;
  };
  std::vector<Row> rows = {{"new file", Kind::kNewFile}, {"existing 0600 file", Kind::kPrivateFile}};
#if !defined(_WIN32)
  rows.insert(rows.end(), {{"symlink to a 0640 file", Kind::kSymlink},
                           {"dangling symlink", Kind::kDanglingSymlink},
                           {"hard link", Kind::kHardLink},
                           {"FIFO", Kind::kFifo},
                           {"symlink to a FIFO", Kind::kLinkToFifo},
                           {"character device of the test's own", Kind::kDevice}});
#endif

  for (const bool isSave : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(isSave ? "save to " : "open -o ") + row.name);
      const std::string dir = mRoot + "/" + (isSave ? "s-" : "o-") + std::to_string(static_cast<int>(row.kind));
      fs::create_directories(dir);
      const std::string target = dir + "/out.kxp";
      const std::string real = dir + "/real.kxp";
      const std::string other = dir + "/other-name.kxp";
      const std::string expected = isSave ? packageBytes : projectBytes;
#if !defined(_WIN32)
      switch (row.kind) {
        case Kind::kNewFile:
          break;
        case Kind::kPrivateFile:
          WriteFile(target, "old");
          ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
          // Where the process may set owners, another one's file keeps its
          // owner and group.
          if (::geteuid() == 0) {
            ASSERT_EQ(0, ::chown(target.c_str(), 12345, 12346));
          }
          break;
        case Kind::kSymlink:
          WriteFile(real, "old");
          ASSERT_EQ(0, ::chmod(real.c_str(), 0640));
          ASSERT_EQ(0, ::symlink("real.kxp", target.c_str()));
          break;
        case Kind::kDanglingSymlink:
          ASSERT_EQ(0, ::symlink("real.kxp", target.c_str()));
          break;
        case Kind::kHardLink:
          WriteFile(target, "old");
          ASSERT_EQ(0, ::link(target.c_str(), other.c_str()));
          break;
        case Kind::kFifo:
          ASSERT_EQ(0, ::mkfifo(target.c_str(), 0600));
          break;
        case Kind::kLinkToFifo:
          ASSERT_EQ(0, ::mkfifo(real.c_str(), 0600));
          ASSERT_EQ(0, ::symlink(real.c_str(), target.c_str()));
          break;
        case Kind::kDevice:
          // The null device's numbers, as a node in the test's own folder.
          if (::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            std::printf("[  SKIPPED ] %s: mknod is not permitted here (%s)\n", row.name, std::strerror(errno));
            continue;
          }
          break;
      }
#else
      if (row.kind == Kind::kPrivateFile) WriteFile(target, "old");
#endif

#if !defined(_WIN32)
      const std::string fifo = row.kind == Kind::kFifo ? target : real;
      std::unique_ptr<FifoReader> reader;
      if (row.kind == Kind::kFifo || row.kind == Kind::kLinkToFifo) reader = std::make_unique<FifoReader>(fifo);
#endif
      const HostRun run = isSave ? Host({"save", project, target, "--guid", "2D887736-82FA-4239-9B42-9019215E470D"})
                                 : Host({"open", package, "-o", target});
      EXPECT_EQ(run.exitCode, 0) << run.err;

#if !defined(_WIN32)
      std::string delivered;
      if (reader) delivered = reader->Finish();
      const struct stat st = LinkStat(target);
      switch (row.kind) {
        case Kind::kNewFile:
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(ReadFile(target), expected);
          break;
        case Kind::kPrivateFile:
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(st.st_mode & 07777, 0600u);
          EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 12345u : ::geteuid());
          if (::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, 12346u);
          }
          EXPECT_EQ(ReadFile(target), expected);
          break;
        case Kind::kSymlink:
        case Kind::kDanglingSymlink:
          EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
          EXPECT_EQ(ReadFile(real), expected);
          if (row.kind == Kind::kSymlink) {
            EXPECT_EQ(LinkStat(real).st_mode & 07777, 0640u);
          }
          break;
        case Kind::kHardLink:
          // Replaced atomically: the link is split, the other name keeps
          // the old contents.
          EXPECT_EQ(ReadFile(target), expected);
          EXPECT_EQ(ReadFile(other), "old");
          EXPECT_EQ(st.st_nlink, 1u);
          break;
        case Kind::kFifo:
        case Kind::kLinkToFifo:
          EXPECT_EQ(delivered, expected) << "the FIFO's reader did not get the bytes";
          EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));
          if (row.kind == Kind::kLinkToFifo) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
          }
          break;
        case Kind::kDevice:
          EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
          EXPECT_EQ(st.st_rdev, makedev(1, 3));
          break;
      }
      // Nothing left behind beside the target.
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "out.kxp" || name == "real.kxp" || name == "other-name.kxp") << "left behind: " << name;
      }
#else
      EXPECT_EQ(ReadFile(target), expected);
#endif
    }
  }
}

// ---------------------------------------------------------------------------

#if !defined(_WIN32)

// Bytes that are not UTF-8 name the files they name: the host, the module
// and the plug-ins carry them as lone surrogates and back, so a decoy
// spelled with U+FFFD where the stray byte was is never used.
TEST_F(Files, NamesThatAreNotUTF8NameTheirOwnFiles) {
  const std::string oddFolder = mRoot + "/plug-ins \xff";
  fs::create_directories(oddFolder);
  AddPlugin(EXCHANGE_PATH, Lib("exchange \xfe"), oddFolder);
  const std::string kReplacement = "\xef\xbf\xbd";
  const std::string guid = "2D887736-82FA-4239-9B42-9019215E470D";
  auto host = [&](std::vector<std::string> inArgs) {
    std::vector<std::string> args{"--plugins", oddFolder, "--no-cache"};
    args.insert(args.end(), inArgs.begin(), inArgs.end());
    return RunHost(args);
  };

  // The plug-in in a folder, and with a name, that are not UTF-8 loads.
  const HostRun listed = host({"list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("exchange \\xFE.so\n"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("FAILED"), std::string::npos) << listed.out;
  // JSON stays valid UTF-8: each stray byte as U+FFFD in the name, and the
  // exact bytes, escaped, beside it.
  const HostRun json = host({"list", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("/plug-ins \xEF\xBF\xBD/exchange \xEF\xBF\xBD.so\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"fileBytes\":\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("/plug-ins \\\\xFF/exchange \\\\xFE.so\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find_first_of("\xfe\xff"), std::string::npos) << json.out;

  const std::string real = mRoot + "/s\xfe.txt";
  const std::string decoy = mRoot + "/s" + kReplacement + ".txt";
  WriteFile(real, "the real project");
  WriteFile(decoy, "the decoy project");
  const std::string plain = mRoot + "/plain.txt";
  WriteFile(plain, "a plain project");

  struct Row {
    const char* name;
    std::string source;        // saved into `saved`
    std::string saved;         // the package that must exist afterwards
    std::string mustNotExist;  // the decoy spelling of it
    std::string project;       // what opening it gives back
  };
  const std::vector<Row> rows = {
      {"destination with \\xff", plain, mRoot + "/dest\xff.kxp", mRoot + "/dest" + kReplacement + ".kxp",
       "a plain project"},
      {"source with \\xfe beside its decoy", real, mRoot + "/from-real.kxp", "", "the real project"},
      {"both, and a stray byte of a longer sequence", real, mRoot + "/a\xe2\x82.kxp",
       mRoot + "/a" + kReplacement + kReplacement + ".kxp", "the real project"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HostRun saved = host({"save", row.source, row.saved, "--guid", guid});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_TRUE(FileExists(row.saved));
    if (!row.mustNotExist.empty()) {
      EXPECT_FALSE(FileExists(row.mustNotExist)) << "the decoy spelling was written";
    }

    // Opening it: a decoy package with other contents lies beside it.
    if (!row.mustNotExist.empty()) {
      const HostRun decoySaved = host({"save", plain == row.source ? real : plain, row.saved + ".decoy.kxp"});
      ASSERT_EQ(decoySaved.exitCode, 0) << decoySaved.err;
      fs::rename(row.saved + ".decoy.kxp", row.mustNotExist);
    }
    const HostRun opened = host({"open", row.saved});
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(opened.out, row.project);
  }
}

#endif

// ---------------------------------------------------------------------------

// A cache file that is no cache costs one warning line and a rebuild, never
// a hang or a read of everything it would give.
TEST_F(Files, CacheFilesThatAreNoCacheAreRefusedAtOnceAndRebuilt) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  ASSERT_EQ(Host({"list"}).exitCode, 0);
  const std::string good = ReadFile(mCache);
  ASSERT_GT(good.size(), 12u);
  const std::string magic = good.substr(0, 8);
  auto header = [&](uint32_t inVersion) {
    std::string bytes = magic;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((inVersion >> shift) & 0xFF));
    return bytes;
  };
  const uint32_t current = static_cast<uint8_t>(good[8]) | (static_cast<uint32_t>(static_cast<uint8_t>(good[9])) << 8);

  struct Row {
    const char* name;
    std::function<bool()> make;  // false: cannot be made here
    const char* reason;
  };
  const uint64_t kSparseSize = uint64_t{6} << 30;
  auto sparse = [&](uint32_t inVersion) {
    return [&, inVersion] {
      WriteFile(mCache, header(inVersion));
      std::error_code ec;
      fs::resize_file(mCache, kSparseSize, ec);
      return !ec;
    };
  };
  std::vector<Row> rows = {
      {"6 GiB sparse file with the magic and the current version", sparse(current), "larger than 64 MiB"},
      {"6 GiB sparse file with the magic and an old version", sparse(current - 1), "unsupported format version"},
      {"cache of the previous format",
       [&] {
         std::string old = header(current - 1) + good.substr(12);
         WriteFile(mCache, old);
         return true;
       },
       "unsupported format version"},
  };
#if !defined(_WIN32)
  rows.push_back({"FIFO", [&] { return ::mkfifo(mCache.c_str(), 0600) == 0; }, "not a regular file"});
  // Reading it is the point: it never ends.
  rows.push_back(
      {"symlink to /dev/zero", [&] { return ::symlink("/dev/zero", mCache.c_str()) == 0; }, "not a regular file"});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(mCache, ec);
    if (!row.make()) {
      std::printf("[  SKIPPED ] %s: cannot be made here\n", row.name);
      continue;
    }
    const size_t loads = LoadCount();
    const HostRun run = Host({"list"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("ignoring plug-in cache"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("rebuilt it"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Envelope"), std::string::npos);
    EXPECT_EQ(LoadCount(), loads + 1);
    const HostRun next = Host({"list"});
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(LoadCount(), loads + 1) << "the rebuilt cache was not used";
  }
}

// ---------------------------------------------------------------------------

#if !defined(_WIN32)

// A plug-in replaced by a build of the same size with the same
// modification time is probed again: the cache also knows the file's inode
// and change time, which no copy can keep.
TEST_F(Files, PluginReplacedWithTheSameSizeAndTimeIsProbedAgain) {
  const std::string plugin = mPlugins + "/" + Lib("converter");
  const std::string bytes = ReadFile(ENV_PLUGIN_PATH);
  struct Row {
    const char* name;
    bool inPlace;  // cp -p over it (same inode) or a new file renamed over it
  };
  const std::vector<Row> rows = {{"rewritten in place, time put back (cp -p)", true},
                                 {"new file renamed over it, time copied (touch -r)", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(plugin, bytes);
    const HostRun first = Host({"list"}, {{"KEELSON_TEST_NAME", "Old build"}});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_NE(first.out.find("Old build"), std::string::npos) << first.out;
    struct stat before {};
    ASSERT_EQ(0, ::stat(plugin.c_str(), &before));
    // The change time has a clock tick of its own; let it move on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const std::string written = row.inPlace ? plugin : plugin + ".new";
    WriteFile(written, bytes);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, written.c_str(), times, 0));
    if (!row.inPlace) {
      ASSERT_EQ(0, ::rename(written.c_str(), plugin.c_str()));
    }
    struct stat after {};
    ASSERT_EQ(0, ::stat(plugin.c_str(), &after));
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const size_t loads = LoadCount();
    const HostRun second = Host({"list"}, {{"KEELSON_TEST_NAME", "New build"}});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(LoadCount(), loads + 1) << "the replaced plug-in was taken from the cache";
    EXPECT_NE(second.out.find("New build"), std::string::npos) << second.out;
    // Unchanged from then on: the cache answers again.
    const HostRun third = Host({"list"});
    EXPECT_EQ(LoadCount(), loads + 1);
    EXPECT_NE(third.out.find("(from cache)"), std::string::npos) << third.out;
  }
}

#endif

// ---------------------------------------------------------------------------

TEST_F(Files, SuccessWithoutDataIsAFailureAndTouchesNothing) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  const std::string in = mRoot + "/in.envp";
  WriteFile(in, "project bytes");
  const std::string existing = mRoot + "/existing.envp";
  const std::string missing = mRoot + "/missing.envp";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* message;
    std::string output;  // must be as it was ("" for: must not exist)
  };
  const std::vector<Row> rows = {
      {"open to an existing file", {"open", in, "-o", existing}, "reported success but delivered no data", existing},
      {"open to a new file", {"open", in, "-o", missing}, "reported success but delivered no data", ""},
      {"open to standard output", {"open", in}, "reported success but delivered no data", ""},
      {"save over an existing file", {"save", in, existing}, "reported success but wrote no file", existing},
      {"save to a new file", {"save", in, missing}, "reported success but wrote no file", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(existing, "keep me");
    std::error_code ec;
    fs::remove(missing, ec);
    const HostRun run = Host(row.args, {{"KEELSON_TEST_NO_DATA", "1"}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(existing), "keep me");
    EXPECT_FALSE(FileExists(missing));
  }
  // The same plug-in with data succeeds: the check is on the data.
  EXPECT_EQ(Host({"open", in, "-o", missing}).exitCode, 0);
  EXPECT_EQ(ReadFile(missing), "project bytes");
}

// ---------------------------------------------------------------------------

// A plug-in that crashes in the middle of a save, its destination already
// opened for writing (and so emptied), leaves the old file as it was: the
// host kept it aside and puts it back.
TEST_F(Files, SaveOverAFileWhosePluginCrashesLeavesItIntact) {
  AddPlugin(CONFIG_PLUGIN_PATH, Lib("crash"));
  WriteFile(mPlugins + "/" + Lib("crash") + ".conf", "name=Crash\nextensions=*.crsv\ndefect=crash-save\n");
  const std::string project = mRoot + "/project.txt";
  WriteFile(project, "new project");
  const std::string dir = mRoot + "/out";
  fs::create_directories(dir);
  const std::string kept = dir + "/kept.crsv";
  WriteFile(kept, "old bytes");
#if !defined(_WIN32)
  ASSERT_EQ(0, ::chmod(kept.c_str(), 0640));
#endif
  const HostRun run = Host({"save", project, kept});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("the plug-in crashed during save"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(kept), "old bytes");
#if !defined(_WIN32)
  EXPECT_EQ(LinkStat(kept).st_mode & 07777, 0640u);
#endif
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kept.crsv"});
}

// ---------------------------------------------------------------------------

// The input of a conversion is never its output, whatever name or link
// leads to it: the host refuses before a plug-in runs, and nothing on disk
// changes, the folder included.
TEST_F(Files, AnOutputThatIsTheInputIsRefusedAndNothingIsTouched) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  const std::string dir = mRoot + "/work";
  fs::create_directories(dir);
  const std::string in = dir + "/same.envp";
  WriteFile(in, "project bytes");
  struct Row {
    const char* name;
    std::string output;
  };
  std::vector<Row> rows = {
      {"the same name", in}, {"a ./ spelling", dir + "/./same.envp"}, {"a ../ spelling", dir + "/../work/same.envp"}};
#if !defined(_WIN32)
  ASSERT_EQ(0, ::symlink("same.envp", (dir + "/symlink.envp").c_str()));
  ASSERT_EQ(0, ::link(in.c_str(), (dir + "/hardlink.envp").c_str()));
  rows.push_back({"a symlink to it", dir + "/symlink.envp"});
  rows.push_back({"a hard link to it", dir + "/hardlink.envp"});
  const struct stat before = LinkStat(in);
#endif
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> namesBefore = listing();
  for (const bool isSave : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(isSave ? "save to " : "open -o ") + row.name);
      const HostRun run = isSave ? Host({"save", in, row.output}) : Host({"open", in, "-o", row.output});
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.ErrLines(), "keelson-host: cannot write " + row.output + ": the output is the input file\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(ReadFile(in), "project bytes");
      EXPECT_EQ(listing(), namesBefore);
#if !defined(_WIN32)
      const struct stat after = LinkStat(in);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
#endif
    }
  }
  // Another file beside it is written as usual.
  EXPECT_EQ(Host({"open", in, "-o", dir + "/other.envp"}).exitCode, 0);
  EXPECT_EQ(ReadFile(dir + "/other.envp"), "project bytes");
}

// ---------------------------------------------------------------------------

// Plug-in names, descriptions, messages, crash reports and file names reach
// the terminal with their control characters escaped: no faked lines, no
// escape sequences. (The name holds "Crash" so that the memcheck run, which
// leaves out deliberate faults, leaves this one out too.)
TEST_F(Files, ControlCharactersInPluginTextsAndCrashReportsAreEscaped) {
  // ESC [ 2 J clears the screen; a newline fakes a line; DEL, the C1
  // control CSI (U+009B) and the line separator U+2028. (The test plug-in
  // reads its texts through the narrow environment, which on Windows holds
  // the ANSI code page's characters only: ASCII there.)
#if defined(_WIN32)
  const std::string evil = "Evil\x1b[2J\nFAKE\x7f!";
  const std::string evilShown = "Evil\\x1B[2J\\nFAKE\\x7F!";
  const std::string evilError = "bad\x1b]0;owned\x07\nFAKE";
#else
  const std::string evil = "Evil\x1b[2J\nFAKE\x7f\xc2\x9b\xe2\x80\xa8!";
  const std::string evilShown = "Evil\\x1B[2J\\nFAKE\\x7F\\x9B\\u2028!";
  const std::string evilError = "bad\x1b]0;owned\x07\nFAKE\x9b";
#endif
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  const std::string in = mRoot + "/in.envp";
  WriteFile(in, "bytes");

  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    size_t lines;       // stdout + stderr
    std::string shown;  // the escaped form expected somewhere
  };
  std::vector<Row> rows = {
      {"list", {"list"}, {{"KEELSON_TEST_NAME", evil}}, 3, evilShown},
      {"filters", {"filters"}, {{"KEELSON_TEST_NAME", evil}}, 2, "Evil\\x1B[2J\\nFAKE"},
      {"error message",
       {"open", in},
       {{"KEELSON_TEST_OPEN_RESULT", "-1"}, {"KEELSON_TEST_ERROR_TEXT", evilError}},
       1,
       "bad\\x1B]0;owned\\x07\\nFAKE"},
      {"crash report of a plug-in so named",
       {"open", in},
       {{"KEELSON_TEST_NAME", evil}, {"KEELSON_TEST_CRASH_ON_OPEN", "16"}},
       2,  // the crash report and the failed open
       "plug-in \"" + evilShown + "\" crashed"},
  };
#if !defined(_WIN32)
  const std::string evilFile = Lib("evil\x1b[2J\nfile");
  rows.push_back({"file name", {"list"}, {}, 6, "evil\\x1B[2J\\nfile.so"});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
#if !defined(_WIN32)
    std::error_code ec;
    fs::remove(mPlugins + "/" + evilFile, ec);
    if (std::string(row.name) == "file name") AddPlugin(ENV_PLUGIN_PATH, evilFile);
#endif
    const HostRun run = RunHost(
        [&] {
          std::vector<std::string> args{"--plugins", mPlugins, "--no-cache"};
          args.insert(args.end(), row.args.begin(), row.args.end());
          return args;
        }(),
        row.env);
    std::string all = run.out + run.err;
#if defined(_WIN32)
    // Standard error is a text stream there: its line ends are CR LF.
    for (size_t at; (at = all.find("\r\n")) != std::string::npos;) all.erase(at, 1);
#endif
    EXPECT_EQ(Lines(all), row.lines) << all;
    EXPECT_NE(all.find(row.shown), std::string::npos) << all;
    for (size_t i = 0; i < all.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(all[i]);
      EXPECT_FALSE((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) << "raw control byte " << int(c) << " at " << i;
      if (c == 0xC2 && i + 1 < all.size()) {
        const unsigned char next = static_cast<unsigned char>(all[i + 1]);
        EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "raw C1 control at " << i;
      }
    }
    EXPECT_EQ(all.find("\xe2\x80\xa8"), std::string::npos);
  }
}

}  // namespace

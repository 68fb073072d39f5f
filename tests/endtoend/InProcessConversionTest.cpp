// What a plug-in converting inside keelson-host's process does to the
// process, and what keelson-host makes of it: exit() or abort() during the
// conversion is a failure with its reason, never a success or "no
// converter"; a piece the host refused fails the open; a changed working
// folder or a redirected standard output does not move the project.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "HostFolderTest.h"
#include "HostProcess.h"

namespace fs = std::filesystem;

namespace {

class InProcessConversion : public HostFolderTest {
 protected:
  InProcessConversion() : HostFolderTest("keelson-inprocess-") { mHostOptions = {"--in-process"}; }

  // A config converter of *.ipc files with the defect.
  void Converter(const std::string& inDefect) {
    AddPlugin(CONFIG_PLUGIN_PATH, Lib("ipc"));
    WriteFile(mPlugins + "/" + Lib("ipc") + ".conf", "name=InProcess\nextensions=*.ipc\ndefect=" + inDefect + "\n");
  }
  std::string Project(const std::string& inPayload) {
    const std::string path = mRoot + "/project.ipc";
    WriteFile(path, "CFGP\n" + inPayload);
    return path;
  }
};

TEST_F(InProcessConversion, APlugInEndingTheProcessIsAFailureWithItsReason) {
  struct Case {
    const char* defect;
    bool save;
    const char* message;
  };
  const Case cases[] = {
      {"exit0-open", false, "keelson-host: the plug-in ended the process during open"},
      {"abort-open", false, "keelson-host: the plug-in ended the process during open"},
      {"exit0-save", true, "keelson-host: the plug-in ended the process during save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    Converter(c.defect);
    const std::string project = Project("payload");
    const std::string output = mRoot + "/out.ipc";
    std::error_code ec;
    fs::remove(output, ec);
    const HostRun run =
        c.save ? HostThatMayDie({"save", project, output}) : HostThatMayDie({"open", project, "-o", output});
    EXPECT_EQ(0, run.signal);
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    if (!c.save) {
      EXPECT_FALSE(FileExists(output));
    }
  }
}

// The plug-in hands over a piece the host refuses, ignores the refusal and
// says it succeeded: the project would have a hole in it.
TEST_F(InProcessConversion, ARefusedPieceFailsTheOpenAndNothingIsWritten) {
  Converter("ignore-refusal");
  const std::string output = mRoot + "/out.otio";
  const HostRun run = Host({"open", Project(std::string(2000, 'p')), "-o", output});
  EXPECT_EQ(1, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.err.find("the host could not take part of the project (a piece of 1025 bytes, outside 1 to 1024)"))
      << run.err;
  EXPECT_FALSE(FileExists(output));
}

// A relative output name means the folder keelson-host was started in,
// whatever folder the plug-in moves to.
TEST_F(InProcessConversion, ARelativeOutputGoesWhereTheUserWasWhateverThePlugInDoes) {
  Converter("chdir-open");
  const std::string work = mRoot + "/work";
  fs::create_directories(work);
  const std::string project = Project("moved");
  const fs::path before = fs::current_path();
  fs::current_path(work);
  const HostRun run = Host({"open", project, "-o", "cut.otio"});
  fs::current_path(before);
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("moved", ReadFile(work + "/cut.otio"));
  EXPECT_FALSE(FileExists(mRoot + "/cut.otio"));
}

// The project goes to the standard output keelson-host was given, as its
// bytes, after the plug-in sent its own standard output elsewhere.
TEST_F(InProcessConversion, AStandardOutputThePlugInRedirectedStillGetsTheProject) {
  Converter("stdout-open");
  const std::string payload = "line one\nline two\r\n\x1a end";
  const HostRun run = Host({"open", Project(payload)});
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ(payload, run.out);
  EXPECT_EQ(std::string::npos, run.err.find("line one"));
}

// Unload code of a plug-in that ends the process with a status of its own
// once the project is written: keelson-host runs none of it, and its result
// stands.
TEST_F(InProcessConversion, APlugInsUnloadCodeDoesNotChangeTheResult) {
  Converter("unload-exit7");
  const std::string output = mRoot + "/out.otio";
  const HostRun run = Host({"open", Project("kept"), "-o", output});
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("kept", ReadFile(output));
}

// A plug-in whose runtime handles its own faults (Go's turns a nil
// dereference into a panic the plug-in recovers from): the runtime's
// handler is asked before the host's filter, and the conversion goes on.
TEST_F(InProcessConversion, AGoPlugInRecoversFromItsOwnNilDereferenceAndConverts) {
#if defined(GO_PLUGIN_PATH)
  AddPlugin(GO_PLUGIN_PATH, Lib("go_plugin"));
  WriteFile(mRoot + "/x.gotest", "hello go");
  const HostRun run = Host({"open", mRoot + "/x.gotest"});
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("recovered: hello go", run.out);
  EXPECT_EQ(std::string::npos, run.err.find("crash")) << run.err;
#else
  GTEST_SKIP() << "built without the Go plug-in (no Go toolchain, Windows, or a sanitizer build)";
#endif
}

}  // namespace

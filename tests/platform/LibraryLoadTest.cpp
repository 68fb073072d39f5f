// Plug-in libraries loaded through the host's plug-in library object: a
// dependency shipped beside the plug-in, a missing one named, and files that
// are no library this process can load described as what they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ImageBytes.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TestHooks.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary one, removed with its contents when the object goes.
// Path() is empty if none could be made, so tests check it first.
class TestFolder {
 public:
  TestFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && mPath.empty(); ++attempt) {
      const fs::path candidate = fs::temp_directory_path() / ("keelson-load-" + std::to_string(random()));
      std::error_code ec;
      // False also when the folder already exists, so only a folder made here is kept and later
      // deleted. Another random name is tried instead.
      if (fs::create_directory(candidate, ec)) mPath = candidate;
    }
  }
  ~TestFolder() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    if (!mPath.empty()) fs::remove_all(mPath, ec);
  }
  const fs::path& Path() const { return mPath; }

 private:
  fs::path mPath;
};

struct Loaded {
  ML::IPluginLibraryRef library;
  std::string error;
};

// Does not judge the outcome: a failed load still returns the library object, with the reason in
// error. The cast relies on OpenPluginLibrary handing out a refhost::PluginLibrary.
Loaded Load(const fs::path& inPath) {
  Loaded result;
  result.library = refhost::OpenPluginLibrary(refhost::FromUTF8(inPath.u8string()));
  result.library->Load();
  result.error = static_cast<refhost::PluginLibrary*>(result.library.get())->LoadError();
  return result;
}

TEST(LibraryLoad, FindsTheDependencyBesideThePluginAndNamesItWhenMissing) {
  // Declared before the libraries, so it is destroyed after their references are released.
  TestFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const fs::path plugin = folder.Path() / fs::path(NEEDSDEP_PLUGIN_PATH).filename();
  fs::copy_file(NEEDSDEP_PLUGIN_PATH, plugin);

  // Missing first: once the dependency is loaded, the loader would take it
  // by its name from memory.
  {
    // Lives in a block of its own, so this reference is gone before the second attempt on the same
    // path.
    const Loaded alone = Load(plugin);
    EXPECT_EQ(alone.library->GetEntryPoint(u"NeedsDepValue"), nullptr);
    EXPECT_NE(alone.error.find("helperdep"), std::string::npos) << alone.error;
#if defined(_WIN32)
    EXPECT_NE(alone.error.find("it needs helperdep.dll"), std::string::npos) << alone.error;
#endif
  }

  fs::copy_file(HELPERDEP_PATH, folder.Path() / fs::path(HELPERDEP_PATH).filename());
  const Loaded beside = Load(plugin);
  EXPECT_EQ(beside.error, "");
  void* value = beside.library->GetEntryPoint(u"NeedsDepValue");
  ASSERT_NE(value, nullptr) << beside.error;
  EXPECT_EQ(reinterpret_cast<int (*)()>(value)(), 4711);
}

#if defined(_WIN32)

// Writes each case to disk, loads it and expects no entry point and an error that begins with the
// path and says what the file is.
TEST(LibraryLoad, SaysWhatAFileIsThatIsNoLoadableLibrary) {
  TestFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  std::vector<unsigned char> random(4096);
  // The fixed seed gives the same bytes on every run.
  std::mt19937 generator(7);
  for (unsigned char& byte : random) byte = static_cast<unsigned char>(generator());
  // Imports stay empty, so the image is just its 512 bytes of headers.
  ImageSpec x86;
  x86.machine = 0x014C;
  x86.is64Bit = false;

  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* expected;
  } cases[] = {
      {"empty.dll", {}, "not a library (the file is empty)"},
      {"random.dll", random, "not a library"},
      {"x86.dll", MakeImageBytes(x86), "a 32-bit library"},
  };
  for (const auto& c : cases) {
    const fs::path path = folder.Path() / c.name;
    // The temporary stream closes the file at the end of this statement, so the bytes are written
    // out before Load opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    const Loaded loaded = Load(path);
    EXPECT_EQ(loaded.library->GetEntryPoint(u"xProjectConverterEntry"), nullptr) << c.name;
    EXPECT_NE(loaded.error.find(c.expected), std::string::npos) << c.name << ": " << loaded.error;
    // The path once, at the start, and no placeholder of the system's text.
    EXPECT_EQ(loaded.error.find(path.u8string()), 0u) << loaded.error;
    EXPECT_EQ(loaded.error.find(path.u8string(), 1), std::string::npos) << loaded.error;
    EXPECT_EQ(loaded.error.find("%1"), std::string::npos) << loaded.error;
  }
}

#endif

}  // namespace

// Paths cross into UTF-16 and back without loss, and a UTF-16 path that
// stands for no file name of its own is refused, never approximated: by the
// host's conversions and by the module's opening of the save source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SourceStream.h"
#include "refhost/TestHooks.h"

namespace {

using velmar::utility::UTF16String;

#if !defined(_WIN32)

TEST(HostPaths, BytesThatAreNotUTF8BecomeLoneSurrogatesAndBack) {
  struct Row {
    const char* name;
    std::string native;
    UTF16String wide;
  };
  const std::vector<Row> rows = {
      {"ASCII", "/a/b.so", u"/a/b.so"},
      {"valid UTF-8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5", u"\u00e9t\u00e9 \U0001F3B5"},
      {"stray bytes",
       "a\xff"
       "b\xfe",
       u"a\xDCFF"
       "b\xDCFE"},
      {"a sequence cut short", "a\xe2\x82.", u"a\xDCE2\xDC82."},
      {"an overlong form", "\xc0\xaf", u"\xDCC0\xDCAF"},
      {"an encoded surrogate", "\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},
      {"a lone continuation byte after valid text", "\xc3\xa9\xa9", u"\u00e9\xDCA9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UTF16String wide;
    ASSERT_TRUE(refhost::NativePathToUTF16(row.native, wide));
    EXPECT_EQ(wide, row.wide);
    std::string back;
    ASSERT_TRUE(refhost::UTF16ToNativePath(wide, back));
    EXPECT_EQ(back, row.native);
  }
}

TEST(HostPaths, UTF16ThatNamesNoFileOfItsOwnIsRefused) {
  const std::vector<std::pair<const char*, UTF16String>> rows = {
      {"a high surrogate alone", u"a\xD800"},
      {"a low surrogate that stands for no byte", u"a\xDC41"},
      {"escapes that spell valid UTF-8 (another name)", u"\xDCC3\xDCA9"},
      {"escapes spelling a three-byte character", u"\xDCE2\xDC82\xDCAC"},
      {"an embedded NUL", UTF16String(u"a\0b", 3)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    std::string native;
    EXPECT_FALSE(refhost::UTF16ToNativePath(row.second, native));
  }
}

// The module opens exactly the file named: a stray byte as its surrogate,
// never the file whose name would read back as the same text.
TEST(ModuleSourceStream, OpensTheNamedFileOrNone) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() /
                          ("keelson-paths-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(folder);
  const std::string base = folder.string() + "/";
  std::ofstream(base + "s\xfe.txt") << "stray byte";
  std::ofstream(base + "\xc3\xa9.txt") << "e acute";
  std::ofstream(base + "s\xef\xbf\xbd.txt") << "replacement character";
  UTF16String wideBase;
  ASSERT_TRUE(refhost::NativePathToUTF16(base, wideBase));

  struct Row {
    const char* name;
    UTF16String file;
    std::string contents;  // empty: must not open
  };
  const std::vector<Row> rows = {
      {"stray byte", u"s\xDCFE.txt", "stray byte"},
      {"valid text", u"\u00e9.txt", "e acute"},
      {"escapes spelling valid text", u"\xDCC3\xDCA9.txt", ""},
      {"another lone surrogate", u"s\xD800.txt", ""},
      {"a NUL cutting the name short", UTF16String(u"s\xDCFE.txt\0x", 8), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<std::ifstream> stream = ML::SourceStream::Open(wideBase + row.file);
    ASSERT_TRUE(stream);
    if (row.contents.empty()) {
      EXPECT_FALSE(stream->is_open() && stream->good());
      continue;
    }
    ASSERT_TRUE(stream->is_open());
    std::string text;
    std::getline(*stream, text);
    EXPECT_EQ(text, row.contents);
  }
  fs::remove_all(folder);
}

#endif

}  // namespace

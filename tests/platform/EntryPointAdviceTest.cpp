// What the host tells the author of a library whose entry point has a C++
// name, read from the built test plug-ins themselves, and the same reading
// of damaged copies of one, which must end in an answer and never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "refhost/PluginDiagnosis.h"

namespace {

namespace fs = std::filesystem;

TEST(EntryPointAdvice, NamesTheCppEntryPointWhetherExportedOrNot) {
  struct Case {
    const char* plugin;
    const char* advice;  // a part of it; empty: no advice at all
  };
  const std::vector<Case> cases = {
    {MANGLED_PLUGIN_PATH, "exports _Z22xProjectConverterEntryiPv, not xProjectConverterEntry"},
#if defined(_WIN32)
    {MANGLED_HIDDEN_PLUGIN_PATH, "exports _Z22xProjectConverterEntryiPv, not xProjectConverterEntry"},
#else
    {MANGLED_HIDDEN_PLUGIN_PATH,
     "exports no xProjectConverterEntry: it holds _Z22xProjectConverterEntryiPv, a C++ name it does not export"},
#endif
    {NOENTRY_PLUGIN_PATH, ""},
    // A sound converter: the C name, and no C++ one anywhere.
    {EXCHANGE_PATH, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    const std::string advice = refhost::EntryPointAdvice(c.plugin);
    if (*c.advice == '\0') {
      EXPECT_EQ(advice, "");
    } else {
      EXPECT_NE(advice.find(c.advice), std::string::npos) << advice;
      EXPECT_NE(advice.find("declare the entry point extern \"C\""), std::string::npos) << advice;
    }
  }
}

#if !defined(_WIN32)
// The few bytes of an ELF file the damage below aims at.
uint64_t Get(const std::string& inBytes, size_t inAt, unsigned inWidth) {
  uint64_t value = 0;
  for (unsigned i = 0; i < inWidth && inAt + i < inBytes.size(); ++i)
    value |= uint64_t(static_cast<unsigned char>(inBytes[inAt + i])) << (8 * i);
  return value;
}

void Put(std::string& ioBytes, size_t inAt, unsigned inWidth, uint64_t inValue) {
  for (unsigned i = 0; i < inWidth && inAt + i < ioBytes.size(); ++i)
    ioBytes[inAt + i] = static_cast<char>((inValue >> (8 * i)) & 0xFF);
}

// Offsets, sizes, links and entry sizes of the symbol and string tables set
// to values that point outside the file or wrap, the section table moved or
// cut, the file cut short, the strings left without their ends: each copy
// gives no advice or the advice, and the sanitizer builds catch a read out
// of bounds.
TEST(EntryPointAdvice, DamagedLibrariesGiveAnAnswerAndNeverCrash) {
  std::ifstream in(MANGLED_HIDDEN_PLUGIN_PATH, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(original.size(), 64u);
  ASSERT_EQ(original.compare(0, 4,
                             "\x7F"
                             "ELF"),
            0);

  std::random_device random;
  const fs::path folder = fs::temp_directory_path() / ("keelson-elf-" + std::to_string(random()));
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string path = (folder / "damaged.so").string();
  auto tryBytes = [&](const std::string& inBytes, const std::string& inWhat) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << inBytes;
    const std::string advice = refhost::EntryPointAdvice(path);
    if (!advice.empty()) {
      EXPECT_NE(advice.find("extern \"C\""), std::string::npos) << inWhat << ": " << advice;
    }
    return !advice.empty();
  };

  const uint64_t sectionsAt = Get(original, 0x28, 8);
  const uint64_t sectionSize = Get(original, 0x3A, 2);
  const uint64_t sectionCount = Get(original, 0x3C, 2);
  ASSERT_LE(sectionsAt + sectionSize * sectionCount, original.size());
  const uint64_t size = original.size();
  const std::vector<uint64_t> values = {0,        1,          23,         24,        size - 1,   size,
                                        size + 1, 0x7FFFFFFF, UINT32_MAX, INT64_MAX, UINT64_MAX, UINT64_MAX - 7};
  struct FieldAt {
    const char* name;
    size_t offset;
    unsigned width;
  };
  const std::vector<FieldAt> fields = {
      {"offset", 0x18, 8}, {"size", 0x20, 8}, {"link", 0x28, 4}, {"entry size", 0x38, 8}};
  for (uint64_t i = 0; i < sectionCount; ++i) {
    const size_t header = sectionsAt + i * sectionSize;
    const uint64_t type = Get(original, header + 4, 4);
    if (type != 2 && type != 3 && type != 11) continue;  // symbol and string tables
    for (const FieldAt& field : fields) {
      for (uint64_t value : values) {
        std::string damaged = original;
        Put(damaged, header + field.offset, field.width, value);
        tryBytes(damaged, "section " + std::to_string(i) + " " + field.name + " " + std::to_string(value));
      }
    }
    if (type == 3) {
      // A string table without a single end.
      std::string damaged = original;
      const uint64_t at = Get(original, header + 0x18, 8), length = Get(original, header + 0x20, 8);
      for (uint64_t b = at; b < at + length && b < damaged.size(); ++b)
        if (damaged[b] == '\0') damaged[b] = 'x';
      tryBytes(damaged, "section " + std::to_string(i) + " strings without ends");
    }
  }
  for (const FieldAt& field :
       std::vector<FieldAt>{{"section table", 0x28, 8}, {"entry size", 0x3A, 2}, {"section count", 0x3C, 2}}) {
    for (uint64_t value : values) {
      std::string damaged = original;
      Put(damaged, field.offset, field.width, value);
      tryBytes(damaged, std::string(field.name) + " " + std::to_string(value));
    }
  }
  for (uint64_t length :
       {uint64_t(5), uint64_t(63), uint64_t(64), sectionsAt, sectionsAt + sectionSize, size / 2, size - 1})
    tryBytes(original.substr(0, length), "cut at " + std::to_string(length));

  // The copy itself, written the same way, is read as the library is.
  EXPECT_TRUE(tryBytes(original, "untouched"));
  std::error_code ec;
  fs::remove_all(folder, ec);
}
#endif

}  // namespace

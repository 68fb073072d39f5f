#include "platform/PEImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ImageBytes.h"

namespace {

using refhost::PEImage;

PEImage Read(const std::vector<unsigned char>& inBytes) {
  return PEImage([&inBytes](uint64_t inOffset, void* outBytes, std::size_t inSize) -> std::size_t {
    if (inOffset >= inBytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(inSize, inBytes.size() - inOffset);
    std::memcpy(outBytes, inBytes.data() + inOffset, n);
    return n;
  });
}

std::string Describe(const std::vector<unsigned char>& inBytes) {
  return Read(inBytes).DescribeUnloadable(true, PEImage::kMachineAMD64);
}

TEST(PEImage, TellsWhatAFileIsThatA64BitX64ProgramCannotLoad) {
  std::vector<unsigned char> random(700);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<unsigned char>(i * 73 + 11);
  std::vector<unsigned char> dosOnly = MakeImageBytes({});
  dosOnly.resize(64);  // its image headers would start past the end
  std::vector<unsigned char> badMagic = MakeImageBytes({});
  badMagic[0x40 + 24] = 0x07;
  ImageSpec x86;
  x86.machine = PEImage::kMachineI386;
  x86.is64Bit = false;
  ImageSpec arm64;
  arm64.machine = PEImage::kMachineARM64;

  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* expected;  // what the description holds; "" for loadable
  } cases[] = {
      {"empty", {}, "not a library (the file is empty)"},
      {"random bytes", random, "not a library"},
      {"DOS header only", dosOnly, "not a library"},
      {"unknown optional header", badMagic, "not a library"},
      {"32-bit x86", MakeImageBytes(x86), "a 32-bit library (x86)"},
      {"64-bit ARM64", MakeImageBytes(arm64), "a library for another processor (ARM64)"},
      {"64-bit x64", MakeImageBytes({}), ""},
  };
  for (const auto& c : cases) {
    const std::string text = Describe(c.bytes);
    if (*c.expected == '\0') {
      EXPECT_EQ(text, "") << c.name;
    } else {
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ": " << text;
    }
  }
  // A 32-bit host says the same of a 64-bit library.
  EXPECT_NE(Read(MakeImageBytes({})).DescribeUnloadable(false, PEImage::kMachineI386).find("a 64-bit library"),
            std::string::npos);
}

TEST(PEImage, ListsTheImportedLibrariesInTableOrder) {
  ImageSpec spec;
  spec.imports = {"helperdep.dll", "KERNEL32.dll", "msvcrt.dll"};
  const std::vector<unsigned char> bytes = MakeImageBytes(spec);
  const PEImage image = Read(bytes);
  EXPECT_EQ(image.GetKind(), PEImage::Kind::kImage);
  EXPECT_TRUE(image.Is64Bit());
  EXPECT_TRUE(image.IsLibrary());
  EXPECT_EQ(image.GetImports(), spec.imports);

  // Cut inside the last name: the names before it stay, the cut one is not
  // taken for a shorter name.
  std::vector<unsigned char> cut = bytes;
  cut.resize(cut.size() - 5);
  EXPECT_EQ(Read(cut).GetImports(), (std::vector<std::string>{"helperdep.dll", "KERNEL32.dll"}));

  // An import table at an address no section holds gives no names, and no
  // read outside the file.
  std::vector<unsigned char> lost = bytes;
  const std::size_t importDirectory = 0x40 + 24 + 112 + 8;
  lost[importDirectory + 2] = 0x7F;
  EXPECT_TRUE(Read(lost).GetImports().empty());
}

}  // namespace

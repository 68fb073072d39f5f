// What a file's Windows image headers say about it: whether it is an image
// at all, its word size and processor, and the libraries it imports. The
// loader's own errors for these cases name none of it ("Bad EXE format"),
// so a failed load is explained from here. Plain reading of bytes, no
// loader involved: it runs on every platform and reads hostile files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace refhost {

class PEImage {
 public:
  // Reads up to inSize bytes at inOffset into outBytes; returns how many it
  // read (fewer at the end of the file or on an error).
  using ReadAt = std::function<std::size_t(uint64_t inOffset, void* outBytes, std::size_t inSize)>;

  enum class Kind {
    kEmpty,       // no bytes at all
    kNotAnImage,  // no image headers, or headers that contradict themselves
    kImage,
  };

  static constexpr uint16_t kMachineI386 = 0x014C;
  static constexpr uint16_t kMachineAMD64 = 0x8664;
  static constexpr uint16_t kMachineARM64 = 0xAA64;

  // Reads the headers and the import table through inRead.
  explicit PEImage(const ReadAt& inRead);

  Kind GetKind() const { return mKind; }
  // The optional header's form: PE32+ is the 64-bit one.
  bool Is64Bit() const { return mIs64Bit; }
  uint16_t GetMachine() const { return mMachine; }
  bool IsLibrary() const { return mIsLibrary; }
  // The names of the libraries its import table lists, in table order
  // (empty when it has none or the table cannot be read).
  const std::vector<std::string>& GetImports() const { return mImports; }

  // What the file is, in words, when it is not an image this process can
  // load ("not a library", "a 32-bit library", ...); empty when it is one.
  std::string DescribeUnloadable(bool inHost64Bit, uint16_t inHostMachine) const;

 private:
  void ReadImports(const ReadAt& inRead, uint64_t inSections, unsigned inSectionCount, uint32_t inImportRVA);

  Kind mKind = Kind::kNotAnImage;
  bool mIs64Bit = false;
  uint16_t mMachine = 0;
  bool mIsLibrary = false;
  std::vector<std::string> mImports;
};

}  // namespace refhost

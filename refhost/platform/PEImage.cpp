/*
 * Reads a Windows image from its first 64 bytes onward: the constructor follows the DOS header to
 * the PE headers, takes word size, processor and library flag from them, and has ReadImports turn
 * image addresses into file offsets to collect the imported names. Bytes are read only during
 * construction, through the caller's callback; DescribeUnloadable works from the stored fields
 * alone. A failure after the headers are recognised keeps kImage and just ends the import list
 * early.
 */
#include "PEImage.h"

#include <cstdio>
#include <cstring>

namespace refhost {

namespace {

// Little-endian fields, read from bytes so that neither alignment nor the
// build machine's byte order matters.
uint16_t U16(const unsigned char* inBytes) { return static_cast<uint16_t>(inBytes[0] | (inBytes[1] << 8)); }
uint32_t U32(const unsigned char* inBytes) {
  return static_cast<uint32_t>(inBytes[0]) | (static_cast<uint32_t>(inBytes[1]) << 8) |
         (static_cast<uint32_t>(inBytes[2]) << 16) | (static_cast<uint32_t>(inBytes[3]) << 24);
}

bool ReadExactly(const PEImage::ReadAt& inRead, uint64_t inOffset, void* outBytes, std::size_t inSize) {
  return inRead(inOffset, outBytes, inSize) == inSize;
}

constexpr uint16_t kOptionalPE32 = 0x10B;
constexpr uint16_t kOptionalPE32Plus = 0x20B;
constexpr uint16_t kCharacteristicDLL = 0x2000;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kImportDescriptorSize = 20;
// Bounds for hostile tables: more than any real library has.
constexpr unsigned kMostSections = 96;
constexpr unsigned kMostImports = 4096;
constexpr std::size_t kLongestName = 256;

std::string MachineName(uint16_t inMachine) {
  switch (inMachine) {
    case PEImage::kMachineI386:
      return "x86";
    case PEImage::kMachineAMD64:
      return "x64";
    case PEImage::kMachineARM64:
      return "ARM64";
    case 0x01C4:
      return "ARM";
    case 0x0200:
      return "Itanium";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(inMachine));
      return std::string("machine ") + text;
    }
  }
}

}  // namespace

PEImage::PEImage(const ReadAt& inRead) {
  unsigned char dos[64];
  const std::size_t got = inRead(0, dos, sizeof dos);
  if (got == 0) {
    mKind = Kind::kEmpty;
    return;
  }
  // mKind keeps its default, kNotAnImage, when this check or one of the next two fails.
  if (got < sizeof dos || dos[0] != 'M' || dos[1] != 'Z') return;
  // The last four of the 64 bytes hold the PE header's offset; a 64-bit value keeps the sums below
  // from wrapping.
  const uint64_t pe = U32(dos + 0x3C);
  // Signature, file header and the optional header's fields up to the
  // import directory of the larger (PE32+) form.
  unsigned char head[4 + 20 + 128];
  // Recognising an image takes only 26 bytes: signature 4, file header 20 and magic 2.
  if (!ReadExactly(inRead, pe, head, 4 + 20 + 2) || std::memcmp(head, "PE\0\0", 4) != 0) return;
  const unsigned char* file = head + 4;
  const uint16_t machine = U16(file);
  const unsigned sectionCount = U16(file + 2);
  const uint16_t optionalSize = U16(file + 16);
  const uint16_t characteristics = U16(file + 18);
  const unsigned char* optional = file + 20;
  const uint16_t magic = U16(optional);
  if (magic != kOptionalPE32 && magic != kOptionalPE32Plus) return;

  mKind = Kind::kImage;
  mMachine = machine;
  mIs64Bit = magic == kOptionalPE32Plus;
  mIsLibrary = (characteristics & kCharacteristicDLL) != 0;

  // The import directory is data directory 1; the directories start at 96
  // (PE32) or 112 (PE32+) bytes into the optional header.
  const std::size_t directories = mIs64Bit ? 112 : 96;
  // Two directory entries of 8 bytes each end at 112 or 128, and head has exactly 128 bytes after
  // its first 24.
  const std::size_t importEnd = directories + 16;
  if (optionalSize < importEnd || importEnd > sizeof head - 24) return;
  if (!ReadExactly(inRead, pe + 24, head + 24, importEnd)) return;
  // The entry count sits just before the directories, at 92 or 108; entry 1 exists only if the
  // count is at least 2.
  const uint32_t directoryCount = U32(optional + directories - 4);
  if (directoryCount < 2) return;
  const uint32_t importRVA = U32(optional + directories + 8);
  if (importRVA == 0 || sectionCount > kMostSections) return;
  // The section table starts where the declared optional header size ends, which may lie beyond
  // the part read here.
  ReadImports(inRead, pe + 24 + optionalSize, sectionCount, importRVA);
}

void PEImage::ReadImports(const ReadAt& inRead, uint64_t inSections, unsigned inSectionCount, uint32_t inImportRVA) {
  struct Section {
    uint32_t address, size, fileOffset, fileSize;
  };
  std::vector<Section> sections;
  for (unsigned i = 0; i < inSectionCount; ++i) {
    unsigned char header[kSectionHeaderSize];
    if (!ReadExactly(inRead, inSections + uint64_t{i} * kSectionHeaderSize, header, sizeof header)) return;
    sections.push_back({U32(header + 12), U32(header + 8), U32(header + 20), U32(header + 16)});
  }
  // The file offset of an address in the image, or false when no section
  // holds it in the file.
  auto fileOffset = [&sections](uint32_t inAddress, uint64_t& outOffset) {
    for (const Section& s : sections) {
      const uint64_t extent = s.size > s.fileSize ? s.size : s.fileSize;
      // The first comparison keeps the unsigned subtraction from wrapping. With address 0x2000,
      // file offset 0x600 and 0x200 bytes in the file, 0x2010 maps to 0x610, while 0x2300 is
      // refused because the file holds no bytes for it.
      if (inAddress >= s.address && inAddress - s.address < extent && inAddress - s.address < s.fileSize) {
        outOffset = uint64_t{s.fileOffset} + (inAddress - s.address);
        return true;
      }
    }
    return false;
  };

  uint64_t at;
  if (!fileOffset(inImportRVA, at)) return;
  // The table is walked by file offset, 20 bytes a step; the bound stops one that has no end
  // entry.
  for (unsigned i = 0; i < kMostImports; ++i, at += kImportDescriptorSize) {
    unsigned char descriptor[kImportDescriptorSize];
    if (!ReadExactly(inRead, at, descriptor, sizeof descriptor)) return;
    const uint32_t nameRVA = U32(descriptor + 12);
    if (nameRVA == 0) return;  // the table's all-zero end (its name is what matters)
    uint64_t nameAt;
    if (!fileOffset(nameRVA, nameAt)) return;
    char name[kLongestName + 1];
    const std::size_t got = inRead(nameAt, name, kLongestName);
    name[got] = '\0';
    const std::size_t length = std::strlen(name);
    // The NUL put at name[got] means that a length equal to got shows no terminator among the
    // bytes read. Names gathered before this one stay listed.
    if (length == 0 || length == got) return;  // no name, or one without its end
    mImports.emplace_back(name, length);
  }
}

std::string PEImage::DescribeUnloadable(bool inHost64Bit, uint16_t inHostMachine) const {
  switch (mKind) {
    case Kind::kEmpty:
      return "not a library (the file is empty)";
    case Kind::kNotAnImage:
      return "not a library (it has no Windows executable headers)";
    case Kind::kImage:
      break;
  }
  const std::string host = std::string(inHost64Bit ? "64" : "32") + "-bit " + MachineName(inHostMachine);
  // Word size is compared first, so an x86 file in an x64 process is called 32-bit; the processor
  // test below sees only equal sizes, such as ARM64 against x64.
  if (mIs64Bit != inHost64Bit)
    return std::string(mIs64Bit ? "a 64-bit" : "a 32-bit") + " library (" + MachineName(mMachine) + "), which a " +
           host + " program cannot load";
  if (mMachine != inHostMachine)
    return "a library for another processor (" + MachineName(mMachine) + "), which a " + host + " program cannot load";
  return std::string();
}

}  // namespace refhost

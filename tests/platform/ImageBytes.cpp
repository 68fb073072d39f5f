/*
 * Builds a Windows image as a byte vector by writing header fields at computed offsets into a
 * zeroed block of 512 bytes. Without imports that block is the whole image. With imports the
 * section's data is put together separately, since its size goes into the headers, and is appended
 * last, so that it starts at offset 0x200.
 */
#include "ImageBytes.h"

#include <cstring>

namespace {

// Low byte first, whatever the machine's own order. Both bytes must already exist, as nothing here
// grows the vector.
void Put16(std::vector<unsigned char>& ioBytes, std::size_t inAt, uint32_t inValue) {
  ioBytes[inAt] = static_cast<unsigned char>(inValue);
  ioBytes[inAt + 1] = static_cast<unsigned char>(inValue >> 8);
}

void Put32(std::vector<unsigned char>& ioBytes, std::size_t inAt, uint32_t inValue) {
  Put16(ioBytes, inAt, inValue & 0xFFFF);
  Put16(ioBytes, inAt + 2, inValue >> 16);
}

}  // namespace

// Layout: DOS header (64 bytes) pointing at the image headers at 0x40; the
// optional header; one section ".idata" at address 0x1000, stored at file
// offset 0x200, that holds the import descriptors and then the names.
std::vector<unsigned char> MakeImageBytes(const ImageSpec& inSpec) {
  const std::size_t pe = 0x40;
  const std::size_t optionalSize = inSpec.is64Bit ? 240 : 224;
  const std::size_t sections = pe + 24 + optionalSize;
  const bool withImports = !inSpec.imports.empty();
  std::vector<unsigned char> bytes(0x200, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 0x3C, pe);
  std::memcpy(&bytes[pe], "PE\0\0", 4);
  Put16(bytes, pe + 4, inSpec.machine);
  Put16(bytes, pe + 6, withImports ? 1 : 0);
  Put16(bytes, pe + 20, optionalSize);
  Put16(bytes, pe + 22, 0x0002 | (inSpec.is64Bit ? 0x0020 : 0x0100) | (inSpec.isLibrary ? 0x2000 : 0));
  const std::size_t optional = pe + 24;
  Put16(bytes, optional, inSpec.is64Bit ? 0x20B : 0x10B);
  const std::size_t directories = optional + (inSpec.is64Bit ? 112 : 96);
  Put32(bytes, directories - 4, 16);
  if (!withImports) return bytes;

  const uint32_t address = 0x1000, fileOffset = 0x200;
  // One descriptor of 20 bytes for each import, plus one left all zero that ends the list.
  std::vector<unsigned char> data((inSpec.imports.size() + 1) * 20, 0);
  for (std::size_t i = 0; i < inSpec.imports.size(); ++i) {
    // Taken before the name is appended, so the size is the name's own offset: with one import
    // that is 40, giving address 0x1028.
    Put32(data, i * 20 + 12, address + static_cast<uint32_t>(data.size()));
    data.insert(data.end(), inSpec.imports[i].begin(), inSpec.imports[i].end());
    data.push_back(0);
  }
  Put32(bytes, directories + 8, address);
  Put32(bytes, directories + 12, static_cast<uint32_t>((inSpec.imports.size() + 1) * 20));
  std::memcpy(&bytes[sections], ".idata\0\0", 8);
  Put32(bytes, sections + 8, static_cast<uint32_t>(data.size()));
  Put32(bytes, sections + 12, address);
  Put32(bytes, sections + 16, static_cast<uint32_t>(data.size()));
  Put32(bytes, sections + 20, fileOffset);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

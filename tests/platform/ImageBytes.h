// Small Windows image files made in memory: enough headers for the loader
// and PEImage to tell what they are, and an import table when asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageSpec {
  uint16_t machine = 0x8664;
  bool is64Bit = true;  // PE32+ rather than PE32
  bool isLibrary = true;
  std::vector<std::string> imports;
};

std::vector<unsigned char> MakeImageBytes(const ImageSpec& inSpec);

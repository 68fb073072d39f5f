// The reading of a library file's symbols over arbitrary bytes: the
// exports of an ELF or PE file and the full ELF symbol table, which list
// --all and the validator read from every file of a plug-in folder to say
// why it is no converter. The bytes go to a file of the process's own (the
// readers take a path, as the scan hands it to them).
//
// Checked: neither reader crashes or reads out of bounds (the sanitizers);
// every name read is non-empty; advice is given only for a C++ name of the
// entry point and always says how to mend it; and what the exports alone
// show is never contradicted by the whole file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "FuzzCheck.h"
#include "refhost/PluginDiagnosis.h"

namespace {

const std::string& InputPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("keelson-fuzz-symbols-" + std::to_string(::getpid()))).string();
  return path;
}

bool Write(const std::string& inPath, const uint8_t* inData, size_t inSize) {
  std::FILE* file = std::fopen(inPath.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(inData, 1, inSize, file) == inSize;
  return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  const std::string& path = InputPath();
  if (!Write(path, inData, inSize)) return 0;
  const std::vector<std::string> exported = refhost::ExportedNames(path);
  for (const std::string& name : exported) FUZZ_CHECK(!name.empty());
  const std::string fromExports = refhost::MangledEntryPointAdvice(exported);
  const std::string advice = refhost::EntryPointAdvice(path);
  if (!advice.empty()) {
    FUZZ_CHECK(advice.find("xProjectConverterEntry") != std::string::npos);
    FUZZ_CHECK(advice.find("extern \"C\"") != std::string::npos);
  }
  // An exported C++ name is advice whatever the rest of the file holds.
  if (!fromExports.empty()) FUZZ_CHECK(!advice.empty());
  std::remove(path.c_str());
  return 0;
}

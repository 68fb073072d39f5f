/*
 * Checks paths and replaces whole files by way of a temporary file and a rename. Paths are taken
 * as UTF-8, and failures come back as false, with a text in outError when writing.
 */
#include "FileOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace keelsonhost {

namespace fs = std::filesystem;

bool FileOutput::FolderExists(const std::string& inPath) {
  std::error_code ec;
  fs::path parent = fs::u8path(inPath).parent_path();
  // A bare name such as "out.txt" has no parent part and would be written to the working folder.
  if (parent.empty()) parent = ".";
  return fs::is_directory(parent, ec);
}

bool FileOutput::IsReadableFile(const std::string& inPath) {
  std::error_code ec;
  const fs::path path = fs::u8path(inPath);
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  return stream.is_open();
}

bool FileOutput::WriteAtomically(const std::string& inPath, const std::string& inBytes, std::string& outError) {
  const fs::path target = fs::u8path(inPath);
  std::random_device seed;
  fs::path temp = target;
  // Extending the target's own name keeps the temporary file in the same folder, so the rename
  // does not cross file systems.
  temp += ".part." + std::to_string(seed());
  {
    std::ofstream out(temp, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      outError = "cannot write " + inPath + ": " + std::strerror(errno);
      return false;
    }
    out.write(inBytes.data(), static_cast<std::streamsize>(inBytes.size()));
    // Pushes buffered bytes out now, so that a full disk shows in the test below and not after the
    // rename.
    out.flush();
    if (!out) {
      outError = "cannot write " + inPath;
      // Closed before the removal, as Windows does not normally delete an open file.
      out.close();
      std::error_code ignored;
      fs::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    outError = "cannot write " + inPath + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace keelsonhost

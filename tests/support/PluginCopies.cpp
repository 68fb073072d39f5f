/*
 * Creates a randomly named temporary folder, copies library files into it under names the caller
 * picks, and deletes the folder on destruction.
 */
#include "PluginCopies.h"

#include <random>
#include <stdexcept>
#include <system_error>

#include "refhost/TextConversion.h"

namespace keelson_test {

PluginCopies::PluginCopies() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    mDirectory = std::filesystem::temp_directory_path() / ("keelson-plugins-" + std::to_string(random()));
    // False means the folder already existed, so another number is tried rather than sharing it.
    if (std::filesystem::create_directory(mDirectory)) return;
  }
  throw std::runtime_error("no temporary directory");
}

PluginCopies::~PluginCopies() {
  std::error_code ignored;
  std::filesystem::remove_all(mDirectory, ignored);
}

velmar::utility::UTF16String PluginCopies::Copy(const std::string& inLibraryPath, const std::string& inName) const {
  const std::filesystem::path source(inLibraryPath);
  // The source's extension is kept: converter0 made from a .so file becomes converter0.so.
  const std::filesystem::path target = mDirectory / (inName + source.extension().string());
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  return refhost::FromUTF8(target.string());
}

}  // namespace keelson_test

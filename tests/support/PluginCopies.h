// A fresh folder of private copies of plug-in files, removed again with the
// object. Each copy, under a name of its own, is a separate image for the
// dynamic loader, with state of its own, and no other test has it loaded.
#pragma once

#include <filesystem>
#include <string>

#include "velmar/utility/UTF16String.h"

namespace keelson_test {

class PluginCopies {
 public:
  // Makes the folder in the system's temporary folder; throws
  // std::runtime_error when it cannot.
  PluginCopies();
  ~PluginCopies();
  PluginCopies(const PluginCopies&) = delete;
  PluginCopies& operator=(const PluginCopies&) = delete;

  // A copy of inLibraryPath named inName (plus the library's own suffix).
  velmar::utility::UTF16String Copy(const std::string& inLibraryPath, const std::string& inName) const;

 private:
  std::filesystem::path mDirectory;
};

}  // namespace keelson_test

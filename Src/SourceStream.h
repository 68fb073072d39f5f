#pragma once

#include <fstream>
#include <memory>

#include "velmar/utility/UTF16String.h"

namespace ML {

// The file a save reads the host's project from: an input file stream with a
// buffer of its own (the plug-in takes 1024 bytes a call; with the stream's
// default buffer every few calls would cost a read from the file). This file
// holds the platform's way of opening a UTF-16 path.
class SourceStream : public std::ifstream {
 public:
  // Opened for reading without denying other processes any access, and
  // always untranslated: the host's project data is bytes, and a text-mode
  // stream would turn CR LF into LF and stop at 0x1A where the runtime
  // translates line ends. A file that cannot be opened gives a stream in the
  // failed state.
  static std::unique_ptr<std::ifstream> Open(const velmar::utility::UTF16String& inPath);

  SourceStream();
  // The file is closed before the buffer goes.
  ~SourceStream() override;

 private:
  static constexpr std::streamsize kBufferSize = 1024 * 1024;
  std::unique_ptr<char[]> mBuffer;
};

}  // namespace ML

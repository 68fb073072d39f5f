/*
 * Reads and writes a foreign file through the exchange platform calls and turns their failures
 * into ConversionError. Read gathers chunks up to the size limit; Write fills an output that it
 * then either discards or commits.
 */
#include "ForeignFile.h"

#include <cstdio>

#include "ConversionError.h"
#include "HostServices.h"

extern "C" {
#include "exchange_platform.h"
}

namespace plugin_support {

namespace {

using otio::ConversionError;

std::string PathError(ExchangePathStatus inStatus, const std::string& inWhat) {
  return inStatus == kExchangePathInvalid ? "the file name is not valid UTF-16" : "cannot " + inWhat;
}

}  // namespace

std::string ForeignFile::Read(const ProjectConverterChar16* inPath, const char* inWhat) {
  FILE* stream = nullptr;
  const ExchangePathStatus status = exchange_open_for_reading(inPath, &stream);
  if (status != kExchangePathOK) throw ConversionError(PathError(status, std::string("open ") + inWhat));
  std::string bytes;
  char chunk[65536];
  bool failed = false;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, stream);
    if (got > 0) {
      // Tested before the append, so bytes never grows past the limit. The stream has no owner
      // object and must be closed before the throw.
      if (bytes.size() + got > kMaxInput) {
        std::fclose(stream);
        throw ConversionError(std::string(inWhat) + " is larger than 1 GiB");
      }
      bytes.append(chunk, got);
    }
    // A short read means the end or an error, and ferror has to tell them apart before fclose. A
    // file of exactly 65536 bytes takes a second read, which returns 0.
    if (got < sizeof chunk) {
      failed = std::ferror(stream) != 0;
      break;
    }
  }
  std::fclose(stream);
  if (failed) throw ConversionError(std::string("cannot read ") + inWhat);
  return bytes;
}

void ForeignFile::Write(const ProjectConverterChar16* inPath, const char* inWhat, const std::string& inBytes) {
  ExchangeOutput* output = nullptr;
  const ExchangePathStatus status = exchange_create_output(inPath, &output);
  if (status != kExchangePathOK) throw ConversionError(PathError(status, std::string("create ") + inWhat));
  // The content is written as one element, so success is 1. Empty content skips the call, since
  // fwrite returns 0 for a size of 0.
  if (!inBytes.empty() && std::fwrite(inBytes.data(), inBytes.size(), 1, exchange_output_stream(output)) != 1) {
    exchange_discard_output(output);
    throw ConversionError(std::string("cannot write ") + inWhat);
  }
  if (exchange_commit_output(output) != 0) throw ConversionError(std::string("cannot write ") + inWhat);
}

}  // namespace plugin_support

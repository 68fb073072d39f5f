// The host's reader of the plug-in scanner's channel over arbitrary bytes,
// cut into pieces of changing sizes as a pipe may deliver them. The first
// input byte picks the piece sizes; the rest is the stream.
//
// Checked: the reader never crashes, never hands out a payload outside its
// bounds, and once broken stays broken; every payload that decodes as an
// answer is exactly what encoding that answer gives back (nothing is
// accepted loosely, nothing decoded is lost), and states, factories and
// properties agree as the host relies on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "refhost/ScannerProtocol.h"

namespace {

using refhost::ScannerProtocol;

void CheckPayload(const std::string& inPayload) {
  FUZZ_CHECK(!inPayload.empty() && inPayload.size() <= ScannerProtocol::kMaxPayload);
  std::string error;
  ScannerProtocol::Outcome outcome;
  if (ScannerProtocol::DecodeOutcome(inPayload, outcome, error)) {
    FUZZ_CHECK(error.empty());
    const std::string again = ScannerProtocol::EncodeOutcome(outcome);
    FUZZ_CHECK(again.size() == inPayload.size() + 4);
    FUZZ_CHECK(again.compare(4, std::string::npos, inPayload) == 0);
    const bool isModule = outcome.entry.state == refhost::PluginCache::State::kModule;
    FUZZ_CHECK(isModule || (outcome.entry.key.GetValues().empty() && outcome.entry.factoryID.IsNil()));
    FUZZ_CHECK(!isModule || !outcome.entry.factoryID.IsNil());
  } else {
    FUZZ_CHECK(!error.empty());
  }
  uint32_t version = 0;
  error.clear();
  if (ScannerProtocol::DecodeHello(inPayload, version, error)) FUZZ_CHECK(inPayload.size() == 9);
  uint32_t sequence = 0;
  velmar::utility::UTF16String path;
  error.clear();
  if (ScannerProtocol::DecodeProbe(inPayload, sequence, path, error)) {
    const std::string again = ScannerProtocol::EncodeProbe(sequence, path);
    FUZZ_CHECK(again.compare(4, std::string::npos, inPayload) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize == 0) return 0;
  const unsigned pieceSeed = inData[0];
  const char* stream = reinterpret_cast<const char*>(inData + 1);
  const size_t length = inSize - 1;
  ScannerProtocol::FrameReader reader;
  std::string payload;
  bool broken = false;
  size_t offset = 0;
  for (unsigned step = 0; offset < length; ++step) {
    const size_t piece = 1 + ((pieceSeed * (step + 7)) % 97);
    const size_t take = piece < length - offset ? piece : length - offset;
    reader.Append(stream + offset, take);
    offset += take;
    for (;;) {
      const auto status = reader.Next(payload);
      if (status == ScannerProtocol::FrameReader::Status::kBroken) {
        FUZZ_CHECK(!reader.Error().empty());
        broken = true;
        break;
      }
      FUZZ_CHECK(!broken);
      if (status == ScannerProtocol::FrameReader::Status::kNeedMore) break;
      CheckPayload(payload);
    }
  }
  if (broken) FUZZ_CHECK(reader.Next(payload) == ScannerProtocol::FrameReader::Status::kBroken);
  return 0;
}

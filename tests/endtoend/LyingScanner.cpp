// A stand-in for keelson-plugin-scanner that breaks the channel's rules in
// the way KEELSON_TEST_LIE names, on every probe it is sent:
//   truncated    half an answer, then it exits
//   oversized    a frame length beyond every bound
//   mislabelled  a well-formed answer for another file
//   stale        a well-formed answer with the wrong sequence number
//   bad-state    a well-formed frame with a state no probe gives
//   short-field  a value whose text runs past the end of its frame
//   no-greeting  sends nothing, ever
//   old-version  greets with another protocol version
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ScannerProcess.h"
#include "refhost/ScannerProtocol.h"

using refhost::ScannerProcess;
using refhost::ScannerProtocol;

namespace {

std::string Frame(const std::string& inPayload) {
  std::string frame(4, '\0');
  const uint32_t n = static_cast<uint32_t>(inPayload.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(n >> (8 * i));
  return frame + inPayload;
}

ScannerProtocol::Outcome Module(uint32_t inSequence, const velmar::utility::UTF16String& inPath) {
  ScannerProtocol::Outcome outcome;
  outcome.sequence = inSequence;
  outcome.entry.path = inPath;
  outcome.entry.state = refhost::PluginCache::State::kModule;
  outcome.entry.factoryID = velmar::utility::Guid("2D887736-82FA-4239-9B42-9019215E470D");
  outcome.stored = true;
  outcome.entry.key.SetUInt32Value(u"CanOpen", 1);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  intptr_t channel = -1;
  if (argc != 3 || !ScannerProcess::ParseChannel(argv[2], channel)) return 2;
  ScannerProcess::ChildSetUp();
  const char* lieText = std::getenv("KEELSON_TEST_LIE");
  const std::string lie = lieText != nullptr ? lieText : "";
  if (lie == "no-greeting") {
    char byte;
    size_t n;
    while (ScannerProcess::ChildRead(channel, &byte, 1, n)) {
    }
    return 0;
  }
  std::string hello = ScannerProtocol::EncodeHello();
  if (lie == "old-version") hello[hello.size() - 4] = static_cast<char>(ScannerProtocol::kVersion + 1);
  ScannerProcess::ChildWrite(channel, hello);

  ScannerProtocol::FrameReader reader;
  std::string payload;
  char buffer[4096];
  size_t count = 0;
  while (ScannerProcess::ChildRead(channel, buffer, sizeof buffer, count)) {
    reader.Append(buffer, count);
    while (reader.Next(payload) == ScannerProtocol::FrameReader::Status::kPayload) {
      uint32_t sequence = 0;
      velmar::utility::UTF16String path;
      std::string error;
      if (!ScannerProtocol::DecodeProbe(payload, sequence, path, error)) return 3;
      std::string answer = ScannerProtocol::EncodeOutcome(Module(sequence, path));
      if (lie == "truncated") {
        ScannerProcess::ChildWrite(channel, answer.substr(0, answer.size() / 2));
        ScannerProcess::ChildExit(0);
      } else if (lie == "oversized") {
        answer = std::string("\xFF\xFF\xFF\x7F", 4) + answer.substr(4);
      } else if (lie == "mislabelled") {
        answer = ScannerProtocol::EncodeOutcome(Module(sequence, path + u"-other"));
      } else if (lie == "stale") {
        answer = ScannerProtocol::EncodeOutcome(Module(sequence + 1, path));
      } else if (lie == "bad-state") {
        // Payload: type, sequence, path; the state byte follows.
        const size_t stateAt = 4 + 1 + 4 + 4 + path.size() * 2;
        answer[stateAt] = 42;
      } else if (lie == "short-field") {
        // The last field is the one value's number: claim a text instead,
        // of more units than the frame holds.
        std::string body = answer.substr(4, answer.size() - 4 - 5);
        body.push_back(2);
        body += std::string("\x00\x01\x00\x00", 4);
        answer = Frame(body);
      }
      if (!ScannerProcess::ChildWrite(channel, answer)) return 1;
    }
  }
  return 0;
}

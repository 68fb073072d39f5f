// keelson-plugin-scanner: the plug-in host process. It runs plug-in code
// for a host, so that a plug-in which aborts, exits, hangs or corrupts its
// heap takes only this process down: it probes plug-in libraries, and it
// runs one conversion (refhost/IsolatedConversion.h).
//
//   keelson-plugin-scanner --channel N [--data M]
//
// The host starts it with N, its end of a channel of its own, and sends it
// one file at a time; for each, the scanner loads the library, has the
// module factories probe it, and sends back the outcome with the
// properties the module wrote. It greets the host first with the protocol's
// version, and ends when the host closes the channel, or after a fault that
// the guard caught, since the process may be left in a bad state by it.
// Its standard output and error go nowhere: plug-ins may print there.
//
// A host that wants a conversion sends, as its first request, one order to
// convert instead of a probe (with M, the file the opened project goes
// into); the scanner runs it, answers, and ends.
#include <cstring>
#include <string>
#include <vector>

#include "Keelson/Keelson.h"
#include "platform/ScannerProcess.h"
#include "refhost/IsolatedConversion.h"
#include "refhost/PluginProber.h"
#include "refhost/ScannerProtocol.h"

namespace {

using refhost::ScannerProcess;
using refhost::ScannerProtocol;

// The next payload from the host; false when the channel ends or breaks.
bool NextRequest(intptr_t inChannel, ScannerProtocol::FrameReader& ioReader, std::string& outPayload) {
  for (;;) {
    switch (ioReader.Next(outPayload)) {
      case ScannerProtocol::FrameReader::Status::kPayload:
        return true;
      case ScannerProtocol::FrameReader::Status::kBroken:
        return false;
      case ScannerProtocol::FrameReader::Status::kNeedMore:
        break;
    }
    char buffer[65536];
    size_t count = 0;
    if (!ScannerProcess::ChildRead(inChannel, buffer, sizeof buffer, count)) return false;
    ioReader.Append(buffer, count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  intptr_t channel = -1;
  intptr_t data = ScannerProcess::kNoDataFile;
  if ((argc != 3 && argc != 5) || std::strcmp(argv[1], "--channel") != 0 ||
      !ScannerProcess::ParseChannel(argv[2], channel))
    return 2;
  if (argc == 5 && (std::strcmp(argv[3], "--data") != 0 || !ScannerProcess::ParseChannel(argv[4], data))) return 2;
  ScannerProcess::ChildSetUp();
  ML::Keelson::Initialize();
  if (!ScannerProcess::ChildWrite(channel, ScannerProtocol::EncodeHello())) ScannerProcess::ChildExit(1);

  // Every library probed stays loaded until the scanner ends, so no
  // plug-in's unload code runs between two answers, where its fault would
  // be blamed on the next plug-in.
  std::vector<ML::IPluginLibraryRef> probedLibraries;
  ScannerProtocol::FrameReader reader;
  std::string payload;
  bool first = true;
  while (NextRequest(channel, reader, payload)) {
    if (first && ScannerProtocol::TypeOf(payload) == ScannerProtocol::kConvert)
      refhost::IsolatedConversion::Serve(channel, data, payload);
    first = false;
    ScannerProtocol::Outcome reply;
    std::string error;
    if (!ScannerProtocol::DecodeProbe(payload, reply.sequence, reply.entry.path, error)) ScannerProcess::ChildExit(2);
    const ScannerProcess::ChildState before = ScannerProcess::ChildSnapshot();
    refhost::PluginProber::Outcome probed = refhost::PluginProber::Probe(reply.entry.path);
    const bool faulted = probed.faulted;
    reply.entry = std::move(probed.entry);
    reply.stored = probed.stored;
    // Whatever the plug-in does when its module goes (selector 7) happens
    // before the answer, so it is this plug-in's answer that it can spoil.
    probed.module.reset();
    probed.factory.reset();
    if (probed.library) probedLibraries.push_back(std::move(probed.library));
    // What this probe left behind (a thread, a process, a library it
    // brought, a signal handler) would meet the next plug-in's probe: the
    // scanner ends instead, and the next one starts in a fresh scanner.
    reply.ends = faulted || ScannerProcess::LeftBehind(before, ScannerProcess::ChildSnapshot());
    if (!ScannerProcess::ChildWrite(channel, ScannerProtocol::EncodeOutcome(reply))) ScannerProcess::ChildExit(1);
    if (reply.ends) break;
  }
  // Plug-in libraries stay loaded to the end; nothing they left behind
  // (destructors, exit handlers) runs here.
  ScannerProcess::ChildExit(0);
}

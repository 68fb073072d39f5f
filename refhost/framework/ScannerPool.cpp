#include "ScannerPool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/ScannerProcess.h"

namespace refhost {

namespace {

using Clock = ScannerProcess::Clock;
using State = PluginCache::State;

// How long a new scanner may take to greet the host, whatever the probe
// limit: starting it is the host's business, not a plug-in's.
constexpr std::chrono::milliseconds kGreetingLimit{10000};

// One scanner at a time, replaced whenever it can no longer be trusted.
class Worker {
 public:
  explicit Worker(const ScannerPool::Settings& inSettings) : mSettings(inSettings) {}
  ~Worker() {
    if (mProcess) mProcess->Finish(Clock::now() + std::chrono::seconds(2));
  }

  // A failure in a scanner that had probed other plug-ins before may be
  // theirs: the file is probed again, alone in a fresh scanner, and only
  // that outcome counts.
  ScannerPool::Result Probe(const velmar::utility::UTF16String& inPath) {
    const bool shared = mProcess && mProbesInProcess > 0;
    ScannerPool::Result result = ProbeOnce(inPath);
    if (!shared || !result.remember || !PluginCache::IsFailure(result.outcome.entry.state)) return result;
    if (mProcess) Discard();
    ScannerPool::Result alone = ProbeOnce(inPath);
    if (mProcess) End(Clock::now() + std::chrono::seconds(2));  // the next file gets a fresh scanner too
    return alone;
  }

 private:
  ScannerPool::Result ProbeOnce(const velmar::utility::UTF16String& inPath) {
    ScannerPool::Result result;
    result.outcome.entry.path = inPath;
    if (!mProcess && !StartScanner()) {
      result.remember = false;
      Fail(result, State::kScannerDied, mStartError);
      return result;
    }
    const uint32_t sequence = ++mSequence;
    ++mProbesInProcess;
    const Clock::time_point deadline = Clock::now() + mSettings.timeLimit;
    if (!mProcess->Send(ScannerProtocol::EncodeProbe(sequence, inPath))) {
      Fail(result, State::kScannerDied, End(deadline));
      return result;
    }
    std::string payload;
    for (;;) {
      switch (mReader.Next(payload)) {
        case ScannerProtocol::FrameReader::Status::kPayload: {
          std::string error;
          ScannerProtocol::Outcome outcome;
          if (!ScannerProtocol::DecodeOutcome(payload, outcome, error)) {
            Discard();
            Fail(result, State::kBadAnswer, "the scanner sent a malformed answer (" + error + ")");
          } else if (outcome.sequence != sequence || outcome.entry.path != inPath) {
            Discard();
            Fail(result, State::kBadAnswer, "the scanner answered for another plug-in");
          } else {
            result.outcome = std::move(outcome);
            // A caught fault may have left the scanner in a bad state, and a
            // probe that left something behind would meet the next plug-in:
            // the scanner ends after either, and is not asked again.
            if (result.outcome.ends || result.outcome.entry.state == State::kCrashed)
              End(Clock::now() + std::chrono::seconds(2));
          }
          return result;
        }
        case ScannerProtocol::FrameReader::Status::kBroken:
          Discard();
          Fail(result, State::kBadAnswer, "the scanner sent a malformed answer (" + mReader.Error() + ")");
          return result;
        case ScannerProtocol::FrameReader::Status::kNeedMore:
          break;
      }
      std::string bytes;
      switch (mProcess->Read(bytes, deadline)) {
        case ScannerProcess::ReadStatus::kData:
          mReader.Append(bytes.data(), bytes.size());
          break;
        case ScannerProcess::ReadStatus::kTimedOut:
          Discard();
          Fail(result, State::kTimedOut, "timed out after " + ScannerPool::LimitText(mSettings.timeLimit));
          return result;
        case ScannerProcess::ReadStatus::kClosed:
          // The scanner went away while probing: how it ended is the reason,
          // even when it managed to send part of an answer first.
          Fail(result, State::kScannerDied, End(deadline));
          return result;
      }
    }
  }

  static void Fail(ScannerPool::Result& ioResult, State inState, const std::string& inReason) {
    PluginCache::Entry& entry = ioResult.outcome.entry;
    entry.state = inState;
    entry.reason = inReason;
    entry.factoryID = velmar::utility::Guid();
    entry.key.Clear();
    ioResult.outcome.stored = false;
  }

  // Lets the scanner end (or makes it end by the deadline); how it ended.
  std::string End(Clock::time_point inDeadline) {
    std::string how = mProcess->Finish(inDeadline);
    mProcess.reset();
    return how;
  }
  void Discard() {
    mProcess->Kill();
    mProcess.reset();
  }

  // A fresh scanner that greeted the host with this protocol's version.
  bool StartScanner() {
    if (!mStartError.empty()) return false;  // it failed once; it would again
    mReader = ScannerProtocol::FrameReader();
    mProbesInProcess = 0;
    mProcess = ScannerProcess::Start(mSettings.program, mStartError);
    if (!mProcess) {
      mStartError = "cannot start the plug-in scanner: " + mStartError;
      return false;
    }
    const Clock::time_point deadline = Clock::now() + std::max(mSettings.timeLimit, kGreetingLimit);
    std::string payload;
    for (;;) {
      const auto status = mReader.Next(payload);
      if (status == ScannerProtocol::FrameReader::Status::kPayload) {
        uint32_t version = 0;
        std::string error;
        if (!ScannerProtocol::DecodeHello(payload, version, error)) {
          mStartError = "the plug-in scanner " + mSettings.program + " did not greet the host (" + error + ")";
        } else if (version != ScannerProtocol::kVersion) {
          mStartError = "the plug-in scanner " + mSettings.program + " speaks protocol version " +
                        std::to_string(version) + ", not " + std::to_string(ScannerProtocol::kVersion);
        } else {
          return true;
        }
        Discard();
        return false;
      }
      if (status == ScannerProtocol::FrameReader::Status::kBroken) {
        mStartError = "the plug-in scanner " + mSettings.program + " did not greet the host (" + mReader.Error() + ")";
        Discard();
        return false;
      }
      std::string bytes;
      const auto read = mProcess->Read(bytes, deadline);
      if (read == ScannerProcess::ReadStatus::kData) {
        mReader.Append(bytes.data(), bytes.size());
        continue;
      }
      if (read == ScannerProcess::ReadStatus::kTimedOut) {
        mStartError = "the plug-in scanner " + mSettings.program + " did not start in time";
        Discard();
      } else {
        mStartError = "the plug-in scanner " + mSettings.program + " " + End(deadline) + " before it started";
      }
      return false;
    }
  }

  const ScannerPool::Settings& mSettings;
  std::unique_ptr<ScannerProcess> mProcess;
  ScannerProtocol::FrameReader mReader;
  uint32_t mSequence = 0;
  unsigned mProbesInProcess = 0;  // by the scanner running, this one included
  std::string mStartError;
};

}  // namespace

std::string ScannerPool::LimitText(std::chrono::milliseconds inLimit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(inLimit.count()) / 1000.0);
  return text;
}

std::vector<ScannerPool::Result> ScannerPool::ProbeAll(const std::vector<velmar::utility::UTF16String>& inPaths) {
  std::vector<Result> results(inPaths.size());
  if (inPaths.empty()) return results;
  const size_t count = std::max<size_t>(1, std::min<size_t>(mSettings.scanners, inPaths.size()));
  std::atomic<size_t> next{0};
  auto work = [&] {
    Worker worker(mSettings);
    for (size_t i = next++; i < inPaths.size(); i = next++) results[i] = worker.Probe(inPaths[i]);
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < count; ++i) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return results;
}

}  // namespace refhost

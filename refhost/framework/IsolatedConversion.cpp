#include "refhost/IsolatedConversion.h"

#include <condition_variable>
#include <thread>

#include "Keelson/IConversionProgress.h"
#include "Keelson/IConvertedDataView.h"
#include "Keelson/IProjectConverterFactory.h"
#include "Keelson/IProjectConverterModule.h"
#include "Keelson/IProjectConverterSettings.h"
#include "Quor/ClassFactory.h"
#include "platform/ScannerProcess.h"
#include "platform/TransferFile.h"
#include "refhost/PluginFramework.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TextConversion.h"
#include "services/HostState.h"
#include "services/HostSwitches.h"

namespace refhost {

namespace {

using Clock = ScannerProcess::Clock;
using Kind = ConversionOutcome::Kind;

// How long the process may take to start and greet, and to end after it
// answered (a plug-in's unload code that hangs is cut off then; the answer
// stands).
constexpr std::chrono::seconds kGreetingTime{30};
constexpr std::chrono::seconds kEndingTime{5};

ConversionOutcome Outcome(Kind inKind, std::string inMessage) {
  ConversionOutcome outcome;
  outcome.kind = inKind;
  outcome.message = std::move(inMessage);
  return outcome;
}

// The next whole payload from the process, waiting until inDeadline.
enum class Next { kPayload, kClosed, kTimedOut, kBroken };
Next NextPayload(ScannerProcess& ioProcess, ScannerProtocol::FrameReader& ioReader, Clock::time_point inDeadline,
                 std::string& outPayload) {
  for (;;) {
    switch (ioReader.Next(outPayload)) {
      case ScannerProtocol::FrameReader::Status::kPayload:
        return Next::kPayload;
      case ScannerProtocol::FrameReader::Status::kBroken:
        return Next::kBroken;
      case ScannerProtocol::FrameReader::Status::kNeedMore:
        break;
    }
    std::string bytes;
    switch (ioProcess.Read(bytes, inDeadline)) {
      case ScannerProcess::ReadStatus::kData:
        ioReader.Append(bytes.data(), bytes.size());
        break;
      case ScannerProcess::ReadStatus::kClosed:
        return Next::kClosed;
      case ScannerProcess::ReadStatus::kTimedOut:
        return Next::kTimedOut;
    }
  }
}

// inSize bytes of the process's memory into outData; false, with outData
// empty, when the system does not allow it or the memory is missing.
bool TakeFromMemory(const ScannerProcess& inProcess, uint64_t inAddress, uint64_t inSize, std::string& outData) {
  try {
    outData.resize(static_cast<size_t>(inSize));
  } catch (const std::exception&) {
    outData.clear();
    return false;
  }
  if (HostSwitches::sTransferByMemory.load() && inProcess.ReadMemory(inAddress, &outData[0], inSize)) return true;
  std::string().swap(outData);
  return false;
}

}  // namespace

void IsolatedConversion::Cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCancelled.store(true);
  if (mProcess != nullptr) mProcess->EndAll();
}

ScannerProtocol::Progress IsolatedConversion::Progress() const {
  ScannerProtocol::Progress progress;
  progress.delivered = mDelivered.load(std::memory_order_relaxed);
  progress.sourceRead = mSourceRead.load(std::memory_order_relaxed);
  progress.sourceSize = mSourceSize.load(std::memory_order_relaxed);
  return progress;
}

IsolatedConversion::Result IsolatedConversion::Run(const Request& inRequest) {
  Result result;
  const bool save = inRequest.conversion.order.save;
  const std::string frame = ScannerProtocol::EncodeConvert(inRequest.conversion);
  if (frame.empty()) {
    result.outcome = Outcome(Kind::kHostError,
                             "the conversion does not fit the plug-in host process's channel "
                             "(a settings block over 512 KiB, or a path too long)");
    return result;
  }
  std::string error;
  std::unique_ptr<TransferFile> data;
  if (!save) {
    data = TransferFile::Create(error);
    if (!data) {
      result.outcome = Outcome(Kind::kHostError, error);
      return result;
    }
  }
  const std::string program = PluginFramework::ScannerProgram(inRequest.program);
  std::unique_ptr<ScannerProcess> process;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCancelled.load()) {
      result.outcome = Outcome(Kind::kCancelledByHost, std::string());
      return result;
    }
    process = ScannerProcess::Start(program, error, data ? data->Handle() : ScannerProcess::kNoDataFile);
    mProcess = process.get();
  }
  // The process goes before this returns, whatever happens below.
  struct Forget {
    IsolatedConversion* self;
    ~Forget() {
      std::lock_guard<std::mutex> lock(self->mMutex);
      self->mProcess = nullptr;
    }
  } forget{this};
  if (!process) {
    result.outcome = Outcome(Kind::kHostError, "cannot start the plug-in host process: " + error);
    return result;
  }

  // The time limit is the plug-in's: it starts once the process has
  // greeted and been given the order. Starting it is the host's business.
  const Clock::time_point started = Clock::now();
  Clock::time_point limit = Clock::time_point::max();
  ScannerProtocol::FrameReader reader;
  std::string payload;
  std::string sent;  // an open's bytes that came through the channel
  bool greeted = false;
  const auto ended = [&](Next inHow) -> ConversionOutcome {
    if (mCancelled.load()) return Outcome(Kind::kCancelledByHost, std::string());
    if (inHow == Next::kTimedOut) {
      process->EndAll();
      return Outcome(Kind::kTimedOut, std::string());
    }
    if (inHow == Next::kBroken) {
      process->EndAll();
      return Outcome(Kind::kHostError, "the plug-in host process sent a malformed message: " + reader.Error());
    }
    const std::string how = process->Finish(Clock::now() + kEndingTime);
    if (mCancelled.load()) return Outcome(Kind::kCancelledByHost, std::string());
    return Outcome(Kind::kEndedProcess, how);
  };
  for (;;) {
    const Clock::time_point deadline = greeted ? limit : started + kGreetingTime;
    const Next next = NextPayload(*process, reader, deadline, payload);
    if (next != Next::kPayload) {
      if (next == Next::kTimedOut && !greeted) {
        process->EndAll();
        result.outcome = Outcome(Kind::kHostError, "the plug-in host process " + program + " did not answer");
        return result;
      }
      result.outcome = ended(next);
      if (!greeted && result.outcome.kind == Kind::kEndedProcess)
        result.outcome = Outcome(Kind::kHostError,
                                 "the plug-in host process " + program + " did not start: " + result.outcome.message);
      return result;
    }
    const uint8_t type = ScannerProtocol::TypeOf(payload);
    if (!greeted) {
      uint32_t version = 0;
      if (!ScannerProtocol::DecodeHello(payload, version, error) || version != ScannerProtocol::kVersion) {
        process->EndAll();
        result.outcome =
            Outcome(Kind::kHostError, "the plug-in host process " + program + " speaks another protocol: " +
                                          (error.empty() ? "version " + std::to_string(version) : error));
        return result;
      }
      greeted = true;
      if (inRequest.timeLimit.count() > 0) limit = Clock::now() + inRequest.timeLimit;
      if (!process->Send(frame)) {
        result.outcome = ended(Next::kClosed);
        return result;
      }
      continue;
    }
    if (type == ScannerProtocol::kProgress) {
      ScannerProtocol::Progress progress;
      if (!ScannerProtocol::DecodeProgress(payload, progress, error)) break;
      mDelivered.store(progress.delivered, std::memory_order_relaxed);
      mSourceRead.store(progress.sourceRead, std::memory_order_relaxed);
      mSourceSize.store(progress.sourceSize, std::memory_order_relaxed);
      continue;
    }
    if (type == ScannerProtocol::kData && !save) {
      if (sent.size() + payload.size() - 1 > ScannerProtocol::kMaxDataInChannel) break;
      sent.append(payload, 1, std::string::npos);
      continue;
    }
    ScannerProtocol::Converted converted;
    if (type != ScannerProtocol::kConverted || !ScannerProtocol::DecodeConverted(payload, converted, error)) break;
    const bool opened = converted.outcome.kind == Kind::kSucceeded && !save;
    if (opened && converted.dataAddress != 0) {
      // Straight out of the process's memory, where the converter holds
      // the bytes: one copy, as an open in this process makes.
      if (TakeFromMemory(*process, converted.dataAddress, converted.dataSize, converted.outcome.data)) {
        process->Send(ScannerProtocol::EncodeFetch(true));
      } else if (process->Send(ScannerProtocol::EncodeFetch(false))) {
        continue;  // the bytes come through the data file, then kConverted again
      } else {
        converted.outcome =
            Outcome(Kind::kHostError, "the plug-in host process ended before it handed the project back");
      }
    } else if (opened && !sent.empty()) {
      if (sent.size() == converted.dataSize)
        converted.outcome.data = std::move(sent);
      else
        converted.outcome = Outcome(Kind::kHostError, "the plug-in host process handed back less than it said");
    } else if (opened && !data->Read(converted.dataSize, converted.outcome.data, error)) {
      converted.outcome = Outcome(Kind::kHostError, error);
    }
    if (opened) mDelivered.store(converted.dataSize, std::memory_order_relaxed);
    result.outcome = std::move(converted.outcome);
    result.settingsBack = true;
    result.settings = std::move(converted.settings);
    // The process ends on its own now; one whose unload code hangs is
    // ended after a while, and the answer stands.
    process->Finish(Clock::now() + kEndingTime);
    return result;
  }
  process->EndAll();
  result.outcome = Outcome(Kind::kHostError, "the plug-in host process sent a malformed message: " + error);
  return result;
}

namespace {

// The process's end of the channel, shared by the conversion and the
// progress reports.
class Channel {
 public:
  explicit Channel(intptr_t inChannel) : mChannel(inChannel) {}
  bool Write(const std::string& inFrame) {
    std::lock_guard<std::mutex> lock(mMutex);
    return ScannerProcess::ChildWrite(mChannel, inFrame);
  }

 private:
  intptr_t mChannel;
  std::mutex mMutex;
};

// The host's answer to a kConverted with an address: true in outFetched
// when it read the bytes itself. False when the channel ends first, which
// means the same.
bool NextFetch(intptr_t inChannel, bool& outFetched) {
  ScannerProtocol::FrameReader reader;
  std::string payload, error;
  for (;;) {
    if (reader.Next(payload) == ScannerProtocol::FrameReader::Status::kPayload)
      return ScannerProtocol::DecodeFetch(payload, outFetched, error);
    char buffer[256];
    size_t count = 0;
    if (!ScannerProcess::ChildRead(inChannel, buffer, sizeof buffer, count)) return false;
    reader.Append(buffer, count);
  }
}

ML::IPluginModuleFactoryRef FindFactory(const velmar::utility::Guid& inID) {
  for (const auto& registered : HostState::Get().ModuleFactories())
    if (registered.first == inID) return registered.second;
  return ML::IPluginModuleFactoryRef();
}

}  // namespace

void IsolatedConversion::Serve(intptr_t inChannel, intptr_t inDataFile, const std::string& inPayload) {
  // The process ends where it answered: no plug-in unload code (a library
  // destructor, a DLL_PROCESS_DETACH) runs after the answer, where it could
  // only hang or fault.
  ScannerProcess::ChildExit(ServeOnce(inChannel, inDataFile, inPayload));
}

int IsolatedConversion::ServeOnce(intptr_t inChannel, intptr_t inDataFile, const std::string& inPayload) {
  ScannerProtocol::Conversion conversion;
  std::string error;
  if (!ScannerProtocol::DecodeConvert(inPayload, conversion, error)) return 2;
  if (!conversion.order.save && inDataFile == ScannerProcess::kNoDataFile) return 2;
  Channel channel(inChannel);
  ScannerProtocol::Converted converted;
  const auto answer = [&]() { return channel.Write(ScannerProtocol::EncodeConverted(converted)) ? 0 : 1; };

  HostSwitches::sHeadless.store(conversion.headless);
  HostSwitches::sLanguageID.store(conversion.languageID);
  UTF16ToNativePath(conversion.plugin, conversion.order.pluginFile);
  // The module, made from the properties the application's module holds;
  // the library loads when the plug-in is first called.
  ML::IPluginModuleFactoryRef factory = FindFactory(conversion.factoryID);
  ML::IPluginModuleRef module;
  if (factory) module = factory->CreatePluginModule(OpenPluginLibrary(conversion.plugin));
  if (!module || module->ReadProperties(conversion.key) < 0) {
    converted.outcome = Outcome(Kind::kHostError, "the plug-in host process cannot make the plug-in's module");
    return answer();
  }
  const ML::IProjectConverterModuleRef converterModule(module);
  const ML::IProjectConverterSettingsRef settings(module);
  const ML::IProjectConverterFactoryRef converters(
      Quor::CreateClassInstanceRef(velmar::utility::Guid(KEELSON_PROJECT_CONVERTER_FACTORY_CLASS_ID)));
  if (!converterModule || !settings || !converters) {
    converted.outcome = Outcome(Kind::kHostError, "the plug-in host process has no converter module");
    return answer();
  }
  settings->SetSettingsBlock(conversion.settings);
  const ML::IProjectConverterRef converter = converters->CreateProjectConverter(converterModule);
  const ML::IConversionProgressRef progress(converter);

  // Progress every 100 ms while the plug-in works, from a thread of the
  // process's own.
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread reporter([&] {
    ScannerProtocol::Progress last{};
    std::unique_lock<std::mutex> lock(mutex);
    // Once more after the plug-in is done, so the last figures arrive.
    for (bool finished = false; !finished && progress;) {
      finished = wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
      ScannerProtocol::Progress now;
      progress->GetProgress(now.delivered, now.sourceRead, now.sourceSize);
      if (now.delivered == last.delivered && now.sourceRead == last.sourceRead && now.sourceSize == last.sourceSize)
        continue;
      last = now;
      channel.Write(ScannerProtocol::EncodeProgress(now));
    }
  });
  // An open's bytes stay in the converter, to be written from there.
  converted.outcome = ConversionCall::Run(*converter, conversion.order, false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  wake.notify_all();
  reporter.join();
  ScannerProcess::ChildAfterPluginCode();

  settings->GetSettingsBlock(converted.settings);
  if (converted.outcome.kind == Kind::kSucceeded && !conversion.order.save) {
    const char* bytes = nullptr;
    uint64_t size = 0;
    bool fetched = false;
    const ML::IConvertedDataViewRef view(converter);
    std::string copy;
    if (view) {
      view->ViewConvertedData(bytes, size);
    } else {
      converter->GetConvertedData(copy);
      bytes = copy.data();
      size = copy.size();
    }
    converted.dataSize = size;
    // The application reads the bytes out of this process when the system
    // lets it; this process holds them still until it has.
    converted.dataAddress = size > 0 ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes)) : 0;
    if (converted.dataAddress != 0) {
      if (answer() != 0) return 1;
      if (!NextFetch(inChannel, fetched) || fetched) return 0;
      converted.dataAddress = 0;
    }
    // A file size limit the plug-in left (and that cannot be raised again)
    // does not bind the channel.
    if (!TransferFile::ChildWrite(inDataFile, bytes, size)) {
      bool sentAll = size <= ScannerProtocol::kMaxDataInChannel;
      for (uint64_t at = 0; sentAll && at < size; at += ScannerProtocol::kMaxPayload - 1)
        sentAll = channel.Write(ScannerProtocol::EncodeData(std::string(
            bytes + at, static_cast<size_t>(std::min<uint64_t>(size - at, ScannerProtocol::kMaxPayload - 1)))));
      if (!sentAll) {
        converted.outcome = Outcome(Kind::kHostError, "the plug-in host process cannot hand the project back");
        converted.dataSize = 0;
      }
    }
  }
  return answer();
}

}  // namespace refhost

#include "refhost/ConversionCall.h"

#include <exception>

#include "refhost/PluginCrashes.h"
#include "refhost/TextConversion.h"

namespace refhost {

ConversionOutcome ConversionCall::Run(ML::IProjectConverter& ioConverter, const ConversionOrder& inOrder,
                                      bool inTakeData) {
  ConversionOutcome outcome;
  velmar::utility::UTF16String errorText;
  ClearSDKErrorTextOnThisThread();
  const uint64_t crashes = PluginCrashCountOnThisThread();
  const uint64_t records = HeadlessQueryCountOnThisThread();
  int32_t status = 0;
  bool threw = false;
  {
    const PluginFileInUse inUse(inOrder.pluginFile);
    // An exception out of the call comes from the plug-in's code (the
    // module lets it pass unchanged); its text is copied while it lives.
    try {
      status = inOrder.save ? ioConverter.SaveProject(nullptr, inOrder.file, inOrder.source, errorText, inOrder.guid,
                                                      inOrder.silent)
                            : ioConverter.OpenProject(nullptr, inOrder.file, errorText, inOrder.silent);
    } catch (const std::exception& e) {
      threw = true;
      outcome.message = e.what() != nullptr ? e.what() : "";
    } catch (...) {
      threw = true;
    }
  }
  if (PluginCrashCountOnThisThread() != crashes) {
    // The module fills a conversion record only after a setup step went
    // well; none filled means the setup step crashed.
    outcome.kind = ConversionOutcome::Kind::kCrashed;
    outcome.crashCode = LastPluginCrashOnThisThread().code;
    outcome.inSetup = inOrder.hasSetup && HeadlessQueryCountOnThisThread() == records;
    outcome.message.clear();
  } else if (threw) {
    outcome.kind = ConversionOutcome::Kind::kThrew;
  } else if (status == ML::kStatusCancelled) {
    outcome.kind = ConversionOutcome::Kind::kCancelled;
  } else if (status < 0) {
    outcome.kind = ConversionOutcome::Kind::kFailed;
    outcome.message = ToUTF8(errorText);
  } else {
    outcome.kind = ConversionOutcome::Kind::kSucceeded;
    if (!inOrder.save && inTakeData) ioConverter.GetConvertedData(outcome.data);
  }
  return outcome;
}

}  // namespace refhost

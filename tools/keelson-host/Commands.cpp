/*
 * Runs the filters, open and save commands against a HostSession and turns each outcome into an
 * exit code. Open and save check their paths first, make them absolute, then run the runtime call
 * inside Convert, which sets up interrupts and progress around it. Finish maps the result kind to
 * a message and a code. Open gets the converted bytes back in the result and writes them itself,
 * while save hands its destination to the runtime. The interrupt phase is shared by the whole
 * process and stays at finishing once Convert returns.
 */
#include "Commands.h"

#include "Interruption.h"
#include "ProgressBar.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ConversionEnd.h"
#include "ConverterView.h"
#include "JsonText.h"
#include "ProjectStdout.h"
#include "TerminalText.h"
#include "refhost/FileIdentity.h"
#include "refhost/Host.h"
#include "refhost/OutputFile.h"
#include "refhost/TextConversion.h"

namespace keelsonhost {

using velmar::utility::UTF16String;

namespace {

// Messages carry file names and plug-in texts: escaped for the terminal.
void Fail(const std::string& inText) {
  // The text is passed as an argument and not as the format, so a percent sign in a file name is
  // printed as it is.
  std::fprintf(stderr, "keelson-host: %s\n", TerminalText::FromBytes(inText).c_str());
}

bool WriteStdout(const std::string& inBytes) { return ProjectStdout::Write(inBytes); }

// Why a destination cannot be written, before any plug-in runs; empty
// when it can be tried. The conversion's input is never its output, by
// whatever name or link it is reached: it would be lost.
std::string WriteProblem(const std::string& inPath, const std::string& inInput) {
  // A device name or a trailing dot or space on Windows.
  if (std::string problem = refhost::OutputFile::NameProblem(inPath); !problem.empty()) return problem;
  if (refhost::IsFolder(inPath)) return "it is a folder";
  if (!refhost::OutputFile::FolderExists(inPath)) return "no such folder";
  // Comes after the folder tests, so a missing folder or a folder given as output gets its own,
  // more exact reason.
  if (refhost::SameFile(inPath, inInput)) return "the output is the input file";
  return std::string();
}

}  // namespace

int FiltersCommand(HostSession& ioSession, bool inJson) {
  UTF16String filter;
  // A set, so both output forms list the extensions in sorted order and without duplicates.
  std::set<UTF16String> extensions;
  if (!ioSession.Runtime().Host().ImportableFileTypes(filter, extensions)) {
    Fail("the importer has no file-filter handler installed");
    return kExitUsageOrIO;
  }
  // The joined filter text is pairs of NUL-terminated texts: a description,
  // then its patterns.
  std::vector<std::pair<UTF16String, UTF16String>> pairs;
  // With "AB\0*.x\0" (7 units), descriptionEnd is 2 and patternsEnd is 6: the pair is "AB" and
  // "*.x", and pos becomes 7, which ends the loop.
  size_t pos = 0;
  while (pos < filter.size()) {
    const size_t descriptionEnd = filter.find(u'\0', pos);
    // A last description without a terminator has no patterns, so it is dropped.
    if (descriptionEnd == UTF16String::npos) break;
    size_t patternsEnd = filter.find(u'\0', descriptionEnd + 1);
    // The last patterns may lack their terminator: they then run to the end of the text, and pos
    // ends one past the size, which still stops the loop.
    if (patternsEnd == UTF16String::npos) patternsEnd = filter.size();
    pairs.emplace_back(filter.substr(pos, descriptionEnd - pos),
                       filter.substr(descriptionEnd + 1, patternsEnd - descriptionEnd - 1));
    pos = patternsEnd + 1;
  }
  if (inJson) {
    nlohmann::json document = JsonText::Document();
    document["filters"] = nlohmann::json::array();
    for (const auto& pair : pairs)
      document["filters"].push_back({JsonText::Text(pair.first), JsonText::Text(pair.second)});
    document["extensions"] = nlohmann::json::array();
    for (const UTF16String& extension : extensions) document["extensions"].push_back(JsonText::Text(extension));
    std::printf("%s\n", JsonText::Dump(document).c_str());
    return kExitSuccess;
  }
  for (const auto& pair : pairs)
    std::printf("%s\t%s\n", TerminalText::FromUTF16(pair.first).c_str(), TerminalText::FromUTF16(pair.second).c_str());
  std::printf("extensions:");
  for (const UTF16String& extension : extensions) std::printf(" %s", TerminalText::FromUTF16(extension).c_str());
  std::printf("\n");
  return kExitSuccess;
}

namespace {

// A conversion's end, as an exit code, with the runtime's message.
int Finish(const refhost::ConversionResult& inResult, const char* inWhat) {
  // Only kFailed gets the "open failed: " or "save failed: " prefix; the other kinds print the
  // runtime's message alone, or "cancelled".
  switch (inResult.kind) {
    case refhost::ResultKind::kSucceeded:
      return kExitSuccess;
    case refhost::ResultKind::kFailed:
      Fail(std::string(inWhat) + " failed: " + inResult.message);
      return kExitConverterFailed;
    case refhost::ResultKind::kCrashed:
    case refhost::ResultKind::kEndedProcess:
    case refhost::ResultKind::kTimedOut:
      Fail(inResult.message);
      return kExitConverterFailed;
    // The end of a conversion cancelled through the Cancellation that Convert hands to
    // Interruption: 130, unlike the 4 of kCancelled below.
    case refhost::ResultKind::kCancelledByApplication:
      Fail("cancelled");
      return kExitInterrupted;
    case refhost::ResultKind::kCancelled:
      Fail(inResult.message);
      return kExitCancelled;
    case refhost::ResultKind::kNoConverter:
      Fail(inResult.message);
      return kExitNoConverter;
    case refhost::ResultKind::kHostError:
    // A kind not listed above counts as a host error, so it can never be taken for success.
    default:
      Fail(inResult.message);
      return kExitUsageOrIO;
  }
}

// A conversion run with the program's interrupt handling and progress bar.
template <class Request, class Conversion>
refhost::ConversionResult Convert(const ConversionOptions& inOptions, Request& ioRequest, Conversion inConvert) {
  // If both flags are set, noProgress wins. The bar lives until this function returns, so its
  // handler stays usable for the whole conversion.
  ProgressBar bar(inOptions.noProgress ? ProgressBar::Show::kNever
                  : inOptions.progress ? ProgressBar::Show::kAlways
                                       : ProgressBar::Show::kAuto);
  // inConvert captures this same request by reference, so what is set here reaches the runtime
  // call; a copy would lose the limit, the bar and the cancellation.
  ioRequest.timeLimitSeconds = inOptions.timeLimitSeconds;
  ioRequest.progress = bar.Handler();
  ioRequest.cancellation = std::make_shared<refhost::Cancellation>();
  // Has to come before inConvert: on POSIX, threads inherit the blocked signals only if they are
  // started after this call.
  Interruption::Converting(ioRequest.cancellation);
  refhost::ConversionResult result = inConvert();
  // From here an interrupt is ignored, so it cannot cut short the writing of the result that
  // follows in OpenCommand.
  Interruption::Finishing();
  return result;
}

}  // namespace

int OpenCommand(HostSession& ioSession, const OpenOptions& inOptions) {
  if (const std::string why = refhost::ReadProblem(inOptions.file); !why.empty()) {
    Fail("cannot read " + inOptions.file + ": " + why);
    return kExitUsageOrIO;
  }
  // An empty output means standard output, which has no path to check.
  if (const std::string why = inOptions.output.empty() ? std::string() : WriteProblem(inOptions.output, inOptions.file);
      !why.empty()) {
    Fail("cannot write " + inOptions.output + ": " + why);
    return kExitUsageOrIO;
  }
  refhost::OpenRequest request;
  request.priorityLimit = inOptions.priorityLimit;
  request.silent = inOptions.silent;
  // Before the plug-in runs: it may change the working folder.
  const std::string file = refhost::AbsolutePath(inOptions.file);
  // Not used when the output is empty; that case is decided on inOptions.output below.
  const std::string output = refhost::AbsolutePath(inOptions.output);
  const refhost::ConversionResult opened = Convert(inOptions.conversion, request, [&] {
    // Lives only as long as the runtime call. Once the lambda returns, an exit or abort while the
    // result is being written is no longer reported as the plug-in's.
    ConversionEnd::During during("open", ioSession.Runtime().Mode() == refhost::ConversionMode::kInProcess);
    return ioSession.Runtime().Open(refhost::PathFromNative(file), request);
  });
  // Finish has already printed the reason, and leaving here means a failed conversion writes
  // neither to standard output nor to a file.
  if (const int exitCode = Finish(opened, "open"); exitCode != kExitSuccess) return exitCode;
  if (inOptions.output.empty()) {
    if (!WriteStdout(opened.data)) {
      Fail("cannot write to standard output");
      return kExitUsageOrIO;
    }
    return kExitSuccess;
  }
  std::string error;
  // Uses the path made absolute before the conversion, not inOptions.output, which may now resolve
  // to another folder.
  if (!refhost::OutputFile::Write(output, opened.data, error)) {
    Fail(error);
    return kExitUsageOrIO;
  }
  return kExitSuccess;
}

int SaveCommand(HostSession& ioSession, const SaveOptions& inOptions) {
  if (const std::string why = refhost::ReadProblem(inOptions.source); !why.empty()) {
    Fail("cannot read " + inOptions.source + ": " + why);
    return kExitUsageOrIO;
  }
  // The destination is always checked, as save has no standard output form.
  if (const std::string why = WriteProblem(inOptions.destination, inOptions.source); !why.empty()) {
    Fail("cannot write " + inOptions.destination + ": " + why);
    return kExitUsageOrIO;
  }
  refhost::SaveRequest request;
  request.guid = inOptions.guid;
  request.silent = inOptions.silent;
  // Made absolute before Convert for the same reason as in OpenCommand: the plug-in may change the
  // working folder.
  const std::string source = refhost::AbsolutePath(inOptions.source);
  const std::string destination = refhost::AbsolutePath(inOptions.destination);
  // Convert finishes before Finish looks at the result. No write follows here, so Finish's code is
  // the command's code.
  return Finish(Convert(inOptions.conversion, request,
                        [&] {
                          ConversionEnd::During during(
                              "save", ioSession.Runtime().Mode() == refhost::ConversionMode::kInProcess);
                          return ioSession.Runtime().Save(refhost::PathFromNative(source),
                                                          refhost::PathFromNative(destination), request);
                        }),
                "save");
}

}  // namespace keelsonhost

/*
 * Runs one named check of a conversion plug-in and turns what it sees into a result with a
 * verdict, a reason and notes. RunCheck is the way in: it sends the name through RunNamedCheck,
 * which loads the plug-in and passes it to the check's function. Most checks drive the plug-in
 * through Open and Save, which put the setup step before the conversion, then read the CallRecord
 * that the harness returns. Problems gather in a Verdict, whose Finish must come last, since
 * failures and warnings reach the result only there. Files the checks write go into the work
 * folder. A plug-in's exception ends the check and becomes its failure.
 */
#include "Checks.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "PluginHarness.h"
#include "Text.h"
#include "ValidatorPlatform.h"

namespace keelsonvalidate {

namespace {

// Below this priority a file counts as openable (the factory's limit for
// "is this file supported").
constexpr int32_t kSupportedPriorityLimit = 268435455;

const char* const kBrokenInput =
    "\x00\xff\xfe This is not a project file of any format. \x01\x02\x03\r\n\x7f\x80\x81\xc0\xc1";

// Tells a file that cannot be opened from an empty one: both give an empty string, but outRead is
// false only for the first. SaveCheck needs the difference to say "no file" or "an empty file".
std::string ReadWholeFile(const std::string& inPath, bool& outRead) {
  std::ifstream in(inPath, std::ios::binary);
  // Taken before the reading, so it says whether the file opened and nothing about how far the
  // reading got.
  outRead = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps the bytes as given on Windows too, where text mode would turn each newline
// into two characters. An existing file of the name is replaced.
bool WriteWholeFile(const std::string& inPath, const std::string& inBytes) {
  std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
  out.write(inBytes.data(), static_cast<std::streamsize>(inBytes.size()));
  return static_cast<bool>(out);
}

std::string BaseName(const std::string& inPath) {
#if defined(_WIN32)
  // Windows takes both separators, even mixed in one path: "C:\a/b.edl" gives "b.edl".
  const size_t slash = inPath.find_last_of("/\\");
#else
  const size_t slash = inPath.find_last_of('/');
#endif
  // A path without a separator is its own base name; one that ends in a separator gives an empty
  // string.
  return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

// The separator goes in once the text so far is not empty: "a" and "b" with "; " give "a; b", and
// an empty list gives an empty string. An empty item at the front therefore gets no separator
// after it.
std::string Join(const std::vector<std::string>& inItems, const char* inSeparator) {
  std::string text;
  for (const std::string& item : inItems) text += (text.empty() ? "" : inSeparator) + item;
  return text;
}

// A result above the cancel code counts as success as well. With cancel at 1 and error at -1, a
// result of 2 is a success, while 1, -1 and other negative values are not, unless one is
// kResultSuccess itself. Checks that must tell a cancel from a failure compare with kResultCancel
// themselves.
bool IsSuccess(int32_t inResult) { return inResult == kResultSuccess || inResult > kResultCancel; }

std::string ResultText(int32_t inResult) {
  if (inResult == kResultCancel) return "1 (cancel)";
  if (inResult == kResultError) return "-1 (error)";
  return std::to_string(inResult);
}

// Collects what went wrong; the first problem is the reason, the rest are
// notes.
class Verdict {
 public:
  // Holds a reference to the caller's result, so that result must outlive the Verdict. A Note goes
  // into it at once; failures and warnings wait in their lists until Finish.
  explicit Verdict(CheckResult& ioResult) : mResult(ioResult) {}
  void Fail(const std::string& inText) { mProblems.push_back(inText); }
  void Warn(const std::string& inText) { mWarnings.push_back(inText); }
  void Note(const std::string& inText) { mResult.notes.push_back(inText); }
  bool Failed() const { return !mProblems.empty(); }
  // Settles the result, with failures before warnings and warnings before a pass. It copies the
  // waiting problems into the notes without clearing them, so it is to be called once, at the end.
  // On a pass it sets the reason alone and leaves the result field as the caller handed it in.
  CheckResult& Finish(const std::string& inPassReason) {
    if (!mProblems.empty()) {
      mResult.result = "fail";
      mResult.reason = mProblems.front();
      // The remaining problems go in front of the notes already made, so a reader meets them
      // first. Warnings follow at the end with a prefix, since the result now says "fail" and
      // would not show that they weigh less.
      mResult.notes.insert(mResult.notes.begin(), mProblems.begin() + 1, mProblems.end());
      for (const std::string& warning : mWarnings) mResult.notes.push_back("warning: " + warning);
    } else if (!mWarnings.empty()) {
      mResult.result = "warn";
      mResult.reason = mWarnings.front();
      mResult.notes.insert(mResult.notes.begin(), mWarnings.begin() + 1, mWarnings.end());
    } else {
      mResult.reason = inPassReason;
    }
    return mResult;
  }

 private:
  CheckResult& mResult;
  std::vector<std::string> mProblems;
  std::vector<std::string> mWarnings;
};

// Writes the result directly, past any Verdict. A check that skips after creating one drops the
// failures and warnings gathered so far, so the skips after a Verdict come where no operation was
// accounted for or where Failed was asked first.
CheckResult& Skip(CheckResult& ioResult, const std::string& inReason) {
  ioResult.result = "skip";
  ioResult.reason = inReason;
  return ioResult;
}

// ---- the info record --------------------------------------------------------

struct TextField {
  const char* name;
  // Points into the caller's record and owns nothing, so a list from TextFields is good only while
  // that record lives.
  const uint16_t* units;
};

std::vector<TextField> TextFields(const ProjectConverterInfoRec& inInfo) {
  return {{"openFormatDescription", inInfo.openFormatDescription},
          {"openSupportedExtensions", inInfo.openSupportedExtensions},
          {"openDisplayName", inInfo.openDisplayName},
          {"saveFormatDescription", inInfo.saveFormatDescription},
          {"saveSupportedExtensions", inInfo.saveSupportedExtensions},
          {"saveDisplayName", inInfo.saveDisplayName}};
}

// The limit goes along with the pointer because a plug-in may leave a field without its closing
// zero; InfoCheck reports that case separately.
std::string Field(const uint16_t* inUnits) { return ReadableText(FieldText(inUnits, kProjectConverterTextUnits)); }

// Changes ASCII letters only and asks no locale, so a locale that the plug-in has set cannot
// change how extensions compare. Bytes of other characters pass through as they are.
std::string Lower(std::string inText) {
  for (char& c : inText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return inText;
}

// The patterns of an extension list ("*.edl;*.cmx"); empty with a reason
// when the syntax is wrong.
std::vector<std::string> Patterns(const std::string& inList, std::string& outProblem) {
  std::vector<std::string> patterns;
  size_t start = 0;
  // The test is <= so that an empty list, or an empty item after a trailing ";", is looked at and
  // refused. For "*.edl;*.cmx" (11 characters) the items start at 0 and 6; start then becomes 12
  // and the loop ends. For "*.edl;" start becomes 6, the size, and the empty item there fails.
  while (start <= inList.size()) {
    size_t end = inList.find(';', start);
    if (end == std::string::npos) end = inList.size();
    const std::string item = inList.substr(start, end - start);
    // Three characters are the least that can hold "*." and one more. The length is tested first,
    // but compare would also cope with a shorter item.
    if (item.size() < 3 || item.compare(0, 2, "*.") != 0) {
      outProblem = "\"" + item + "\" is not of the form *.ext";
      return {};
    }
    // Looks past the leading "*.", whose star would otherwise be refused. A further dot is
    // allowed, so "*.tar.gz" passes.
    for (char c : item.substr(2)) {
      // The cast keeps bytes of 0x80 and above from counting as negative and so as control
      // characters. The first half also catches a zero byte, which strchr would otherwise find as
      // the end of its own string.
      if (static_cast<unsigned char>(c) <= ' ' || std::strchr("*?;()/\\\"", c) != nullptr) {
        outProblem = "\"" + item + "\" holds a character an extension cannot have";
        return {};
      }
    }
    patterns.push_back(item);
    start = end + 1;
  }
  return patterns;
}

// One direction's texts: the filter entry "Description (*.ext;...)" and the
// extension list agree, the display name fits.
void CheckDirection(Verdict& ioVerdict, const char* inDirection, const std::string& inDescription,
                    const std::string& inExtensions, const std::string& inDisplayName, bool inNameRequired) {
  const std::string where = inDirection;
  // Missing texts are reported together and end the check of this direction, since the syntax
  // tests below would only repeat the same problem in other words. The display name counts here
  // for an open; for a save its absence is a warning.
  if (inDescription.empty() || inExtensions.empty() || (inNameRequired && inDisplayName.empty())) {
    std::vector<std::string> empty;
    if (inDescription.empty()) empty.push_back(where + "FormatDescription");
    if (inExtensions.empty()) empty.push_back(where + "SupportedExtensions");
    if (inNameRequired && inDisplayName.empty()) empty.push_back(where + "DisplayName");
    ioVerdict.Fail(where + " is dropped by the host: " + Join(empty, " and ") + (empty.size() > 1 ? " are" : " is") +
                   " empty");
    return;
  }
  if (!inNameRequired && inDisplayName.empty())
    ioVerdict.Warn("saveDisplayName is empty: the save is offered, but under no name");

  std::string problem;
  const std::vector<std::string> listed = Patterns(inExtensions, problem);
  // An empty list means a syntax error, with the reason in problem: Patterns never returns an
  // empty list for good syntax, as even an empty text is refused.
  if (listed.empty()) {
    ioVerdict.Fail(where + "SupportedExtensions \"" + inExtensions + "\": " + problem);
    return;
  }
  // The importer takes the text between the first "(" and the first ")".
  const size_t open = inDescription.find('(');
  const size_t close = inDescription.find(')');
  // Asks for one "(", after a space and not at the start, and for a first ")" that is the last
  // character. "EDL (*.edl)" passes: open is 4, close is 10 and the size is 11. open == 0 is
  // tested before inDescription[open - 1], which would otherwise index out of the string.
  if (open == std::string::npos || close == std::string::npos || close < open || close + 1 != inDescription.size() ||
      inDescription.find('(', open + 1) != std::string::npos || open == 0 || inDescription[open - 1] != ' ') {
    ioVerdict.Fail(where + "FormatDescription \"" + inDescription +
                   "\" is not of the form \"Description (*.ext;...)\" with one parenthesised list at its end");
    return;
  }
  // Takes what stands between the parentheses: in "EDL (*.edl)" that is 10 - 4 - 1 = 5 characters
  // from 5 on, "*.edl".
  const std::vector<std::string> described = Patterns(inDescription.substr(open + 1, close - open - 1), problem);
  if (described.empty()) {
    ioVerdict.Fail(where + "FormatDescription \"" + inDescription + "\": " + problem);
    return;
  }
  // Sets, so that order, repeats and letter case do not matter: "*.EDL;*.cmx" agrees with
  // "*.cmx;*.edl". An extension found on one side alone is a failure.
  std::set<std::string> a, b;
  for (const std::string& p : listed) a.insert(Lower(p));
  for (const std::string& p : described) b.insert(Lower(p));
  if (a != b) {
    ioVerdict.Fail(where + " filter entry \"" + inDescription + "\" lists " + Join(described, ";") +
                   " but the extensions are " + inExtensions);
  }
}

// The bytes of the record a plug-in decides, without the padding.
std::string Answer(const ProjectConverterInfoRec& inInfo) {
  // Read as unsigned bytes, since a negative char would be widened for %02x and print more than
  // the two digits that pair has room for.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&inInfo);
  std::string hex;
  char pair[3];
  for (size_t i = 0; i < sizeof inInfo; ++i) {
    // Bytes 1 and 365 to 367 are padding. A plug-in may leave anything there, and two equal
    // answers must not differ by it.
    if (i == 1 || (i >= 365 && i < 368)) continue;
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    hex += pair;
  }
  return hex;
}

CheckResult& InfoCheck(CheckResult& ioResult, PluginHarness& ioHarness) {
  Verdict verdict(ioResult);
  // Both records start zeroed, so a field the plug-in does not write reads the same in both and
  // cannot make the two answers differ by chance.
  ProjectConverterInfoRec info{}, again{};
  bool overrun = false, overrunAgain = false;
  const int32_t result = ioHarness.QueryInfo(info, overrun);
  const int32_t resultAgain = ioHarness.QueryInfo(again, overrunAgain);
  // Stored before the result code is looked at, so that a query that fails leaves its record in
  // the data as well.
  ioResult.data["answer"] = Answer(info);
  if (result != kResultSuccess) {
    verdict.Fail("selector 0 returned " + ResultText(result) + ": the host finds the plug-in unusable");
    return verdict.Finish("");
  }
  if (overrun || overrunAgain) verdict.Fail("wrote past the end of the 372-byte record");
  for (const TextField& field : TextFields(info)) {
    bool terminated = false;
    // Looks for the zero in the raw units, because the text taken out below no longer shows
    // whether one was there. It stays within the field: a zero at index 29 is the last that
    // counts.
    for (size_t i = 0; i < kProjectConverterTextUnits && !terminated; ++i) terminated = field.units[i] == 0;
    if (!terminated)
      verdict.Fail(std::string(field.name) + " is not terminated within its 30 units (at most 29 characters)");
    const std::u16string text = FieldText(field.units, kProjectConverterTextUnits);
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
      if (c < 0x20 || c == 0x7F) {
        verdict.Fail(std::string(field.name) + " holds a control character");
        break;
      }
      // A low surrogate met here has no high one before it, as the step at the end of the loop
      // passes over the second half of a good pair. 0xD83D followed by 0xDE00 is one character;
      // 0xDE00 alone, or 0xD83D at the end of the text, fails. The break gives one such report per
      // field.
      if (low || (high && (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF))) {
        verdict.Fail(std::string(field.name) + " holds a lone surrogate: not text");
        break;
      }
      if (high) ++i;
    }
  }
  if (info.canOpen != 0) {
    CheckDirection(verdict, "open", Field(info.openFormatDescription), Field(info.openSupportedExtensions),
                   Field(info.openDisplayName), true);
    // The limit itself is already too high: 268435454 passes and 268435455 fails.
    if (info.openPriority >= kSupportedPriorityLimit)
      verdict.Fail("openPriority " + std::to_string(info.openPriority) +
                   " is not below 268435455: the host never counts its files as supported");
  } else {
    if (info.openPriority != 0) verdict.Warn("openPriority is set but canOpen is 0: the host ignores it");
    if (info.openHasSetup != 0) verdict.Warn("openHasSetup is set but canOpen is 0: the host ignores it");
  }
  if (info.canSave != 0) {
    CheckDirection(verdict, "save", Field(info.saveFormatDescription), Field(info.saveSupportedExtensions),
                   Field(info.saveDisplayName), false);
  } else if (info.saveHasSetup != 0) {
    verdict.Warn("saveHasSetup is set but canSave is 0: the host ignores it");
  }
  if (info.canOpen == 0 && info.canSave == 0) verdict.Fail("offers neither open nor save: canOpen and canSave are 0");
  // Compares the result codes as well as the bytes, since the second call may fail after the first
  // succeeded.
  if (resultAgain != result || Answer(again) != Answer(info))
    verdict.Fail("answers selector 0 differently when asked a second time");

  // The pass reason says what the plug-in offers, for instance "opens *.edl (priority 5, setup
  // step); saves *.edl (setup step)". Finish drops it when there was a failure or a warning.
  std::vector<std::string> offers;
  if (info.canOpen != 0)
    offers.push_back("opens " + Field(info.openSupportedExtensions) + " (priority " +
                     std::to_string(info.openPriority) + (info.openHasSetup ? ", setup step" : "") + ")");
  if (info.canSave != 0)
    offers.push_back("saves " + Field(info.saveSupportedExtensions) + (info.saveHasSetup ? " (setup step)" : ""));
  return verdict.Finish(Join(offers, "; "));
}

// ---- conversions -------------------------------------------------------------

struct Plugin {
  // Loaded by Prepare and kept for the whole check, so the calls of one check meet the same loaded
  // plug-in and whatever state it holds between them.
  PluginHarness harness;
  ProjectConverterInfoRec info{};
  // Stricter than the flags of the same name in info: Prepare also asks for the texts without
  // which CheckDirection says that the host drops the direction. The checks decide by these two.
  bool canOpen = false, canSave = false;
  std::string saveExtension;  // for the files a save writes, with its dot
};

// Must succeed before Open or Save is used, since both read the setup flags from info. On false,
// outError holds the reason, which the caller gives for its skip or, in HygieneCheck, may replace
// by a failure it found.
bool Prepare(Plugin& ioPlugin, const std::string& inPath, std::string& outError) {
  if (!ioPlugin.harness.Load(inPath, outError)) return false;
  bool overrun = false;
  try {
    if (ioPlugin.harness.QueryInfo(ioPlugin.info, overrun) != kResultSuccess) {
      outError = "selector 0 fails";
      return false;
    }
  } catch (const PluginThrew&) {
    // The info check reports it; the checks that need the answer skip.
    outError = "selector 0 throws an exception";
    return false;
  }
  const ProjectConverterInfoRec& info = ioPlugin.info;
  ioPlugin.canOpen = info.canOpen != 0 && !Field(info.openFormatDescription).empty() &&
                     !Field(info.openSupportedExtensions).empty() && !Field(info.openDisplayName).empty();
  ioPlugin.canSave =
      info.canSave != 0 && !Field(info.saveFormatDescription).empty() && !Field(info.saveSupportedExtensions).empty();
  // The first extension of the save list names the files that the checks have written. In
  // "*.edl;*.cmx" the dot is at 1 and the ";" at 5, so four characters from 1 give ".edl"; without
  // a ";" the rest of the text is taken, and without a dot ".out" stands in.
  const std::string extensions = Field(info.saveSupportedExtensions);
  const size_t dot = extensions.find('.');
  const size_t end = extensions.find(';');
  ioPlugin.saveExtension = dot == std::string::npos
                               ? ".out"
                               : extensions.substr(dot, end == std::string::npos ? std::string::npos : end - dot);
  return true;
}

// The problems of one call that the open and save checks report.
void ReportProtocol(Verdict& ioVerdict, const std::string& inWhat, const CallRecord& inCall) {
  // A violation that a call repeats for piece after piece is reported once. The set starts empty
  // for each call, so the same violation in another call is reported again under that call's name.
  std::set<std::string> seen;
  for (const std::string& violation : inCall.violations)
    if (seen.insert(violation).second) ioVerdict.Fail(inWhat + ": " + violation);
}

// An open as the host runs it: the setup step first when there is one.
CallRecord Open(Plugin& ioPlugin, const std::string& inFile, const PluginHarness::ConvertOptions& inOptions = {}) {
  if (ioPlugin.info.openHasSetup != 0) {
    CallRecord setup = ioPlugin.harness.Setup(true, inFile);
    // A setup step that fails or is cancelled ends the operation and its record is returned in
    // place of the conversion's. Callers therefore see one record and cannot tell from it which of
    // the two steps failed.
    if (!IsSuccess(setup.result)) return setup;
  }
  return ioPlugin.harness.Convert(true, inFile, std::string(), inOptions);
}

// Same order as Open: setup first, and no conversion unless it succeeds. inHostProject is the
// project that the harness offers the plug-in to read while it writes inFile.
CallRecord Save(Plugin& ioPlugin, const std::string& inFile, const std::string& inHostProject) {
  if (ioPlugin.info.saveHasSetup != 0) {
    CallRecord setup = ioPlugin.harness.Setup(false, inFile);
    if (!IsSuccess(setup.result)) return setup;
  }
  return ioPlugin.harness.Convert(false, inFile, inHostProject);
}

std::string Describe(int32_t inResult, const CallRecord& inCall) {
  std::string text = "returned " + ResultText(inResult);
  if (inCall.errorTextSet) text += " (\"" + ReadableText(inCall.errorText) + "\")";
  return text;
}

// The host project for a save: --host-sample, else the first sample opened.
bool HostProject(Plugin& ioPlugin, const CheckInput& inInput, std::string& outProject, std::string& outWhy) {
  // A host sample that was given but cannot be read is an error with its reason; the samples are
  // not tried in its place, so a mistyped path does not go unnoticed behind another project.
  if (!inInput.hostSample.empty()) {
    bool read = false;
    outProject = ReadWholeFile(inInput.hostSample, read);
    if (!read) outWhy = "cannot read the host sample " + inInput.hostSample;
    return read;
  }
  if (ioPlugin.canOpen && !inInput.samples.empty()) {
    // This runs the plug-in, setup step included. A caller that measures what a call leaves behind
    // has to allow for this extra open, as HygieneCheck does by restoring the process state after
    // it.
    const CallRecord open = Open(ioPlugin, inInput.samples.front());
    if (IsSuccess(open.result) && !open.data.empty()) {
      outProject = open.data;
      return true;
    }
    outWhy = "no host project: opening " + BaseName(inInput.samples.front()) + " failed";
    return false;
  }
  outWhy = "no host project: give --host-sample FILE or a --sample that it opens";
  return false;
}

CheckResult& OpenCheck(CheckResult& ioResult, Plugin& ioPlugin, const CheckInput& inInput) {
  if (!ioPlugin.canOpen) return Skip(ioResult, "does not open");
  if (inInput.samples.empty()) return Skip(ioResult, "no --sample given");
  Verdict verdict(ioResult);
  for (const std::string& sample : inInput.samples) {
    const std::string name = BaseName(sample);
    const CallRecord open = Open(ioPlugin, sample);
    ReportProtocol(verdict, name, open);
    if (!IsSuccess(open.result)) {
      verdict.Fail(name + ": the open " + Describe(open.result, open));
      continue;
    }
    // Tested apart from the result: a plug-in that reports success without having written anything
    // would otherwise pass as an open of zero bytes.
    if (open.data.empty()) {
      verdict.Fail(name + ": reported success but delivered no data");
      continue;
    }
    verdict.Note(name + ": " + std::to_string(open.data.size()) + " bytes in " + std::to_string(open.pieces.size()) +
                 " pieces");
    // The host refuses the first piece: the plug-in must stop writing and
    // must not report success for a project the host did not get.
    const CallRecord refused = Open(ioPlugin, sample, PluginHarness::ConvertOptions{0});
    // The second open of the same sample goes through the same protocol test, under a name of its
    // own, so a violation that shows only after a refusal can be told from one of a normal open. A
    // cancel is as good as an error here; only success is wrong.
    ReportProtocol(verdict, name + " with the first piece refused", refused);
    if (IsSuccess(refused.result))
      verdict.Fail(name + ": reported success although the host refused a piece of the project");
  }
  return verdict.Finish(std::to_string(inInput.samples.size()) + " sample(s) opened");
}

CheckResult& SaveCheck(CheckResult& ioResult, Plugin& ioPlugin, const CheckInput& inInput) {
  if (!ioPlugin.canSave) return Skip(ioResult, "does not save");
  std::string project, why;
  if (!HostProject(ioPlugin, inInput, project, why)) return Skip(ioResult, why);
  Verdict verdict(ioResult);
  const std::string file = inInput.workFolder + "/saved" + ioPlugin.saveExtension;
  const CallRecord save = Save(ioPlugin, file, project);
  ReportProtocol(verdict, "save", save);
  // Tested before the result code, so that reading too far is reported for a failed save too.
  if (save.readsAfterEnd > 0)
    verdict.Fail("read the host project again after the more flag was 0 (" + std::to_string(save.readsAfterEnd) +
                 " more calls)");
  if (!IsSuccess(save.result)) {
    verdict.Fail("the save " + Describe(save.result, save));
    return verdict.Finish("");
  }
  bool read = false;
  const std::string written = ReadWholeFile(file, read);
  // An empty file is a failure only if there was something to save: an empty host sample may
  // rightly give one.
  if (!read)
    verdict.Fail("reported success but wrote no file");
  else if (written.empty() && !project.empty())
    verdict.Fail("reported success but wrote an empty file");
  // A warning and not a failure, as a format may have what it needs before the project ends.
  if (!save.readToEnd) verdict.Warn("stopped reading before the end of the host project");
  return verdict.Finish(std::to_string(project.size()) + " bytes of host project saved as " +
                        std::to_string(written.size()) + " bytes");
}

// When one string is the start of the other, the result is the length of the shorter: "abc" and
// "abcd" give 3. Equal strings give their length, so the caller compares them first.
size_t FirstDifference(const std::string& inA, const std::string& inB) {
  size_t i = 0;
  while (i < inA.size() && i < inB.size() && inA[i] == inB[i]) ++i;
  return i;
}

CheckResult& RoundTripCheck(CheckResult& ioResult, Plugin& ioPlugin, const CheckInput& inInput) {
  if (!ioPlugin.canOpen || !ioPlugin.canSave) return Skip(ioResult, "does not both open and save");
  if (inInput.samples.empty()) return Skip(ioResult, "no --sample given");
  Verdict verdict(ioResult);
  int index = 0;
  std::string firstOpened;
  for (const std::string& sample : inInput.samples) {
    const std::string name = BaseName(sample);
    const CallRecord first = Open(ioPlugin, sample);
    if (!IsSuccess(first.result)) {
      verdict.Fail(name + ": the open " + Describe(first.result, first));
      continue;
    }
    // Keeps the first project that is not empty, for the save-then-open step after the loop.
    if (firstOpened.empty()) firstOpened = first.data;
    // A file of its own for each sample, so no open can read what an earlier sample's save left.
    // The number counts the samples that opened, not their place in the list: if the first of two
    // fails, the second writes round-1.
    const std::string file = inInput.workFolder + "/round-" + std::to_string(++index) + ioPlugin.saveExtension;
    const CallRecord save = Save(ioPlugin, file, first.data);
    if (!IsSuccess(save.result)) {
      verdict.Fail(name + ": saving what it opened " + Describe(save.result, save));
      continue;
    }
    const CallRecord second = Open(ioPlugin, file);
    if (!IsSuccess(second.result)) {
      verdict.Fail(name + ": opening what it saved " + Describe(second.result, second));
      continue;
    }
    // The saved file may differ from the sample, as a format may be written in more than one way.
    // What must hold is that both files open to the same project bytes.
    if (second.data != first.data) {
      verdict.Fail(name + ": open(save(open(x))) differs from open(x) at byte " +
                   std::to_string(FirstDifference(first.data, second.data)) + " (" + std::to_string(first.data.size()) +
                   " bytes, then " + std::to_string(second.data.size()) + ")");
    }
  }
  // Save then open: a byte-preserving format gives the host project back.
  std::string project = firstOpened, why;
  // A host sample takes the place of the first opened project. If it cannot be read, project comes
  // back empty and the step below is left out.
  if (!inInput.hostSample.empty()) HostProject(ioPlugin, inInput, project, why);
  if (!project.empty()) {
    const std::string file = inInput.workFolder + "/identity" + ioPlugin.saveExtension;
    const CallRecord save = Save(ioPlugin, file, project);
    // A failed save stands in for the open that cannot follow it, so identity comes out false
    // without opening a file that may not be there. Nothing here fails the check: a lossy format
    // is allowed and is only noted.
    const CallRecord back = IsSuccess(save.result) ? Open(ioPlugin, file) : save;
    const bool identity = IsSuccess(back.result) && back.data == project;
    ioResult.data["byte-preserving"] = identity;
    verdict.Note(identity ? "byte-preserving: opening what it saved gives the host project back"
                          : "lossy: opening what it saved does not give the host project back byte for byte");
  }
  // The key is absent when there was no project to try; the default of false then keeps the claim
  // out of the pass reason.
  const bool preserving = ioResult.data.value("byte-preserving", false);
  return verdict.Finish(std::string("open(save(open(x))) = open(x) for every sample") +
                        (preserving ? "; byte-preserving" : ""));
}

CheckResult& ErrorsCheck(CheckResult& ioResult, Plugin& ioPlugin, const CheckInput& inInput) {
  if (!ioPlugin.canOpen) return Skip(ioResult, "does not open");
  Verdict verdict(ioResult);
  // The first extension of the open list, cut out as Prepare does for saves, so that a plug-in
  // which looks at the name does not refuse the files for their extension alone. ".in" serves when
  // the list has no dot.
  const std::string extension = [&] {
    const std::string list = Field(ioPlugin.info.openSupportedExtensions);
    const size_t dot = list.find('.'), end = list.find(';');
    return dot == std::string::npos ? std::string(".in")
                                    : list.substr(dot, end == std::string::npos ? std::string::npos : end - dot);
  }();
  struct Input {
    const char* what;
    std::string path;
    // Odd bytes are not garbage to every format: plain text or CSV may
    // read them. Accepting them, with data, is then only worth a warning.
    bool lenientMayRead;
  };
  const std::vector<Input> inputs = {
      {"a missing file", inInput.workFolder + "/missing" + extension, false},
      {"an empty file", inInput.workFolder + "/empty" + extension, false},
      {"a broken file", inInput.workFolder + "/broken" + extension, true},
  };
  WriteWholeFile(inputs[1].path, std::string());
  WriteWholeFile(inputs[2].path, std::string(kBrokenInput, std::strlen(kBrokenInput) + 1) + std::string(2048, '\x9c'));
  for (const Input& input : inputs) {
    const CallRecord open = Open(ioPlugin, input.path);
    // The order of these cases matters. The lenient case must come before the general success,
    // which is a failure, and the cancel before the test of the error text, or a cancel would be
    // reported as a missing text. What reaches the last branch failed with -1 and a text, which is
    // what the check wants.
    if (IsSuccess(open.result) && input.lenientMayRead && !open.data.empty()) {
      verdict.Warn("opened " + std::string(input.what) + " of odd bytes and delivered " +
                   std::to_string(open.data.size()) +
                   " bytes: right for a lenient format such as plain text or CSV; any other should fail with -1 "
                   "and an error text");
    } else if (IsSuccess(open.result)) {
      verdict.Fail("reported success for " + std::string(input.what) +
                   (open.data.empty() ? " (and delivered no data)" : ""));
    } else if (open.result == kResultCancel) {
      verdict.Fail("cancelled instead of failing for " + std::string(input.what));
    } else if (!open.errorTextSet) {
      verdict.Fail("failed for " + std::string(input.what) + " without an error text (SetSDKErrorString)");
    } else if (open.result != kResultError) {
      verdict.Fail("failed for " + std::string(input.what) + " with " + std::to_string(open.result) +
                   ": the host shows the error text only after -1");
    } else {
      verdict.Note(std::string(input.what) + ": \"" + ReadableText(open.errorText) + "\"");
    }
  }
  return verdict.Finish("a missing, an empty and a broken file each fail with an error text");
}

CheckResult& CancelCheck(CheckResult& ioResult, Plugin& ioPlugin, const CheckInput& inInput) {
  const bool openSetup = ioPlugin.canOpen && ioPlugin.info.openHasSetup != 0;
  const bool saveSetup = ioPlugin.canSave && ioPlugin.info.saveHasSetup != 0;
  if (!openSetup && !saveSetup) return Skip(ioResult, "no setup step");
  Verdict verdict(ioResult);
  std::string project, why;
  // The project is fetched only if there is a save setup to follow up, since fetching it may open
  // a sample. When it is missing, why holds the reason that the loop notes.
  const bool haveProject = saveSetup && HostProject(ioPlugin, inInput, project, why);
  for (const bool open : {true, false}) {
    if (open ? !openSetup : !saveSetup) continue;
    const std::string what = open ? "open setup" : "save setup";
    // Without a sample the open setup still runs, with an empty path; only the open that should
    // follow it is left out.
    const std::string file = open ? (inInput.samples.empty() ? std::string() : inInput.samples.front())
                                  : inInput.workFolder + "/cancel" + ioPlugin.saveExtension;
    // A setup step whose conversion never comes: the application cancelled
    // after it. Nothing may be left behind, and the next operation works.
    const CallRecord setup = ioPlugin.harness.Setup(open, file);
    // A cancel is a proper answer, so it is noted and the next operation is still tried. A block
    // left after it gets its own message here, and the general test for blocks leaves cancelled
    // steps out so that it is not reported twice.
    if (setup.result == kResultCancel) {
      if (setup.blocksLeft > 0) verdict.Fail(what + " cancelled and left its settings block: the host ignores it");
      verdict.Note(what + " cancelled");
    } else if (!IsSuccess(setup.result)) {
      verdict.Fail(what + " " + Describe(setup.result, setup));
      continue;
    }
    if (setup.blocksLeft > 0 && setup.result != kResultCancel)
      verdict.Fail(what + " left " + std::to_string(setup.blocksLeft) + " memory-library block(s) of its own");
    for (const std::string& misuse : setup.memoryMisuse) verdict.Fail(what + ": " + misuse);
    if (open && inInput.samples.empty()) {
      verdict.Note("no --sample: the open after the setup was not tried");
      continue;
    }
    if (!open && !haveProject) {
      verdict.Note(why);
      continue;
    }
    // Open and Save run the setup step again before converting, so this is a whole new operation
    // after an abandoned one and not the conversion that the first setup was for.
    const CallRecord next = open ? Open(ioPlugin, file) : Save(ioPlugin, file, project);
    if (!IsSuccess(next.result))
      verdict.Fail("after a setup step without its conversion, the next " + std::string(open ? "open " : "save ") +
                   Describe(next.result, next));
  }
  return verdict.Finish("a setup step without its conversion leaves nothing behind");
}

CheckResult& OwnershipCheck(CheckResult& ioResult, Plugin& ioPlugin, const CheckInput& inInput) {
  Verdict verdict(ioResult);
  // Charges one call with what it left behind. The settings copy has a message of its own and is
  // taken off the block count: with three blocks left, one of them the copy, the second message
  // says two.
  auto account = [&](const std::string& inWhat, const CallRecord& inCall) {
    size_t blocks = inCall.blocksLeft;
    if (inCall.settingsCopyLeft) {
      verdict.Fail(inWhat + " did not dispose of the settings copy it was given in setupData");
      --blocks;
    }
    if (blocks > 0)
      verdict.Fail(inWhat + " left " + std::to_string(blocks) + " memory-library block(s) of its own undisposed");
    for (const std::string& misuse : inCall.memoryMisuse) verdict.Fail(inWhat + ": " + misuse);
    // Only growth is reported. A call may end with fewer descriptors than it began with, and the
    // subtraction is then not reached.
    if (inCall.descriptorsAfter > inCall.descriptorsBefore)
      verdict.Fail(inWhat + " left " + std::to_string(inCall.descriptorsAfter - inCall.descriptorsBefore) +
                   " descriptor(s) open");
  };
  // Each call on its own, the setup steps too, so a leak is pinned on the
  // call that made it.
  auto runOpen = [&](const std::string& inWhat, const std::string& inFile) {
    // Calls the harness directly because Open returns one record and would hide that of a setup
    // step that succeeded. After a failed setup the conversion is left out, as Open does.
    if (ioPlugin.info.openHasSetup != 0) {
      const CallRecord setup = ioPlugin.harness.Setup(true, inFile);
      account(inWhat + " (setup step)", setup);
      if (!IsSuccess(setup.result)) return;
    }
    account(inWhat, ioPlugin.harness.Convert(true, inFile, std::string()));
  };
  size_t calls = 0;
  if (ioPlugin.canOpen) {
    for (const std::string& sample : inInput.samples) {
      runOpen("opening " + BaseName(sample), sample);
      ++calls;
    }
    const std::string broken = inInput.workFolder + "/broken.in";
    WriteWholeFile(broken, std::string(kBrokenInput, std::strlen(kBrokenInput)));
    runOpen("a failed open", broken);
    ++calls;
  }
  std::string project, why;
  if (ioPlugin.canSave && HostProject(ioPlugin, inInput, project, why)) {
    const std::string file = inInput.workFolder + "/owned" + ioPlugin.saveExtension;
    if (ioPlugin.info.saveHasSetup != 0) {
      const CallRecord setup = ioPlugin.harness.Setup(false, file);
      account("the save setup step", setup);
    }
    account("the save", ioPlugin.harness.Convert(false, file, project));
    ++calls;
  }
  // A plug-in that opens always has the broken file to its account, so this is reached only if it
  // cannot open and there was no save with a host project.
  if (calls == 0) return Skip(ioResult, "nothing to convert");
  return verdict.Finish("every block released by its owner, no descriptor left open, after " + std::to_string(calls) +
                        " operation(s)");
}

CheckResult& ThreadsCheck(CheckResult& ioResult, Plugin& ioPlugin, const CheckInput& inInput) {
  std::function<CallRecord()> run;
  std::string what;
  std::string project, why;
  // An open is preferred because its result can be compared byte for byte. The save branch can
  // only get its project from a host sample, as a plug-in that opens and has samples does not come
  // here.
  if (ioPlugin.canOpen && !inInput.samples.empty()) {
    what = "open";
    run = [&] { return Open(ioPlugin, inInput.samples.front()); };
  } else if (ioPlugin.canSave && HostProject(ioPlugin, inInput, project, why)) {
    what = "save";
    run = [&] { return Save(ioPlugin, inInput.workFolder + "/threads" + ioPlugin.saveExtension, project); };
  } else {
    return Skip(ioResult, "nothing to convert: no --sample given");
  }
  Verdict verdict(ioResult);
  CallRecord first, second;
  // An exception the plug-in throws on a thread is carried back to this
  // one, which reports it; left on the thread it would end the process.
  std::exception_ptr thrown;
  // Joins before it returns, so the two runs never overlap and thrown needs no lock. The rethrow
  // happens on the calling thread, where RunCheck can catch it; after an exception in the first
  // run the second does not start.
  auto onThread = [&](CallRecord& outCall) {
    std::thread([&] {
      try {
        outCall = run();
      } catch (...) {
        thrown = std::current_exception();
      }
    }).join();
    if (thrown) std::rethrow_exception(thrown);
  };
  onThread(first);
  onThread(second);
  if (!IsSuccess(first.result)) verdict.Fail("the " + what + " on the first thread " + Describe(first.result, first));
  if (!IsSuccess(second.result))
    verdict.Fail("the " + what + " on the second thread " + Describe(second.result, second));
  // Compared only when both opens succeeded, since a failed one is already reported and its data
  // means nothing. A save's record has no project to compare here.
  if (what == "open" && IsSuccess(first.result) && IsSuccess(second.result) && first.data != second.data)
    verdict.Fail("the open on the second thread delivered other bytes than on the first");
  // Anything the plug-in left running gets a moment to misuse a handle.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Asked after the pause, so that late calls from threads the plug-in left running are among
  // those found.
  const std::vector<std::string> misuse = PluginHarness::HandleMisuse();
  if (!misuse.empty())
    verdict.Fail("used the converter handle after the call returned: " + misuse.front() + " (" +
                 std::to_string(misuse.size()) + " call(s))");
  return verdict.Finish("two " + what + "s on two threads, one after the other; no late use of the handle");
}

CheckResult& BufferCheck(CheckResult& ioResult, Plugin& ioPlugin, const CheckInput& inInput) {
  std::vector<CallRecord> calls;
  // Failed operations count as well: the buffers they passed before failing are as telling as
  // those of a success.
  if (ioPlugin.canOpen)
    for (const std::string& sample : inInput.samples) calls.push_back(Open(ioPlugin, sample));
  std::string project, why;
  if (ioPlugin.canSave && HostProject(ioPlugin, inInput, project, why))
    calls.push_back(Save(ioPlugin, inInput.workFolder + "/buffer" + ioPlugin.saveExtension, project));
  size_t record = 0, block = 0, small = 0, other = 0;
  for (const CallRecord& call : calls) {
    record += call.piecesOnRecordBuffer;
    block += call.piecesOnBlock;
    small += call.piecesOnSmallBlock;
    other += call.piecesOnOtherBuffer;
  }
  // No piece was seen on any kind of buffer, so there is nothing to judge and a pass would claim
  // too much. A save whose project came from opening a sample adds its own counts to those of the
  // opens.
  if (record + block + small + other == 0)
    return Skip(ioResult,
                inInput.samples.empty() ? "no suite call to look at: no --sample given" : "no suite call to look at");
  Verdict verdict(ioResult);
  if (small > 0)
    verdict.Fail("passed a memory-library block of fewer than 1024 bytes to the suite " + std::to_string(small) +
                 " time(s): the host clears 1024 bytes of it");
  if (other > 0)
    verdict.Warn("passed a buffer of its own, not the record's transferBuffer, to the suite " + std::to_string(other) +
                 " time(s): the host clears 1024 bytes of it, so it must hold 1024");
  return verdict.Finish(std::to_string(record + block) + " suite call(s), each with the record's buffer" +
                        (block > 0 ? " or a block of 1024 bytes or more" : ""));
}

// ---- process state -----------------------------------------------------------

// What inWhat changed of the process that a host shares with every plug-in
// (and that keeps changing for all of them once one changes it): failures;
// what runtimes keep by design (their own threads, signal handlers):
// warnings. inThreads: whether threads are compared (not around the load,
// where the system's loader may start workers of its own).
void CompareProcessState(Verdict& ioVerdict, const std::string& inWhat, const ProcessState& inBefore,
                         const ProcessState& inAfter, bool inThreads) {
  // Old and new values are compared and shown as text, so a difference can be printed without
  // knowing what kind of value it is.
  const auto changed = [&](const std::string& inPart, const std::string& inOld, const std::string& inNew) {
    if (inOld != inNew) ioVerdict.Fail(inWhat + " changed " + inPart + " from " + inOld + " to " + inNew);
  };
  changed("the working folder", inBefore.workingFolder, inAfter.workingFolder);
  // An empty umask means that it was not captured, and comparing it with a real value would report
  // a change that nobody made.
  if (!inBefore.umask.empty() && !inAfter.umask.empty()) changed("the umask", inBefore.umask, inAfter.umask);
  changed("the C locale", inBefore.locale, inAfter.locale);
  static const char* const kStreams[3] = {"standard input", "standard output", "standard error"};
  for (int fd = 0; fd < 3; ++fd) changed(kStreams[fd], inBefore.streams[fd], inAfter.streams[fd]);
  changed("the file-size limit (RLIMIT_FSIZE)", inBefore.fileSizeLimit, inAfter.fileSizeLimit);
  changed("the real-time interval timer (SIGALRM)", inBefore.alarmTimer, inAfter.alarmTimer);
  // The index is the signal number, which starts at 1, so entry 0 is passed over. Both sizes bound
  // the loop, as the two captures need not be equally long.
  for (size_t signal = 1; signal < inBefore.signals.size() && signal < inAfter.signals.size(); ++signal) {
    if (inBefore.signals[signal] == inAfter.signals[signal]) continue;
    const std::string name = SignalText(static_cast<int>(signal));
    ioVerdict.Warn(inWhat +
                   (inAfter.signals[signal].compare(0, 9, "a handler") == 0
                        ? " installed a handler for " + name
                        : " set " + name + " to " + inAfter.signals[signal]) +
                   " (a runtime inside a plug-in may keep one by design; the host's own are then displaced)");
  }
  // A count of 0 before the call means that the threads could not be counted, as the running
  // thread alone makes one. From 3 to 5 warns of two threads; fewer than before is no finding.
  if (inThreads && inBefore.threads > 0 && inAfter.threads > inBefore.threads)
    ioVerdict.Warn(inWhat + " left " + std::to_string(inAfter.threads - inBefore.threads) +
                   " thread(s) running (a runtime inside a plug-in may keep its own by design)");
}

CheckResult& HygieneCheck(CheckResult& ioResult, const CheckInput& inInput) {
  Verdict verdict(ioResult);
  ProcessState before = CaptureProcessState();
  Plugin plugin;
  std::string error;
  const bool prepared = Prepare(plugin, inInput.plugin, error);
  ProcessState after = CaptureProcessState();
  CompareProcessState(verdict, "loading it and asking what it can do", before, after, false);
  if (!prepared) {
    // A plug-in that changed the process while it was failing to load fails this check for the
    // change. Otherwise the check is skipped with the reason from Prepare.
    if (verdict.Failed()) return verdict.Finish("");
    return Skip(ioResult, error);
  }
  // Puts back what the load changed, so that the operations below start from the state before it
  // and are not charged with its changes.
  RestoreProcessState(before);
  bool threadsLeft = false;
  size_t operations = 0;
  // Each operation from the state it should find, so a change is pinned
  // on the call that made it.
  // The mark is there exactly while no call of the plug-in runs.
  const std::string mark = inInput.workFolder + "/" + kCallsReturnedMark;
  // Each operation is measured between two fresh captures and its changes are undone afterwards.
  // Both captures must stay next to the call: any other use of the plug-in between them would be
  // charged to inWhat. If the call throws, the mark is not written again.
  const auto watch = [&](const std::string& inWhat, const std::function<CallRecord()>& inCall) {
    before = CaptureProcessState();
    std::remove(mark.c_str());
    inCall();
    WriteWholeFile(mark, "");
    after = CaptureProcessState();
    CompareProcessState(verdict, inWhat, before, after, true);
    threadsLeft = threadsLeft || after.threads > before.threads;
    RestoreProcessState(before);
    ++operations;
  };
  if (plugin.canOpen)
    for (const std::string& sample : inInput.samples)
      watch("opening " + BaseName(sample), [&] { return Open(plugin, sample); });
  std::string project, why;
  if (plugin.canSave && HostProject(plugin, inInput, project, why)) {
    // Fetching the project may have opened a sample outside watch. Its changes are undone here, as
    // the capture at the start of the next watch would otherwise take them for the normal state.
    RestoreProcessState(before);
    watch("the save", [&] { return Save(plugin, inInput.workFolder + "/hygiene" + plugin.saveExtension, project); });
  }
  // A thread left running gets a moment to fault after the calls.
  if (threadsLeft) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return verdict.Finish(
      "the working folder, umask, locale, standard streams, file-size limit and signal handlers "
      "as they were after " +
      std::to_string(operations + 1) + " operation(s), the load included");
}

}  // namespace

// Name of the file in the work folder that HygieneCheck removes before a watched call and writes
// once it has returned. If the process dies in such a call, the file is absent; if it dies in the
// wait after the calls, it is there.
const char* const kCallsReturnedMark = "calls-returned";

// These are the names that RunNamedCheck compares with and the keys of the table in CheckSummary.
// A new check needs an entry in each of the three places. The list is built on first use and lives
// to the end of the program, so the reference stays good.
const std::vector<std::string>& CheckNames() {
  static const std::vector<std::string> names = {"info",   "open",      "save",    "roundtrip", "errors",
                                                 "cancel", "ownership", "threads", "buffer",    "hygiene"};
  return names;
}

std::string CheckSummary(const std::string& inCheck) {
  static const std::map<std::string, std::string> summaries = {
      {"info",
       "the info record: texts terminated, filter entries agree with the extensions, capability and "
       "priority rules, the same answer every time and across two loads"},
      {"open",
       "each sample opens; pieces of 1 to 1024 bytes; no success without data; no writing after the host "
       "refused a piece"},
      {"save", "a host project saves and the file is written; no reading after the more flag was 0"},
      {"roundtrip", "open(save(open(x))) gives the bytes of open(x); says whether save-then-open is the identity"},
      {"errors",
       "a missing and an empty file fail with an error text; a broken one too, or opening it is a warning "
       "(a lenient format may read it)"},
      {"cancel", "a setup step without its conversion leaves nothing behind; a cancel leaves no block"},
      {"ownership", "memory-library blocks released by their owners at the end of each call; no descriptor left"},
      {"threads", "two conversions one after the other on two threads; no use of the handle after the call"},
      {"buffer", "the suite gets the record's transfer buffer, or one of 1024 bytes or more"},
      {"hygiene",
       "the working folder, umask, locale, standard streams and file-size limit as they were after each "
       "operation; no thread that faults after the call; threads or signal handlers left behind are warnings"},
  };
  auto found = summaries.find(inCheck);
  // An unknown name gives an empty text and no error; RunNamedCheck is what reports it as a
  // failure.
  return found == summaries.end() ? std::string() : found->second;
}

namespace {

CheckResult& RunNamedCheck(CheckResult& result, const std::string& inCheck, const CheckInput& inInput) {
  // From before the load: what loading the library changes counts too.
  if (inCheck == "hygiene") return HygieneCheck(result, inInput);
  if (inCheck == "info") {
    PluginHarness harness;
    std::string error;
    // A library that does not load fails here and in no other check: the rest skip, so one cause
    // is not counted as a row of failures.
    if (!harness.Load(inInput.plugin, error)) {
      result.result = "fail";
      result.reason = error;
      return result;
    }
    return InfoCheck(result, harness);
  }
  Plugin plugin;
  std::string error;
  // Comes before the names are compared, so with a plug-in that cannot be prepared even an unknown
  // name ends as a skip.
  if (!Prepare(plugin, inInput.plugin, error)) return Skip(result, error);
  if (inCheck == "open") return OpenCheck(result, plugin, inInput);
  if (inCheck == "save") return SaveCheck(result, plugin, inInput);
  if (inCheck == "roundtrip") return RoundTripCheck(result, plugin, inInput);
  if (inCheck == "errors") return ErrorsCheck(result, plugin, inInput);
  if (inCheck == "cancel") return CancelCheck(result, plugin, inInput);
  if (inCheck == "ownership") return OwnershipCheck(result, plugin, inInput);
  if (inCheck == "threads") return ThreadsCheck(result, plugin, inInput);
  if (inCheck == "buffer") return BufferCheck(result, plugin, inInput);
  result.result = "fail";
  result.reason = "no check named " + inCheck;
  return result;
}

const char* SelectorName(int32_t inSelector) {
  switch (inSelector) {
    case kSelectorGetInfo:
      return "the capability query";
    case kSelectorOpenSetup:
      return "the open setup step";
    case kSelectorOpen:
      return "the open";
    case kSelectorSaveSetup:
      return "the save setup step";
    case kSelectorSave:
      return "the save";
    default:
      return "a call";
  }
}

}  // namespace

// Catches the plug-in's own exceptions alone; any other passes on to the caller. The checks work
// on the local result and return a reference to it, which the return here copies before the local
// goes.
CheckResult RunCheck(const std::string& inCheck, const CheckInput& inInput) {
  CheckResult result;
  result.check = inCheck;
  try {
    return RunNamedCheck(result, inCheck, inInput);
  } catch (const PluginThrew& thrown) {
    // The host catches it at its call and fails the operation in these
    // words; what the check had found before does not stand.
    CheckResult threw;
    // Starts from a new result, so that notes, data and a half-made verdict from before the
    // exception cannot mix with this failure. The selector in the note tells which step threw, for
    // instance the setup step and not the open after it.
    threw.check = inCheck;
    threw.result = "fail";
    threw.reason = "the plug-in threw an exception" + (thrown.text.empty() ? "" : ": " + thrown.text);
    threw.notes.push_back(std::string("out of ") + SelectorName(thrown.selector) + " (selector " +
                          std::to_string(thrown.selector) + ")");
    return threw;
  }
}

}  // namespace keelsonvalidate

#include "EdlReader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Timecode.h"
#include "Utf8.h"

namespace cmx3600 {

namespace {

using otio::Json;
using Item = otio::Item;
using ItemKind = otio::Item::Kind;
using RefKind = otio::MediaReference::Kind;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view inText) {
  while (!inText.empty() && IsSpace(inText.front())) inText.remove_prefix(1);
  while (!inText.empty() && IsSpace(inText.back())) inText.remove_suffix(1);
  return inText;
}

std::vector<std::string_view> Fields(std::string_view inText) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < inText.size()) {
    while (i < inText.size() && IsSpace(inText[i])) ++i;
    const size_t start = i;
    while (i < inText.size() && !IsSpace(inText[i])) ++i;
    if (i > start) fields.push_back(inText.substr(start, i - start));
  }
  return fields;
}

[[noreturn]] void Fail(size_t inLine, const std::string& inWhat) {
  throw ConversionError("line " + std::to_string(inLine) + ": " + inWhat);
}

// A whole decimal number (an ASC value, a speed); false for anything else.
// Read without the C locale, which a host may have set to a decimal comma.
bool ParseNumber(std::string_view inText, double& outValue) {
  if (inText.empty() || inText.size() > 40) return false;
  const char first = inText[0];
  if (!(IsDigit(first) || first == '-' || first == '+' || first == '.')) return false;
  if (first == '+') {
    inText.remove_prefix(1);
    if (inText.empty() || inText[0] == '-' || inText[0] == '+') return false;
  }
  double value = 0;
  const auto result = std::from_chars(inText.data(), inText.data() + inText.size(), value);
  if (result.ec != std::errc() || result.ptr != inText.data() + inText.size() || !(value == value) || value > 1e300 ||
      value < -1e300) {
    return false;
  }
  outValue = value;
  return true;
}

// The tracks each channel set of an event line is placed on; any other
// channel name is a track of its own name.
std::vector<std::string> TracksForChannels(std::string_view inChannels) {
  if (inChannels == "A") return {"A1"};
  if (inChannels == "AA") return {"A1", "A2"};
  if (inChannels == "B") return {"V", "A1"};
  if (inChannels == "A2/V") return {"V", "A2"};
  if (inChannels == "AA/V") return {"V", "A1", "A2"};
  return {std::string(inChannels)};
}

const char* const kMarkerColors[] = {"PINK", "RED",    "ORANGE",  "YELLOW", "GREEN", "CYAN",
                                     "BLUE", "PURPLE", "MAGENTA", "BLACK",  "WHITE"};

std::string Upper(std::string_view inText) {
  std::string text(inText);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One line of the list that belongs to an event.
struct Line {
  size_t number = 0;
  std::string_view text;
};

// An event line, read.
struct Statement {
  size_t line = 0;
  std::string number;
  std::string reel;
  std::string channels;
  std::string editType;  // C, D or Wnnn
  int64_t transitionFrames = 0;
  // The timecodes as written: views of the list's text, which outlives the
  // reading.
  std::string_view sourceInText, sourceOutText, recordInText, recordOutText;
  int64_t sourceIn = 0, sourceOut = 0, recordIn = 0, recordOut = 0;
};

struct Event {
  std::vector<Statement> statements;
  std::vector<Line> notes;  // comments and M2 lines, in order
};

// What an event's comments say, OpenTimelineIO's way: the known forms are
// taken (the first of each kind wins, except locators), the rest are kept
// as text.
struct EventNotes {
  std::optional<std::string> clipName, destClipName, mediaReference;
  bool freezeFrame = false;
  std::optional<std::vector<double>> ascSop;
  std::optional<double> ascSat;
  std::vector<otio::Marker> markers;
  std::vector<std::string> comments;
  struct Motion {
    std::string reel;
    double speed = 0;
  };
  std::vector<Motion> motions;
};

// "* FROM CLIP NAME:  x" -> "x" for the identifier "FROM CLIP NAME": an
// optional '*', spaces, the identifier, an optional ':', spaces.
bool MatchNote(std::string_view inLine, std::string_view inIdentifier, std::string_view& outBody) {
  std::string_view text = inLine;
  if (!text.empty() && text.front() == '*') text.remove_prefix(1);
  text = Trim(text);
  if (text.substr(0, inIdentifier.size()) != inIdentifier) return false;
  text.remove_prefix(inIdentifier.size());
  if (!text.empty() && text.front() != ':' && !IsSpace(text.front())) return false;
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  outBody = Trim(text);
  return true;
}

std::optional<std::vector<double>> ParseAscSop(std::string_view inBody) {
  // Three parenthesised triples; commas between values are tolerated.
  std::vector<double> values;
  std::string token;
  int groups = 0;
  bool open = false;
  for (char c : inBody) {
    if (c == '(') {
      if (open) return std::nullopt;
      open = true;
    } else if (c == ')' || IsSpace(c) || c == ',') {
      if (!token.empty()) {
        double value;
        if (!open || !ParseNumber(token, value)) return std::nullopt;
        values.push_back(value);
        token.clear();
      }
      if (c == ')') {
        if (!open) return std::nullopt;
        open = false;
        if (values.size() != static_cast<size_t>(++groups) * 3) return std::nullopt;
      }
    } else {
      token.push_back(c);
    }
  }
  if (open || !token.empty() || values.size() != 9) return std::nullopt;
  return values;
}

class ListReader {
 public:
  ListReader(std::optional<otio::Rate> inRate, std::string_view inBytes) : mGiven(inRate), mBytes(inBytes) {}

  otio::Timeline Read() {
    SplitLines();
    mInferred = InferRate();
    if (mGiven) {
      mRate = *mGiven;
    } else if (mInferred) {
      mRate = *mInferred;
    } else {
      const int rate = mHighestFrame < 50 ? 50 : mHighestFrame < 60 ? 60 : mHighestFrame + 1;
      Fail(mHighestFrameLine, "frame number " + std::to_string(mHighestFrame) +
                                  " is beyond what 24, 25 or 30 frames per second count; set " +
                                  EdlReader::kRateVariable + " to the list's rate (" + std::to_string(rate) +
                                  " reads it)");
    }
    mTimecode = std::make_unique<Timecode>(MakeTimecode());
    for (Event& event : mEvents) {
      for (Statement& statement : event.statements) ReadTimes(statement);
    }
    mTimeline.rate = mRate;
    mTimeline.name = mTitle;
    Json cmx = Json::object();
    cmx["edl_rate"] = mRate.Value();
    if (!mGiven) cmx["edl_rate_inferred"] = true;
    if (mFcm) cmx["fcm"] = *mFcm;
    if (!mListComments.empty()) cmx["comments"] = mListComments;
    mTimeline.metadata["cmx_3600"] = std::move(cmx);
    if (!mEvents.empty()) {
      int64_t start = std::numeric_limits<int64_t>::max();
      // The empty cut that only says where a transition starts places
      // nothing, so it does not move the start either.
      for (const Event& event : mEvents) {
        const bool transition = std::any_of(event.statements.begin(), event.statements.end(),
                                            [](const Statement& inStatement) { return inStatement.editType != "C"; });
        for (const Statement& statement : event.statements) {
          if (transition && statement.editType == "C" && statement.recordOut == statement.recordIn) continue;
          start = std::min(start, statement.recordIn);
        }
      }
      if (start == std::numeric_limits<int64_t>::max()) start = 0;
      mTimeline.globalStart = start;
      mStart = start;
    }
    // Each event freed once placed: the timeline grows into its memory.
    for (Event& event : mEvents) {
      PlaceEvent(event);
      event = Event();
    }
    return std::move(mTimeline);
  }

 private:
  // Splits the bytes into lines and the lines into the list's header,
  // events and their notes. Nothing is parsed beyond what tells the lines
  // apart: timecodes wait until the numbering (FCM) is known.
  void SplitLines() {
    size_t lineNumber = 0;
    size_t pos = 0;
    if (mBytes.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    Event* current = nullptr;
    while (pos < mBytes.size()) {
      size_t end = mBytes.find_first_of("\r\n", pos);
      if (end == std::string_view::npos) end = mBytes.size();
      const std::string_view raw = mBytes.substr(pos, end - pos);
      ++lineNumber;
      // A line ends at \n, \r\n or a lone \r.
      pos = end;
      if (pos < mBytes.size()) pos += mBytes[pos] == '\r' && pos + 1 < mBytes.size() && mBytes[pos + 1] == '\n' ? 2 : 1;
      const std::string_view text = Trim(raw);
      if (text.empty()) continue;
      if (text.find('\0') != std::string_view::npos) Fail(lineNumber, "the line holds a NUL byte");

      size_t digits = 0;
      while (digits < text.size() && IsDigit(text[digits])) ++digits;
      if (digits > 0 && digits < text.size() && IsSpace(text[digits])) {
        Statement statement = ReadStatement(lineNumber, text);
        if (current == nullptr || current->statements.empty() ||
            current->statements.front().number != statement.number) {
          mEvents.emplace_back();
          current = &mEvents.back();
        }
        current->statements.push_back(std::move(statement));
        continue;
      }
      if (text.rfind("TITLE:", 0) == 0 && !mTitleSeen) {
        mTitleSeen = true;
        mTitle = std::string(Trim(text.substr(6)));
        continue;
      }
      if (text.rfind("FCM:", 0) == 0 && current == nullptr) {
        const std::string mode(Trim(text.substr(4)));
        const bool drop = mode.find("NON") == std::string::npos && mode.find("DROP") != std::string::npos;
        if (mode.find("DROP") == std::string::npos) Fail(lineNumber, "unknown frame code mode \"" + mode + "\"");
        if (mFcm && mDropFrame != drop) {
          Fail(lineNumber, "the frame code mode changes within the list; it must be the same for every event");
        }
        if (!mFcm) {
          mFcm = mode;
          mDropFrame = drop;
          mFcmLine = lineNumber;
        }
        continue;
      }
      if (current != nullptr) {
        current->notes.push_back(Line{lineNumber, text});
      } else {
        const std::string_view stripped = Trim(text.substr(
            text.find_first_not_of('*') == std::string_view::npos ? text.size() : text.find_first_not_of('*')));
        if (!stripped.empty()) mListComments.emplace_back(stripped);
      }
    }
  }

  Timecode MakeTimecode() const {
    try {
      return Timecode(mRate.Value(), mDropFrame);
    } catch (const std::invalid_argument& e) {
      std::string what = e.what();
      if (mGiven) what += "; " + std::string(EdlReader::kRateVariable) + " is " + mGiven->Text() + RateAdvice();
      if (mFcm) Fail(mFcmLine, what);
      throw ConversionError(what);
    }
  }

  // What the list's own numbers say its rate is (see EdlReader), or
  // nothing when its frame numbers reach 30 without drop-frame numbering.
  std::optional<otio::Rate> InferRate() {
    bool semicolons = false;
    for (const Event& event : mEvents) {
      for (const Statement& statement : event.statements) {
        for (const std::string_view* text :
             {&statement.sourceInText, &statement.sourceOutText, &statement.recordInText, &statement.recordOutText}) {
          if (text->size() != 11 || !IsDigit((*text)[9]) || !IsDigit((*text)[10])) continue;
          semicolons = semicolons || (*text)[8] == ';';
          const int frame = ((*text)[9] - '0') * 10 + ((*text)[10] - '0');
          if (frame > mHighestFrame) {
            mHighestFrame = frame;
            mHighestFrameLine = statement.line;
          }
        }
      }
    }
    if (mDropFrame || semicolons) return mHighestFrame >= 30 ? otio::Rate(60000, 1001) : otio::Rate(30000, 1001);
    for (int64_t rate : {24, 25, 30}) {
      if (mHighestFrame < rate) return otio::Rate(rate, 1);
    }
    return std::nullopt;
  }

  // After an error at a given rate: the rate the list's numbers say, when
  // that is another one.
  std::string RateAdvice() const {
    if (!mGiven || !mInferred || *mInferred == *mGiven) return "";
    return ": the list's frame numbers say " + mInferred->Text() + " (set " + EdlReader::kRateVariable + "=" +
           mInferred->Text() + ", or leave it unset)";
  }

  static Statement ReadStatement(size_t inLine, std::string_view inText) {
    const std::vector<std::string_view> fields = Fields(inText);
    Statement statement;
    statement.line = inLine;
    if (fields.size() != 8 && fields.size() != 9) {
      Fail(inLine, "malformed event line: expected 8 fields (a cut) or 9 (a transition), found " +
                       std::to_string(fields.size()));
    }
    statement.number = std::string(fields[0]);
    statement.reel = std::string(fields[1]);
    statement.channels = std::string(fields[2]);
    statement.editType = std::string(fields[3]);
    const std::string& type = statement.editType;
    const bool wipe = type.size() == 4 && type[0] == 'W' && IsDigit(type[1]) && IsDigit(type[2]) && IsDigit(type[3]);
    if (fields.size() == 8) {
      if (type != "C") {
        Fail(inLine, type == "D" || wipe ? "malformed event line: the transition \"" + type + "\" has no duration"
                                         : "malformed event line: unknown edit type \"" + type + "\"");
      }
    } else {
      if (type == "K" || type == "KB" || type == "KO") Fail(inLine, "key effects (" + type + ") are not supported");
      if (type != "D" && !wipe) Fail(inLine, "malformed event line: unknown transition \"" + type + "\"");
      const std::string_view duration = fields[4];
      if (duration.empty() || duration.size() > 6 ||
          !std::all_of(duration.begin(), duration.end(), [](char c) { return IsDigit(c); })) {
        Fail(inLine, "malformed event line: bad transition duration \"" + std::string(duration) + "\"");
      }
      statement.transitionFrames = std::stoll(std::string(duration));
    }
    const size_t t = fields.size() - 4;
    statement.sourceInText = fields[t];
    statement.sourceOutText = fields[t + 1];
    statement.recordInText = fields[t + 2];
    statement.recordOutText = fields[t + 3];
    return statement;
  }

  void ReadTimes(Statement& ioStatement) const {
    const std::pair<const std::string_view*, int64_t*> times[] = {{&ioStatement.sourceInText, &ioStatement.sourceIn},
                                                                  {&ioStatement.sourceOutText, &ioStatement.sourceOut},
                                                                  {&ioStatement.recordInText, &ioStatement.recordIn},
                                                                  {&ioStatement.recordOutText, &ioStatement.recordOut}};
    const char* const names[] = {"source in", "source out", "record in", "record out"};
    for (size_t i = 0; i < 4; ++i) {
      if (!mTimecode->Parse(*times[i].first, *times[i].second)) {
        Fail(ioStatement.line, "bad timecode \"" + std::string(*times[i].first) + "\" (" + names[i] + ") at " +
                                   mRate.Text() + " frames per second" +
                                   (mTimecode->DropFrame() ? ", drop frame" : "") +
                                   (mGiven ? std::string(", as ") + EdlReader::kRateVariable + " says" + RateAdvice()
                                           : std::string(", the rate the list's numbers say; set ") +
                                                 EdlReader::kRateVariable + " when the list has another"));
      }
    }
    if (ioStatement.sourceOut < ioStatement.sourceIn) {
      Fail(ioStatement.line, "source out " + std::string(ioStatement.sourceOutText) + " is before source in " +
                                 std::string(ioStatement.sourceInText));
    }
    if (ioStatement.recordOut < ioStatement.recordIn) {
      Fail(ioStatement.line, "record out " + std::string(ioStatement.recordOutText) + " is before record in " +
                                 std::string(ioStatement.recordInText));
    }
  }

  // inTransition: whether the event has a transition; only then is a
  // TO CLIP NAME note the name of a clip (on a plain cut it is a comment).
  EventNotes ReadNotes(const Event& inEvent, bool inTransition) const {
    EventNotes notes;
    for (const Line& line : inEvent.notes) {
      std::string_view text = line.text;
      std::string_view body;
      if (text.rfind("M2", 0) == 0 && text.size() > 2 && IsSpace(text[2])) {
        // M2 REEL SPEED TIMECODE: the speed in frames per second.
        const std::vector<std::string_view> fields = Fields(text);
        double speed;
        int64_t frames;
        if (fields.size() >= 3 && ParseNumber(fields[fields.size() - 2], speed) &&
            mTimecode->Parse(fields.back(), frames)) {
          EventNotes::Motion motion;
          motion.speed = speed;
          if (fields.size() >= 4) motion.reel = std::string(fields[1]);
          notes.motions.push_back(std::move(motion));
          continue;
        }
      } else if (MatchNote(text, "FROM CLIP NAME", body)) {
        if (!notes.clipName) {
          notes.clipName = std::string(body);
          continue;
        }
      } else if (MatchNote(text, "TO CLIP NAME", body)) {
        if (inTransition && !notes.destClipName) {
          notes.destClipName = std::string(body);
          continue;
        }
      } else if (MatchNote(text, "FROM CLIP", body) || MatchNote(text, "FROM FILE", body)) {
        if (!notes.mediaReference && !body.empty()) {
          notes.mediaReference = std::string(body);
          continue;
        }
      } else if (MatchNote(text, "LOC", body)) {
        if (AddLocator(body, notes)) continue;
      } else if (MatchNote(text, "ASC_SOP", body)) {
        if (!notes.ascSop) {
          notes.ascSop = ParseAscSop(body);
          if (notes.ascSop) continue;
        }
      } else if (MatchNote(text, "ASC_SAT", body)) {
        double value;
        if (!notes.ascSat && ParseNumber(body, value)) {
          notes.ascSat = value;
          continue;
        }
      } else if (MatchNote(text, "* FREEZE FRAME", body)) {
        notes.freezeFrame = true;
        continue;
      }
      // Kept as text, without the leading '*'s.
      const size_t first = text.find_first_not_of('*');
      const std::string_view stripped = Trim(first == std::string_view::npos ? std::string_view() : text.substr(first));
      if (!stripped.empty()) notes.comments.emplace_back(stripped);
    }
    return notes;
  }

  // "01:00:01:14 RED     ANIM FIX NEEDED": a timecode, a colour word, the
  // marker's name. False (kept as a comment) for any other form.
  bool AddLocator(std::string_view inBody, EventNotes& ioNotes) const {
    if (inBody.size() < 12 || !IsSpace(inBody[11])) return false;
    int64_t frames;
    if (!mTimecode->Parse(inBody.substr(0, 11), frames)) return false;
    std::string_view rest = inBody.substr(11);
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    size_t word = 0;
    while (word < rest.size() && !IsSpace(rest[word])) ++word;
    const std::string color(rest.substr(0, word));
    for (char c : color) {
      if (!(IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    otio::Marker marker;
    marker.start = frames;
    marker.name = std::string(Trim(rest.substr(word)));
    const std::string upper = Upper(color);
    marker.color = "RED";
    for (const char* known : kMarkerColors) {
      if (upper == known) marker.color = known;
    }
    marker.metadata["cmx_3600"] = Json::object({{"color", color}});
    ioNotes.markers.push_back(std::move(marker));
    return true;
  }

  Item MakeClip(const Statement& inStatement, const EventNotes& inNotes, bool inIncoming) const {
    Item clip;
    clip.kind = ItemKind::kClip;
    const std::string& reel = inStatement.reel;
    Json cmx = Json::object();
    if (!inNotes.comments.empty()) cmx["comments"] = inNotes.comments;
    if (reel == "BL" || reel == "BLACK") {
      clip.reference.kind = RefKind::kGenerator;
      clip.reference.generatorKind = "black";
    } else if (reel == "BARS") {
      clip.reference.kind = RefKind::kGenerator;
      clip.reference.generatorKind = "SMPTEBars";
    } else {
      // AX is what editing applications write for media without a tape:
      // no reel, as OpenTimelineIO reads it (a save writes AX back).
      if (reel != "AX") cmx["reel"] = reel;
      if (inNotes.mediaReference) {
        clip.reference.kind = RefKind::kExternal;
        clip.reference.targetUrl = *inNotes.mediaReference;
      }
    }
    const std::optional<std::string>& name = inIncoming ? inNotes.destClipName : inNotes.clipName;
    if (name) {
      clip.name = *name;
    } else if (clip.reference.kind == RefKind::kExternal) {
      // The file's name without its folder and extension.
      const std::string& url = clip.reference.targetUrl;
      std::string base = url.substr(url.find_last_of("/\\") + 1);
      if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
      clip.name = base;
    } else {
      clip.name = inStatement.number;
    }
    if (inNotes.freezeFrame && clip.name.size() > 3 && clip.name.compare(clip.name.size() - 3, 3, " FF") == 0) {
      clip.name.erase(clip.name.size() - 3);
    }
    // The record side decides the clip's length; a source of another
    // length (a speed change, or a list that does not add up) is kept as
    // written, so it can be written back.
    clip.sourceStart = inStatement.sourceIn;
    clip.duration = inStatement.recordOut - inStatement.recordIn;
    if (inStatement.sourceOut - inStatement.sourceIn != clip.duration) {
      cmx["original_timecode"] = Json::object({{"source_tc_in", std::string(inStatement.sourceInText)},
                                               {"source_tc_out", std::string(inStatement.sourceOutText)},
                                               {"record_tc_in", std::string(inStatement.recordInText)},
                                               {"record_tc_out", std::string(inStatement.recordOutText)}});
    }
    clip.metadata["cmx_3600"] = std::move(cmx);
    if (inNotes.ascSop || inNotes.ascSat) {
      const std::vector<double> sop = inNotes.ascSop.value_or(std::vector<double>{1, 1, 1, 0, 0, 0, 1, 1, 1});
      Json cdl = Json::object();
      cdl["asc_sat"] = inNotes.ascSat.value_or(1.0);
      cdl["asc_sop"] = Json::object({{"slope", {sop[0], sop[1], sop[2]}},
                                     {"offset", {sop[3], sop[4], sop[5]}},
                                     {"power", {sop[6], sop[7], sop[8]}}});
      clip.metadata["cdl"] = std::move(cdl);
    }
    clip.markers = inNotes.markers;
    return clip;
  }

  Item MakeTransition(const Statement& inStatement, const EventNotes& inNotes, const std::string& inToName) const {
    Item transition;
    transition.kind = ItemKind::kTransition;
    transition.transitionType = inStatement.editType == "D" ? "SMPTE_Dissolve" : "SMPTE_Wipe";
    transition.name = inNotes.clipName && inNotes.destClipName
                          ? transition.transitionType + " from " + *inNotes.clipName + " to " + *inNotes.destClipName
                          : transition.transitionType + " to " + inToName;
    transition.inOffset = 0;
    transition.outOffset = inStatement.transitionFrames;
    transition.metadata["cmx_3600"] =
        Json::object({{"transition", inStatement.editType},
                      {"transition_duration", static_cast<double>(inStatement.transitionFrames)}});
    return transition;
  }

  otio::Track& TrackNamed(const std::string& inName) {
    auto it = mTrackIndex.find(inName);
    if (it != mTrackIndex.end()) return mTimeline.tracks[it->second];
    otio::Track track;
    track.name = inName;
    track.audio = !inName.empty() && inName[0] == 'A';
    mTrackIndex.emplace(inName, mTimeline.tracks.size());
    mTrackEnds.push_back(mStart);
    mTimeline.tracks.push_back(std::move(track));
    return mTimeline.tracks.back();
  }

  void Place(const Statement& inStatement, const Item* inTransition, Item inClip) {
    const std::vector<std::string> names = TracksForChannels(inStatement.channels);
    for (size_t n = 0; n < names.size(); ++n) {
      const std::string& name = names[n];
      otio::Track& track = TrackNamed(name);
      int64_t& end = mTrackEnds[mTrackIndex[name]];
      if (inStatement.recordIn < end) {
        std::string endText;
        mTimecode->Format(end, endText);
        Fail(inStatement.line, "record in " + std::string(inStatement.recordInText) +
                                   " overlaps the event before it on track " + name + ", which ends at " + endText);
      }
      if (inStatement.recordIn > end) {
        Item gap;
        gap.kind = ItemKind::kGap;
        gap.duration = inStatement.recordIn - end;
        track.items.push_back(std::move(gap));
      }
      if (inTransition != nullptr) {
        // A fade in at the very start of a track comes from nothing: an
        // empty gap stands for the black it leaves.
        if (track.items.empty()) {
          Item gap;
          gap.kind = ItemKind::kGap;
          track.items.push_back(std::move(gap));
        }
        track.items.push_back(*inTransition);
      }
      // A copy for each track of a channel set but the last.
      if (n + 1 == names.size()) {
        track.items.push_back(std::move(inClip));
      } else {
        track.items.push_back(inClip);
      }
      end = inStatement.recordOut;
    }
  }

  void PlaceEvent(const Event& inEvent) {
    const std::vector<Statement>& statements = inEvent.statements;
    size_t transitionAt = statements.size();
    for (size_t i = 0; i < statements.size(); ++i) {
      if (statements[i].editType == "C") continue;
      if (transitionAt != statements.size()) {
        Fail(statements[i].line, "event " + statements[i].number + " has more than one transition");
      }
      transitionAt = i;
    }
    // A transition leads from the event's own cut line; without one, what
    // it leaves is unknown (a repeated event number before it does not say).
    if (transitionAt == 0) {
      Fail(statements[0].line, "the transition of event " + statements[0].number +
                                   " has no from-line: a cut line with its event number must come before it");
    }
    const EventNotes notes = ReadNotes(inEvent, transitionAt != statements.size());
    if (transitionAt != statements.size() && transitionAt + 1 != statements.size()) {
      Fail(statements[transitionAt + 1].line,
           "event " + statements[0].number + " goes on after its transition; the transition must be its last line");
    }
    std::vector<Item> clips;
    clips.reserve(statements.size());
    // The event's notes (names, media, comments, locators, colour) go to its
    // first clip and to the clip a transition leads into, not to every line
    // of the event: a list's size then bounds its timeline's.
    const EventNotes none;
    bool given = false;
    for (size_t i = 0; i < statements.size(); ++i) {
      const Statement& statement = statements[i];
      const bool incoming = i == transitionAt;
      // The cut to the outgoing side of a transition is usually empty: it
      // only names where the transition starts.
      if (transitionAt != statements.size() && !incoming && statement.recordOut == statement.recordIn) {
        clips.emplace_back();
        continue;
      }
      const bool carries = incoming || !given;
      given = given || !incoming;
      clips.push_back(MakeClip(statement, carries ? notes : none, incoming));
    }
    ApplyMotion(notes, statements, clips, transitionAt);
    for (size_t i = 0; i < statements.size(); ++i) {
      const Statement& statement = statements[i];
      if (i == transitionAt) {
        const Item transition = MakeTransition(statement, notes, clips[i].name);
        Place(statement, &transition, std::move(clips[i]));
      } else if (!(transitionAt != statements.size() && statement.recordOut == statement.recordIn)) {
        Place(statement, nullptr, std::move(clips[i]));
      }
    }
  }

  // An M2 line changes the speed of the event's clip of its reel (or of the
  // first clip when no reel matches).
  void ApplyMotion(const EventNotes& inNotes, const std::vector<Statement>& inStatements, std::vector<Item>& ioClips,
                   size_t inTransitionAt) const {
    for (const EventNotes::Motion& motion : inNotes.motions) {
      Item* target = nullptr;
      const Statement* statement = nullptr;
      for (size_t i = 0; i < ioClips.size(); ++i) {
        const bool placed = !(inTransitionAt != inStatements.size() && i != inTransitionAt &&
                              inStatements[i].recordOut == inStatements[i].recordIn);
        if (!placed) continue;
        if (target == nullptr) target = &ioClips[i], statement = &inStatements[i];
        if (inStatements[i].reel == motion.reel) {
          target = &ioClips[i], statement = &inStatements[i];
          break;
        }
      }
      if (target == nullptr) continue;
      // A speed on an event whose source is as long as its record: the
      // source out as written, which the speed would not give back.
      Json& cmx = target->metadata["cmx_3600"];
      if (!cmx.contains("original_timecode")) {
        cmx["original_timecode"] = Json::object({{"source_tc_in", std::string(statement->sourceInText)},
                                                 {"source_tc_out", std::string(statement->sourceOutText)},
                                                 {"record_tc_in", std::string(statement->recordInText)},
                                                 {"record_tc_out", std::string(statement->recordOutText)}});
      }
      const double scalar = motion.speed / mRate.Value();
      otio::Effect effect;
      effect.kind = scalar == 0.0 ? otio::Effect::Kind::kFreezeFrame : otio::Effect::Kind::kLinearTimeWarp;
      effect.timeScalar = scalar;
      // A later M2 line for the same clip replaces the earlier one.
      target->effects.assign(1, std::move(effect));
    }
  }

  std::optional<otio::Rate> mGiven, mInferred;
  otio::Rate mRate;
  int mHighestFrame = -1;
  size_t mHighestFrameLine = 0;
  std::string_view mBytes;
  std::unique_ptr<Timecode> mTimecode;
  std::string mTitle;
  bool mTitleSeen = false;
  std::optional<std::string> mFcm;
  bool mDropFrame = false;
  size_t mFcmLine = 0;
  std::vector<std::string> mListComments;
  std::vector<Event> mEvents;
  otio::Timeline mTimeline;
  std::map<std::string, size_t> mTrackIndex;
  std::vector<int64_t> mTrackEnds;
  int64_t mStart = 0;
};

// The line of the first byte that is not well-formed UTF-8, or 0.
size_t LineOfBadUtf8(std::string_view inBytes) {
  size_t line = 1;
  for (size_t i = 0; i < inBytes.size();) {
    const char c = inBytes[i];
    if (c == '\n' || (c == '\r' && (i + 1 == inBytes.size() || inBytes[i + 1] != '\n'))) ++line;
    uint32_t cp;
    if (!otio::DecodeUtf8(inBytes, i, cp) || !otio::IsScalarValue(cp)) return line;
  }
  return 0;
}

}  // namespace

otio::Timeline EdlReader::Read(std::string_view inBytes) const {
  if (inBytes.empty()) throw ConversionError("the EDL is empty (0 bytes)");
  if (size_t line = LineOfBadUtf8(inBytes); line != 0) Fail(line, "the text is not valid UTF-8");
  // Control characters other than line ends and NUL count as spaces (a
  // writer cannot put them back into a line either).
  auto control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n' && c != '\r' && c != '\0') || byte == 0x7F;
  };
  // A copy only when there is something to change.
  std::string text;
  if (std::any_of(inBytes.begin(), inBytes.end(), control)) {
    text.assign(inBytes);
    for (char& c : text) {
      if (control(c)) c = ' ';
    }
    inBytes = text;
  }
  ListReader reader(mRate, inBytes);
  return reader.Read();
}

}  // namespace cmx3600

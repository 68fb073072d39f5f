/*
 * Turns a parsed xmeml tree into an OpenTimelineIO document, one timeline for each sequence it
 * gathers. Read calls Timeline for each; control then runs down through Tracks and Track to Clip
 * and Transition, and Clip goes back into Tracks for a nested sequence. The elements around the
 * current one travel down as a context, from which rates are inherited and a sequence inside
 * itself is noticed. The methods share mById, which resolves ids, and mRate, which Timeline must
 * set before Frames is used. Much of what the model has no field for is kept as metadata; a bad
 * value ends the read with a ConversionError.
 */
#include "XmemlReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include "XmlReader.h"

namespace fcp7xml {

using otio::Json;

namespace {

// Does not return, so callers may use a pointer or value right after the check that leads here.
[[noreturn]] void Fail(const XmlElement& inElement, const std::string& inWhat) {
  throw ConversionError("line " + std::to_string(inElement.line) + ": <" + inElement.name + ">: " + inWhat);
}

// The result is a view into inText and lasts no longer than it does; text of blanks alone gives an
// empty view.
std::string_view Trimmed(std::string_view inText) {
  const size_t first = inText.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = inText.find_last_not_of(" \t\r\n");
  return inText.substr(first, last - first + 1);
}

// Succeeds when the whole trimmed text is one finite number: "12abc" fails. outValue may have been
// changed even when the result is false, so use it after true alone.
bool ParseNumber(std::string_view inText, double& outValue) {
  const std::string_view text = Trimmed(inText);
  if (text.empty()) return false;
  const char* begin = text.data();
  // std::from_chars takes a minus sign but no plus sign.
  if (*begin == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), outValue);
  // std::from_chars also reads "inf" and "nan", which the last test turns away.
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(outValue);
}

// The number in the child element inName, which must be there.
double Number(const XmlElement& inElement, const char* inName) {
  const XmlElement* child = inElement.Child(inName);
  if (child == nullptr) Fail(inElement, std::string("no <") + inName + ">");
  double value;
  // The error names the child, so its line number points at the bad value and not at the parent.
  if (!ParseNumber(child->text, value)) Fail(*child, "not a number: \"" + child->text + "\"");
  return value;
}

// A whole number of frames in the child inName; -1 stands for "at the
// transition next to it"; anything else below 0 is refused.
int64_t Frame(const XmlElement& inElement, const char* inName) {
  const double value = Number(inElement, inName);
  const XmlElement& child = *inElement.Child(inName);
  // The limit of 1e12 also keeps the cast to int64_t below within range.
  if (value != std::floor(value) || std::fabs(value) > 1e12) Fail(child, "not a whole number of frames");
  // -1 comes back as an ordinary value; a caller for which it has no meaning must refuse it
  // itself.
  if (value < -1) Fail(child, "a negative time");
  return static_cast<int64_t>(value);
}

// Compares without regard to case or the C locale: "TRUE" and " True " are true, while "1", "yes"
// and empty text are false.
bool BoolText(const XmlElement& inElement) {
  std::string lower;
  for (char c : Trimmed(inElement.text)) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return lower == "true";
}

// No element and an element without a <name> both give an empty name, not an error.
std::string NameOf(const XmlElement* inElement) {
  if (inElement == nullptr) return "";
  const XmlElement* name = inElement->Child("name");
  return name != nullptr ? name->text : "";
}

// Equal rates return the value untouched, so no rounding creeps in. Otherwise 48 frames at 24
// become 48 * 30 / 24 = 60 at 30. inFrom must not be 0.
double Rescaled(double inValue, double inFrom, double inTo) {
  return inFrom == inTo ? inValue : inValue * inTo / inFrom;
}

// An element's value in metadata: a leaf's text (null when it has none),
// else an object of its attributes ("@name") and children, a child that
// comes more than once becoming an array. A leaf's attributes are kept too,
// its text then under "#text".
Json Dict(const XmlElement& inNode, std::initializer_list<std::string_view> inIgnore, size_t inDepth = 0);

// The ignore list holds for one level only: nested elements go through Dict with an empty list, so
// a <name> further down is kept. Text beside child elements is dropped.
Json Value(const XmlElement& inNode, size_t inDepth) {
  if (!inNode.children.empty()) return Dict(inNode, {}, inDepth);
  if (inNode.attributes.empty()) return inNode.text.empty() ? Json(nullptr) : Json(inNode.text);
  Json out = Json::object();
  for (const auto& [key, value] : inNode.attributes) out["@" + key] = value;
  if (!inNode.text.empty()) out["#text"] = inNode.text;
  return out;
}

// inDepth: the levels above; each counts twice, for an object and for an
// array of repeated children.
Json Dict(const XmlElement& inNode, std::initializer_list<std::string_view> inIgnore, size_t inDepth) {
  if (2 * inDepth > XmemlReader::kMaxMetadataDepth) Fail(inNode, "elements nested too deep to keep as metadata");
  Json out = Json::object();
  for (const auto& [key, value] : inNode.attributes) out["@" + key] = value;
  // The names already turned into an array. The views point into the XML tree, which outlives this
  // call.
  std::set<std::string_view> lists;
  const bool timecode = inNode.name == "timecode";
  for (const XmlElement& child : inNode.children) {
    bool ignored = false;
    for (std::string_view tag : inIgnore) ignored = ignored || tag == child.name;
    // A timecode's frame and string are the time itself, kept elsewhere.
    if (ignored || (timecode && (child.name == "frame" || child.name == "string"))) continue;
    Json value = Value(child, inDepth + 1);
    auto it = out.find(child.name);
    if (it == out.end()) {
      out[child.name] = std::move(value);
    } else if (lists.count(child.name) != 0) {
      it->push_back(std::move(value));
    } else {
      // The second child of a name: the value stored first moves into a new array ahead of this
      // one. Three children <a> holding 1, 2 and 3 thus end as "a": ["1", "2", "3"], in document
      // order.
      Json list = Json::array();
      list.push_back(std::move(*it));
      list.push_back(std::move(value));
      *it = std::move(list);
      lists.insert(child.name);
    }
  }
  return out;
}

// An empty dictionary leaves no "fcp_xml" key behind, so an element with nothing to keep gets an
// empty metadata object.
Json Metadata(Json inDict) {
  Json metadata = Json::object();
  if (!inDict.empty()) metadata["fcp_xml"] = std::move(inDict);
  return metadata;
}

// The rate an element inherits: the nearest <rate> with a <timebase> up
// the context, NTSC rates the exact timebase * 1000/1001. 0 when none.
double RateOf(const std::vector<const XmlElement*>& inContext) {
  const XmlElement* timebase = nullptr;
  const XmlElement* ntsc = nullptr;
  // Walks from the innermost element outwards and looks for <timebase> and <ntsc> separately, so
  // the two may come from different levels. The walk ends once both are found.
  for (auto it = inContext.rbegin(); it != inContext.rend() && (timebase == nullptr || ntsc == nullptr); ++it) {
    for (const XmlElement& rate : (*it)->children) {
      if (rate.name != "rate") continue;
      if (timebase == nullptr) timebase = rate.Child("timebase");
      if (ntsc == nullptr) ntsc = rate.Child("ntsc");
    }
  }
  if (timebase == nullptr) return 0;
  double value;
  // A rate must be above 0, which leaves 0 free to mean that none was found.
  if (!ParseNumber(timebase->text, value) || !(value > 0) || value > 1000) {
    Fail(*timebase, "not a frame rate: \"" + timebase->text + "\"");
  }
  // A timebase of 30 with <ntsc>TRUE</ntsc> gives 30 * 1000 / 1001, about 29.97; without it the
  // rate is 30.
  return ntsc != nullptr && BoolText(*ntsc) ? value * 1000.0 / 1001 : value;
}

// For places where a time cannot be read without a rate. inContext must hold at least one element,
// as the error names the last.
double NeedRate(const std::vector<const XmlElement*>& inContext) {
  const double rate = RateOf(inContext);
  if (rate == 0) Fail(*inContext.back(), "no <rate> for it or any element around it");
  return rate;
}

// Takes the context by value and returns the longer copy, so the caller's own context stays as it
// was and siblings do not see each other.
std::vector<const XmlElement*> Pushed(std::vector<const XmlElement*> inContext, const XmlElement* inElement) {
  inContext.push_back(inElement);
  return inContext;
}

// HH:MM:SS:FF, or with ';' before the frames drop-frame numbering.
double FramesOfTimecode(const XmlElement& inString, double inRate) {
  const std::string_view text = Trimmed(inString.text);
  int fields[4] = {0, 0, 0, 0};
  size_t at = 0;
  bool drop = false;
  for (int field = 0; field < 4; ++field) {
    const size_t begin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 4) ++at;
    // Each field needs one to four digits; the cap also means std::from_chars cannot overflow an
    // int here.
    if (at == begin) Fail(inString, "not a timecode: \"" + inString.text + "\"");
    std::from_chars(text.data() + begin, text.data() + at, fields[field]);
    if (field < 3) {
      if (at >= text.size() || (text[at] != ':' && text[at] != ';' && text[at] != '.' && text[at] != ',')) {
        Fail(inString, "not a timecode: \"" + inString.text + "\"");
      }
      drop = drop || text[at] == ';' || text[at] == ',';
      ++at;
    }
  }
  if (at != text.size()) Fail(inString, "not a timecode: \"" + inString.text + "\"");
  // Timecode is numbered in whole frames per second: 29.97 counts as 30, 23.976 as 24, and the
  // frames field must stay below that.
  const int64_t nominal = static_cast<int64_t>(std::llround(inRate));
  if (fields[1] > 59 || fields[2] > 59 || fields[3] >= nominal) {
    Fail(inString, "not a timecode at " + std::to_string(nominal) + " frames per second: \"" + inString.text + "\"");
  }
  int64_t frames = ((int64_t{fields[0]} * 60 + fields[1]) * 60 + fields[2]) * nominal + fields[3];
  if (drop) {
    if (nominal != 30 && nominal != 60) Fail(inString, "drop-frame timecode needs 29.97 or 59.94 frames per second");
    const int64_t minutes = int64_t{fields[0]} * 60 + fields[1];
    // Drop-frame numbering skips 2 numbers a minute at 30 (4 at 60), except in each tenth minute.
    // For 01:00:00;00 at 29.97: 108000 frames, 60 minutes, 60 - 6 = 54 with a skip, 54 * 2 = 108,
    // so frame 107892.
    frames -= (nominal / 15) * (minutes - minutes / 10);
  }
  return static_cast<double>(frames);
}

// A <timecode>'s frames, its <frame> else its <string>, at its rate.
double TimeOfTimecode(const XmlElement& inTimecode, const std::vector<const XmlElement*>& inContext, double& outRate) {
  const auto local = Pushed(inContext, &inTimecode);
  // The timecode itself is the innermost level, so its own <rate> wins over the rate around it.
  // outRate is set before any return, and it is the rate the result counts in, not the caller's.
  outRate = NeedRate(local);
  if (inTimecode.Child("frame") != nullptr) {
    const int64_t frame = Frame(inTimecode, "frame");
    // Frame lets -1 through for items beside a transition; a timecode has no such meaning for it.
    if (frame < 0) Fail(*inTimecode.Child("frame"), "a negative time");
    return static_cast<double>(frame);
  }
  const XmlElement* text = inTimecode.Child("string");
  if (text == nullptr) Fail(inTimecode, "neither <frame> nor <string>");
  return FramesOfTimecode(*text, outRate);
}

// Turns a plain number into the model's rate type, which may refuse it; inElement is named in the
// error.
otio::Rate ModelRate(double inRate, const XmlElement& inElement) {
  const std::optional<otio::Rate> rate = otio::Rate::FromValue(inRate);
  if (!rate) Fail(inElement, "not a frame rate");
  return *rate;
}

// Whole frames at inRate; refused when it falls between them.
int64_t WholeFrames(double inValue, const XmlElement& inElement, const char* inWhat) {
  // The tolerance absorbs floating-point noise from rescaling and grows with the value: 0.001 at
  // 1000 frames. A real fraction is an error, not rounded: 10 frames at 24 are 12.5 at 30 and are
  // refused, while 8 become 10.
  const double whole = std::round(inValue);
  if (std::fabs(inValue - whole) > 1e-6 * std::max(1.0, std::fabs(inValue)) || std::fabs(whole) > 1e12) {
    Fail(inElement, std::string(inWhat) + " that falls between frames");
  }
  return static_cast<int64_t>(whole);
}

// Null when no <effect> has an <effecttype> of exactly "generator"; the text is compared as it
// stands, without trimming.
const XmlElement* FirstGeneratorEffect(const XmlElement& inItem) {
  for (const XmlElement& child : inItem.children) {
    if (child.name != "effect") continue;
    const XmlElement* type = child.Child("effecttype");
    if (type != nullptr && type->text == "generator") return &child;
  }
  return nullptr;
}

// The children that Track places in time; it passes over the others in its item loop.
bool IsItem(const std::string& inName) {
  return inName == "clipitem" || inName == "generatoritem" || inName == "transitionitem";
}

// Audio laid out as one track per channel keeps each stereo pair as one
// track: the first of the exploded tracks stands for them all.
bool IsPrimaryAudioChannel(const XmlElement& inTrack) {
  const std::string* index = inTrack.Attribute("currentExplodedTrackIndex");
  const std::string* count = inTrack.Attribute("totalExplodedTrackCount");
  return (index == nullptr || *index == "0") || (count == nullptr || *count == "1");
}

// OpenTimelineIO's colour names for an FCP marker's <color> (red, green,
// blue from 0 to 255), the nearest; RED, OpenTimelineIO's default, when
// there is none.
std::string ColorName(const XmlElement* inColor) {
  if (inColor == nullptr) return "RED";
  double rgb[3];
  const char* names[3] = {"red", "green", "blue"};
  for (int i = 0; i < 3; ++i) {
    const XmlElement* part = inColor->Child(names[i]);
    // A missing or unreadable component gives up on the whole colour, so rgb is used below only
    // when all three are set.
    if (part == nullptr || !ParseNumber(part->text, rgb[i])) return "RED";
  }
  struct Named {
    const char* name;
    double r, g, b;
  };
  static const Named kColors[] = {{"RED", 255, 0, 0},      {"PINK", 255, 192, 203}, {"ORANGE", 255, 165, 0},
                                  {"YELLOW", 255, 255, 0}, {"GREEN", 0, 255, 0},    {"CYAN", 0, 255, 255},
                                  {"BLUE", 0, 0, 255},     {"PURPLE", 128, 0, 128}, {"MAGENTA", 255, 0, 255},
                                  {"BLACK", 0, 0, 0},      {"WHITE", 255, 255, 255}};
  const char* best = "RED";
  double bestDistance = 1e18;
  for (const Named& color : kColors) {
    const double d = (color.r - rgb[0]) * (color.r - rgb[0]) + (color.g - rgb[1]) * (color.g - rgb[1]) +
                     (color.b - rgb[2]) * (color.b - rgb[2]);
    // The smallest squared distance wins, and a tie goes to the colour listed first. For 0, 180,
    // 240, CYAN is at 75 * 75 + 15 * 15 = 5850 and BLUE at 180 * 180 + 15 * 15 = 32625, so CYAN is
    // chosen.
    if (d < bestDistance) bestDistance = d, best = color.name;
  }
  return best;
}

// Transitions that are a dissolve in OpenTimelineIO's sense: video cross
// dissolves and audio cross fades.
bool IsDissolve(const XmlElement* inEffect) {
  // A transition that does not say what it is counts as a dissolve, both here and when the effect
  // has no <effectid>.
  if (inEffect == nullptr) return true;
  const XmlElement* id = inEffect->Child("effectid");
  if (id == nullptr) return true;
  const std::string& text = id->text;
  return text == "Cross Dissolve" || text == "Dissolve" || text == "KGAudioTransCrossFade3dB" ||
         text == "KGAudioTransCrossFade0dB";
}

}  // namespace

// Resolves an element that may stand for another one; null stays null, and an element without an
// id is its own answer. Callers must go on with the result, as the element passed in may be empty.
const XmlElement* XmemlReader::Deref(const XmlElement* inElement) {
  if (inElement == nullptr) return nullptr;
  const std::string* id = inElement->Attribute("id");
  if (id == nullptr) return inElement;
  // The key joins tag name and id, so a file and a sequence may share an id. emplace keeps the
  // first entry, which makes the order of visits matter. The map holds pointers into the XML tree,
  // which must stay alive and unmoved as long as the reader is in use.
  auto [it, added] = mById.emplace(std::make_pair(inElement->name, *id), inElement);
  // An element with an id and nothing in it refers to the first of its
  // kind with that id: for a file, one defined before it.
  if (added && inElement->children.empty() && inElement->name == "file") {
    Fail(*inElement, "refers to the file id \"" + *id + "\", which no <file> before it defines");
  }
  return it->second;
}

// Converts frames at inRate to frames at the timeline's rate. It needs mRate, so it must not be
// called before Timeline has set it.
int64_t XmemlReader::Frames(double inValue, double inRate, const XmlElement& inElement) const {
  return WholeFrames(Rescaled(inValue, inRate, mRate), inElement, "a time");
}

otio::Document XmemlReader::Read(const XmlElement& inRoot) {
  if (inRoot.name != "xmeml") {
    throw ConversionError("not a Final Cut Pro 7 XML file (root element <" + inRoot.name + ">)");
  }
  std::vector<const XmlElement*> sequences;
  for (const XmlElement& child : inRoot.children) {
    // The sequences are resolved, and so registered by id, before any timeline is built; a clip
    // that refers to one by id can then find it even when it comes later in the document.
    if (child.name == "sequence") sequences.push_back(Deref(&child));
  }
  // Sequences in a project or its bins: a <children> at any depth.
  std::vector<const XmlElement*> pending{&inRoot};
  std::vector<const XmlElement*> order;
  // A walk with its own stack instead of recursion. Children are pushed last to first, so they are
  // popped, and listed in order, in document order.
  while (!pending.empty()) {
    const XmlElement* element = pending.back();
    pending.pop_back();
    order.push_back(element);
    for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) pending.push_back(&*it);
  }
  for (const XmlElement* element : order) {
    if (element->name != "children") continue;
    for (const XmlElement& child : element->children) {
      if (child.name == "sequence") sequences.push_back(Deref(&child));
    }
  }
  if (sequences.empty()) {
    Fail(inRoot, "holds no <sequence>, directly or in a <project>: there is no timeline to open");
  }
  otio::Document document;
  for (const XmlElement* sequence : sequences) document.timelines.push_back(Timeline(*sequence));
  // One sequence stays a plain timeline; two or more are wrapped in a named collection.
  if (document.timelines.size() > 1) {
    document.collection = true;
    document.name = "Sequences";
  }
  return document;
}

otio::Timeline XmemlReader::Timeline(const XmlElement& inSequence) {
  const Context local{&inSequence};
  const XmlElement* timecode = Deref(inSequence.Child("timecode"));
  // Every time of the timeline counts frames at the sequence's rate (its
  // timecode's when it has none of its own).
  mRate = RateOf(local);
  double timecodeRate = 0;
  double start = 0;
  if (timecode != nullptr) start = TimeOfTimecode(*timecode, local, timecodeRate);
  // A timecode that was read has a rate above 0, so 24 is used only when the sequence has neither
  // a rate nor a timecode.
  if (mRate == 0) mRate = timecodeRate != 0 ? timecodeRate : 24;

  otio::Timeline timeline;
  timeline.name = NameOf(&inSequence);
  timeline.rate = ModelRate(mRate, inSequence);
  if (timecode != nullptr)
    timeline.globalStart = WholeFrames(Rescaled(start, timecodeRate, mRate), *timecode, "a start");
  // The ignored children are left out of the metadata: name, media and markers are read into
  // fields below, and <duration> is not carried over.
  Json dict = Dict(inSequence, {"name", "media", "marker", "duration"});
  const XmlElement* media = Deref(inSequence.Child("media"));
  if (media != nullptr) {
    for (const XmlElement& kind : media->children) {
      // Starts at depth 1, since the result sits below the sequence's own dictionary. The tracks
      // are left out because Tracks converts them.
      Json info = Dict(kind, {"track"}, 1);
      if (info.empty()) continue;
      if (!dict.contains("media")) dict["media"] = Json::object();
      dict["media"][kind.name] = std::move(info);
    }
    timeline.stackMarkers = Markers(*media, local);
  }
  timeline.metadata = Metadata(std::move(dict));
  timeline.stackName = media != nullptr ? timeline.name : "";
  timeline.tracks = Tracks(media, local, 0);
  // Markers of the sequence itself follow those of its <media>. The context is empty because
  // Markers adds the sequence on its own.
  for (otio::Marker& marker : Markers(inSequence, {})) timeline.stackMarkers.push_back(std::move(marker));
  return timeline;
}

// Tracks come out in the document's order, with no sorting of video before audio. No media gives
// an empty list. inNesting counts the sequences around this one and is passed on for the limit in
// Clip.
std::vector<otio::Track> XmemlReader::Tracks(const XmlElement* inMedia, const Context& inContext, size_t inNesting) {
  std::vector<otio::Track> tracks;
  if (inMedia == nullptr) return tracks;
  const Context local = Pushed(inContext, inMedia);
  for (const XmlElement& child : inMedia->children) {
    const XmlElement* kind = Deref(&child);
    const bool audio = kind->name == "audio";
    if (!audio && kind->name != "video") continue;
    for (const XmlElement& trackChild : kind->children) {
      if (trackChild.name != "track") continue;
      const XmlElement* track = Deref(&trackChild);
      if (audio && !IsPrimaryAudioChannel(*track)) continue;
      tracks.push_back(Track(*track, audio, local, inNesting));
    }
  }
  return tracks;
}

otio::Track XmemlReader::Track(const XmlElement& inTrack, bool inAudio, const Context& inContext, size_t inNesting) {
  const Context local = Pushed(inContext, &inTrack);
  otio::Track track;
  track.name = NameOf(&inTrack);
  Json dict = Dict(inTrack, {"clipitem", "generatoritem", "transitionitem"});
  // This attribute, when present, replaces the name taken from <name>.
  if (auto it = dict.find("@MZ.TrackName"); it != dict.end() && it->is_string()) track.name = it->get<std::string>();
  track.metadata = Metadata(std::move(dict));
  track.audio = inAudio;
  const XmlElement* enabled = inTrack.Child("enabled");
  track.enabled = enabled == nullptr || BoolText(*enabled);

  bool anyItem = false;
  for (const XmlElement& child : inTrack.children) anyItem = anyItem || IsItem(child.name);
  // A track without items needs no rate, so this return must come before NeedRate, which would
  // fail if none is declared.
  if (!anyItem) return track;

  const double rate = NeedRate(local);
  // Where the track is filled up to, in frames at the track's rate; head is the last transition
  // passed.
  double cursor = 0;
  const XmlElement* head = nullptr;
  // A transition's cut on the track, and how far past its start that is:
  // its <start> and <end> count frames of the track, whatever its own
  // <rate> says.
  auto cut = [&](const XmlElement& inTransition, double& outStartOffset, double& outRate) {
    const int64_t start = Frame(inTransition, "start");
    const int64_t end = Frame(inTransition, "end");
    if (start < 0 || end < start) Fail(inTransition, "its <end> is before its <start>, or one is negative");
    outRate = rate;
    const XmlElement* alignment = inTransition.Child("alignment");
    const std::string align = alignment != nullptr ? std::string(Trimmed(alignment->text)) : "center";
    // Integer division: a centred transition from 90 to 111 has its cut at 100, and its start
    // offset is 10. Transition works out the same cut and has to be kept in step with this.
    int64_t value = (start + end) / 2;
    if (align == "end" || align == "end-black") value = end;
    if (align == "start" || align == "start-black") value = start;
    outStartOffset = static_cast<double>(value - start);
    return static_cast<double>(value);
  };
  for (size_t i = 0; i < inTrack.children.size(); ++i) {
    if (!IsItem(inTrack.children[i].name)) continue;
    const XmlElement& item = *Deref(&inTrack.children[i]);
    const XmlElement* tail = nullptr;
    // Only the very next child counts as the tail; another element between the two makes an <end>
    // of -1 an error.
    if (i + 1 < inTrack.children.size() && inTrack.children[i + 1].name == "transitionitem") {
      tail = Deref(&inTrack.children[i + 1]);
    }
    // Where the item lies on the track, at the track's rate; a clip next
    // to a transition starts or ends at the transition's cut (-1).
    const int64_t startValue = Frame(item, "start");
    const int64_t endValue = Frame(item, "end");
    double start = static_cast<double>(startValue);
    double end = static_cast<double>(endValue);
    double startOffset = 0;
    double offsetRate = rate;
    if (startValue == -1) {
      if (head == nullptr) Fail(item, "<start> is -1 but no transition comes before it");
      // Example: a transition from 90 to 110, centred, cuts at 100. The clip before it, with <end>
      // -1, runs to 100; the clip after it, with <start> -1, begins at 100 with a start offset of
      // 10.
      start = cut(*head, startOffset, offsetRate);
    }
    if (endValue == -1) {
      if (tail == nullptr) Fail(item, "<end> is -1 but no transition comes after it");
      double unusedOffset;
      double unusedRate;
      end = cut(*tail, unusedOffset, unusedRate);
    }
    const bool transition = item.name == "transitionitem";
    if (!transition && end < start) Fail(item, "it ends before it starts");
    // A transition takes no room on an OpenTimelineIO track: it lies at
    // its cut, and what comes before it (a gap too) runs up to there.
    if (transition) {
      double unusedOffset;
      double unusedRate;
      start = end = cut(item, unusedOffset, unusedRate);
    }

    otio::Item entry = transition
                           ? Transition(item, local)
                           : Clip(item, start, end, rate, Rescaled(startOffset, offsetRate, rate), local, inNesting);
    // The model's tracks have no positions, only items in a row, so empty room must become a gap.
    // With the cursor at 50 and an item at 80, a gap of 30 goes in first.
    if (cursor < start) {
      otio::Item gap;
      gap.kind = otio::Item::Kind::kGap;
      gap.duration = Frames(start - cursor, rate, item);
      track.items.push_back(std::move(gap));
    }
    track.items.push_back(std::move(entry));
    cursor = end;
    // Set after the item is handled, so a transition does not serve as its own head.
    if (transition) head = &item;
  }
  return track;
}

otio::Item XmemlReader::Clip(const XmlElement& inItem, double inStart, double inEnd, double inParentRate,
                             double inStartOffset, const Context& inContext, size_t inNesting) {
  const Context local = Pushed(inContext, &inItem);
  const double rate = NeedRate(local);
  const XmlElement* file = Deref(inItem.Child("file"));
  const XmlElement* sequence = Deref(inItem.Child("sequence"));
  const XmlElement* generator = inItem.name == "generatoritem" ? FirstGeneratorEffect(inItem) : nullptr;

  otio::Item clip;
  double mediaStart = 0;  // at the clip's rate
  if (sequence != nullptr) {
    // The context holds every sequence being expanded at this point, so meeting one again would
    // recurse without end. This works on pointers and needs the resolved element.
    if (std::find(inContext.begin(), inContext.end(), sequence) != inContext.end()) {
      Fail(inItem, "holds the sequence it is in");
    }
    // The text spells the limit out as a number, so it must change together with kMaxNesting.
    if (inNesting + 1 > kMaxNesting) Fail(inItem, "sequences nested more than 12 levels deep");
    clip.kind = otio::Item::Kind::kStack;
    clip.name = NameOf(sequence);
    // The nested sequence joins the context, which gives its tracks its rate and lets the check
    // above see it deeper down.
    clip.children = Tracks(Deref(sequence->Child("media")), Pushed(local, sequence), inNesting + 1);
  } else {
    clip.name = NameOf(&inItem);
    if (file != nullptr) {
      clip.reference = FileReference(*file, local);
      // The clip's in point counts from the file's timecode, at the
      // timecode's own rate.
      if (const XmlElement* timecode = file->Child("timecode"); timecode != nullptr) {
        double timecodeRate;
        const double frames = TimeOfTimecode(*timecode, local, timecodeRate);
        mediaStart = Rescaled(frames, timecodeRate, rate);
      }
    } else if (generator != nullptr) {
      clip.reference.kind = otio::MediaReference::Kind::kGenerator;
      clip.reference.metadata = Metadata(Dict(*generator, {"name", "effectid"}));
      clip.reference.name = NameOf(generator);
      const XmlElement* id = generator->Child("effectid");
      clip.reference.generatorKind = id != nullptr ? id->text : "";
    }
  }

  const double in = Number(inItem, "in");
  if (in < 0) Fail(*inItem.Child("in"), "a negative time");
  // Three parts, all at the clip's rate. At 24 frames per second, <in> 48, a file timecode of
  // 01:00:00:00 (86400) and a start offset of 10 give 86458; Frames then converts the sum to the
  // timeline's rate.
  clip.sourceStart = Frames(in + mediaStart + Rescaled(inStartOffset, inParentRate, rate), rate, inItem);
  // The length is the room taken on the track, at the track's rate; a clip's <out> is not read, so
  // speed changes do not alter it.
  clip.duration = Frames(inEnd - inStart, inParentRate, inItem);
  clip.markers = Markers(inItem, inContext);
  if (const XmlElement* enabled = inItem.Child("enabled"); enabled != nullptr) clip.enabled = BoolText(*enabled);
  for (const XmlElement& child : inItem.children) {
    if (child.name == "filter") clip.effects.push_back(Effect(*Deref(&child)));
  }
  clip.metadata = Metadata(Dict(inItem, {"name", "start", "end", "in", "out", "duration", "file", "marker", "effect",
                                         "rate", "sequence", "filter"}));
  return clip;
}

otio::Item XmemlReader::Transition(const XmlElement& inItem, const Context& inContext) {
  // The context ends at the track, so the transition's own <rate> has no say, as in Track.
  const double rate = NeedRate(inContext);
  const int64_t start = Frame(inItem, "start");
  const int64_t end = Frame(inItem, "end");
  if (start < 0 || end < start) Fail(inItem, "its <end> is before its <start>, or one is negative");
  const XmlElement* alignment = inItem.Child("alignment");
  const std::string align = alignment != nullptr ? std::string(Trimmed(alignment->text)) : "center";
  int64_t cut = (start + end) / 2;
  if (align == "end" || align == "end-black") cut = end;
  if (align == "start" || align == "start-black") cut = start;
  const double at = static_cast<double>(cut);
  const XmlElement* effect = inItem.Child("effect");
  otio::Item transition;
  transition.kind = otio::Item::Kind::kTransition;
  transition.metadata =
      Metadata(Dict(inItem, {"name", "start", "end", "in", "out", "duration", "file", "marker", "rate", "sequence"}));
  transition.name = NameOf(effect);
  // The two offsets add up to the whole transition: from 90 to 111 with the cut at 100 they are 10
  // and 11.
  transition.inOffset = Frames(at - static_cast<double>(start), rate, inItem);
  transition.outOffset = Frames(static_cast<double>(end) - at, rate, inItem);
  transition.transitionType = IsDissolve(effect) ? "SMPTE_Dissolve" : "Custom_Transition";
  return transition;
}

otio::MediaReference XmemlReader::FileReference(const XmlElement& inFile, const Context& inContext) {
  const Context local = Pushed(inContext, &inFile);
  // A file without a <rate> takes the one of the clip around it. The available range below stays
  // at this rate and is not converted to the timeline's.
  const double rate = NeedRate(local);
  const XmlElement* path = inFile.Child("pathurl");
  const XmlElement* source = inFile.Child("mediaSource");
  otio::MediaReference reference;
  reference.availableRate = ModelRate(rate, inFile);
  double start = 0;
  const XmlElement* timecode = inFile.Child("timecode");
  if (timecode != nullptr) {
    double timecodeRate;
    const double frames = TimeOfTimecode(*timecode, local, timecodeRate);
    start = Rescaled(frames, timecodeRate, rate);
  }
  if (inFile.Child("duration") != nullptr) {
    const XmlElement& durationElement = *inFile.Child("duration");
    const double duration = Number(inFile, "duration");
    if (duration < 0) Fail(durationElement, "a negative time");
    // The range starts at the file's timecode: 01:00:00:00 with 240 frames at 24 is a start of
    // 86400 and a length of 240. Without a timecode it starts at 0.
    reference.availableRange =
        otio::TimeRange{WholeFrames(start, inFile, "a start"), WholeFrames(duration, durationElement, "a duration")};
  } else if (timecode != nullptr) {
    // The start is known but not the length, so the range has a length of 0.
    reference.availableRange = otio::TimeRange{WholeFrames(start, inFile, "a start"), 0};
  }
  // A path wins over a <mediaSource> when both are there; with neither, the media counts as
  // missing.
  reference.kind = path != nullptr     ? otio::MediaReference::Kind::kExternal
                   : source != nullptr ? otio::MediaReference::Kind::kGenerator
                                       : otio::MediaReference::Kind::kMissing;
  reference.metadata = Metadata(Dict(inFile, {"duration", "name", "pathurl", "mediaSource"}));
  reference.name = NameOf(&inFile);
  if (path != nullptr) reference.targetUrl = path->text;
  if (path == nullptr && source != nullptr) reference.generatorKind = source->text;
  return reference;
}

otio::Effect XmemlReader::Effect(const XmlElement& inFilter) {
  const XmlElement* effect = inFilter.Child("effect");
  if (effect == nullptr) Fail(inFilter, "no <effect> in it");
  // Time remapping at one constant speed, forward or reversed, is a
  // LinearTimeWarp of speed / 100 (the parameter is a percentage).
  const XmlElement* id = effect->Child("effectid");
  bool linear = id != nullptr && Trimmed(id->text) == "timeremap";
  double speed = 100;
  bool reverse = false;
  bool sawSpeed = false;
  for (const XmlElement& parameter : effect->children) {
    // Once linear is false the remaining parameters are skipped, so a later one cannot make it
    // true again.
    if (parameter.name != "parameter" || !linear) continue;
    const XmlElement* pid = parameter.Child("parameterid");
    const std::string which = pid != nullptr ? std::string(Trimmed(pid->text)) : "";
    const XmlElement* value = parameter.Child("value");
    if (which == "speed") {
      sawSpeed = true;
      // A speed with keyframes changes over time and has no single scalar, so the filter is then
      // kept as a general effect.
      linear = value != nullptr && parameter.Child("keyframe") == nullptr && ParseNumber(value->text, speed);
    } else if (which == "variablespeed") {
      linear = value == nullptr || Trimmed(value->text) == "0" || !BoolText(*value);
    } else if (which == "reverse") {
      reverse = value != nullptr && BoolText(*value);
    }
  }
  // Without a speed parameter the 100 above is just an initial value, not something the filter
  // said.
  linear = linear && sawSpeed;
  otio::Effect result;
  result.name = NameOf(effect);
  result.metadata = Metadata(Dict(*effect, {"name"}, 2));
  if (linear) {
    result.kind = otio::Effect::Kind::kLinearTimeWarp;
    result.effectName = "LinearTimeWarp";
    // Speed 50 gives 0.5, and speed 200 with reverse gives -2.
    result.timeScalar = (reverse ? -speed : speed) / 100.0;
    return result;
  }
  // Any other filter: an Effect.1 as OpenTimelineIO's adapter makes it.
  result.kind = otio::Effect::Kind::kOther;
  // other carries the complete JSON object, so name and metadata are repeated in it.
  result.other = Json::object();
  result.other["OTIO_SCHEMA"] = "Effect.1";
  result.other["metadata"] = result.metadata;
  result.other["name"] = result.name;
  result.other["effect_name"] = "";
  return result;
}

std::vector<otio::Marker> XmemlReader::Markers(const XmlElement& inElement, const Context& inContext) {
  std::vector<otio::Marker> markers;
  bool any = false;
  for (const XmlElement& child : inElement.children) any = any || child.name == "marker";
  // An element without markers needs no rate, so this return comes before NeedRate can fail.
  if (!any) return markers;
  const double rate = NeedRate(Pushed(inContext, &inElement));
  for (const XmlElement& marker : inElement.children) {
    if (marker.name != "marker") continue;
    const double in = Number(marker, "in");
    const double out = Number(marker, "out");
    if (in < 0) Fail(*marker.Child("in"), "a negative time");
    // An <out> of 0 or below, such as -1, means the marker has no length and is exempt from this
    // check.
    if (out > 0 && out < in) Fail(marker, "its <out> is before its <in>");
    const XmlElement* comment = marker.Child("comment");
    otio::Marker entry;
    // <color> is not ignored, so the exact components survive in the metadata beside the nearest
    // colour name.
    entry.metadata = Metadata(Dict(marker, {"in", "out", "name", "comment"}));
    entry.name = NameOf(&marker);
    entry.color = ColorName(marker.Child("color"));
    entry.start = Frames(in, rate, marker);
    // In 10 and out 34 give 24 frames; in 10 and out -1 give 0.
    entry.duration = Frames(out > 0 ? out - in : 0, rate, marker);
    entry.comment = comment != nullptr ? comment->text : "";
    markers.push_back(std::move(entry));
  }
  return markers;
}

}  // namespace fcp7xml

#include "XmemlReader.h"

#include <charconv>
#include <cmath>
#include <set>
#include <string_view>

#include "ConversionError.h"

namespace fcp7xml {

namespace {

[[noreturn]] void Fail(const XmlElement& inElement, const std::string& inWhat) {
  throw ConversionError("line " + std::to_string(inElement.line) + ": <" + inElement.name + ">: " + inWhat);
}

std::string_view Trimmed(std::string_view inText) {
  const size_t first = inText.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = inText.find_last_not_of(" \t\r\n");
  return inText.substr(first, last - first + 1);
}

bool ParseNumber(std::string_view inText, double& outValue) {
  const std::string_view text = Trimmed(inText);
  if (text.empty()) return false;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), outValue);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(outValue);
}

// The number in the child element inName, which must be there.
double Number(const XmlElement& inElement, const char* inName) {
  const XmlElement* child = inElement.Child(inName);
  if (child == nullptr) Fail(inElement, std::string("no <") + inName + ">");
  double value;
  if (!ParseNumber(child->text, value)) Fail(*child, "not a number: \"" + child->text + "\"");
  return value;
}

// A whole number of frames in the child inName; -1 stands for "at the
// transition next to it"; anything else below 0 is refused.
int64_t Frame(const XmlElement& inElement, const char* inName) {
  const double value = Number(inElement, inName);
  const XmlElement& child = *inElement.Child(inName);
  if (value != std::floor(value) || std::fabs(value) > 1e12) Fail(child, "not a whole number of frames");
  if (value < -1) Fail(child, "a negative time");
  return static_cast<int64_t>(value);
}

bool BoolText(const XmlElement& inElement) {
  std::string lower;
  for (char c : Trimmed(inElement.text)) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return lower == "true";
}

std::string NameOf(const XmlElement* inElement) {
  if (inElement == nullptr) return "";
  const XmlElement* name = inElement->Child("name");
  return name != nullptr ? name->text : "";
}

Json RationalTime(double inValue, double inRate) {
  Json time = Json::object();
  time["OTIO_SCHEMA"] = "RationalTime.1";
  time["rate"] = inRate;
  time["value"] = inValue;
  return time;
}

Json TimeRange(double inStart, double inDuration, double inRate) {
  Json range = Json::object();
  range["OTIO_SCHEMA"] = "TimeRange.1";
  range["duration"] = RationalTime(inDuration, inRate);
  range["start_time"] = RationalTime(inStart, inRate);
  return range;
}

double Rescaled(double inValue, double inFrom, double inTo) { return inFrom == inTo ? inValue : inValue * inTo / inFrom; }

// An element's value in metadata: a leaf's text (null when it has none),
// else an object of its attributes ("@name") and children, a child that
// comes more than once becoming an array. A leaf's attributes are kept too,
// its text then under "#text".
Json Dict(const XmlElement& inNode, std::initializer_list<std::string_view> inIgnore);

Json Value(const XmlElement& inNode) {
  if (!inNode.children.empty()) return Dict(inNode, {});
  if (inNode.attributes.empty()) return inNode.text.empty() ? Json(nullptr) : Json(inNode.text);
  Json out = Json::object();
  for (const auto& [key, value] : inNode.attributes) out["@" + key] = value;
  if (!inNode.text.empty()) out["#text"] = inNode.text;
  return out;
}

Json Dict(const XmlElement& inNode, std::initializer_list<std::string_view> inIgnore) {
  Json out = Json::object();
  for (const auto& [key, value] : inNode.attributes) out["@" + key] = value;
  std::set<std::string_view> lists;
  const bool timecode = inNode.name == "timecode";
  for (const XmlElement& child : inNode.children) {
    bool ignored = false;
    for (std::string_view tag : inIgnore) ignored = ignored || tag == child.name;
    // A timecode's frame and string are the time itself, kept elsewhere.
    if (ignored || (timecode && (child.name == "frame" || child.name == "string"))) continue;
    Json value = Value(child);
    auto it = out.find(child.name);
    if (it == out.end()) {
      out[child.name] = std::move(value);
    } else if (lists.count(child.name) != 0) {
      it->push_back(std::move(value));
    } else {
      Json list = Json::array();
      list.push_back(std::move(*it));
      list.push_back(std::move(value));
      *it = std::move(list);
      lists.insert(child.name);
    }
  }
  return out;
}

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
  for (auto it = inContext.rbegin(); it != inContext.rend() && (timebase == nullptr || ntsc == nullptr); ++it) {
    for (const XmlElement& rate : (*it)->children) {
      if (rate.name != "rate") continue;
      if (timebase == nullptr) timebase = rate.Child("timebase");
      if (ntsc == nullptr) ntsc = rate.Child("ntsc");
    }
  }
  if (timebase == nullptr) return 0;
  double value;
  if (!ParseNumber(timebase->text, value) || !(value > 0) || value > 1000) {
    Fail(*timebase, "not a frame rate: \"" + timebase->text + "\"");
  }
  return ntsc != nullptr && BoolText(*ntsc) ? value * 1000.0 / 1001 : value;
}

double NeedRate(const std::vector<const XmlElement*>& inContext) {
  const double rate = RateOf(inContext);
  if (rate == 0) Fail(*inContext.back(), "no <rate> for it or any element around it");
  return rate;
}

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
  const int64_t nominal = static_cast<int64_t>(std::llround(inRate));
  if (fields[1] > 59 || fields[2] > 59 || fields[3] >= nominal) {
    Fail(inString, "not a timecode at " + std::to_string(nominal) + " frames per second: \"" + inString.text + "\"");
  }
  int64_t frames = ((int64_t{fields[0]} * 60 + fields[1]) * 60 + fields[2]) * nominal + fields[3];
  if (drop) {
    if (nominal != 30 && nominal != 60) Fail(inString, "drop-frame timecode needs 29.97 or 59.94 frames per second");
    const int64_t minutes = int64_t{fields[0]} * 60 + fields[1];
    frames -= (nominal / 15) * (minutes - minutes / 10);
  }
  return static_cast<double>(frames);
}

// A <timecode>'s time: its <frame>, else its <string>, at its rate.
Json TimeOfTimecode(const XmlElement& inTimecode, const std::vector<const XmlElement*>& inContext, double& outRate) {
  const auto local = Pushed(inContext, &inTimecode);
  outRate = NeedRate(local);
  if (inTimecode.Child("frame") != nullptr) {
    const int64_t frame = Frame(inTimecode, "frame");
    if (frame < 0) Fail(*inTimecode.Child("frame"), "a negative time");
    return RationalTime(static_cast<double>(frame), outRate);
  }
  const XmlElement* text = inTimecode.Child("string");
  if (text == nullptr) Fail(inTimecode, "neither <frame> nor <string>");
  return RationalTime(FramesOfTimecode(*text, outRate), outRate);
}

const XmlElement* FirstGeneratorEffect(const XmlElement& inItem) {
  for (const XmlElement& child : inItem.children) {
    if (child.name != "effect") continue;
    const XmlElement* type = child.Child("effecttype");
    if (type != nullptr && type->text == "generator") return &child;
  }
  return nullptr;
}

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
    if (part == nullptr || !ParseNumber(part->text, rgb[i])) return "RED";
  }
  struct Named {
    const char* name;
    double r, g, b;
  };
  static const Named kColors[] = {{"RED", 255, 0, 0},       {"PINK", 255, 192, 203},  {"ORANGE", 255, 165, 0},
                                  {"YELLOW", 255, 255, 0},  {"GREEN", 0, 255, 0},     {"CYAN", 0, 255, 255},
                                  {"BLUE", 0, 0, 255},      {"PURPLE", 128, 0, 128},  {"MAGENTA", 255, 0, 255},
                                  {"BLACK", 0, 0, 0},       {"WHITE", 255, 255, 255}};
  const char* best = "RED";
  double bestDistance = 1e18;
  for (const Named& color : kColors) {
    const double d = (color.r - rgb[0]) * (color.r - rgb[0]) + (color.g - rgb[1]) * (color.g - rgb[1]) +
                     (color.b - rgb[2]) * (color.b - rgb[2]);
    if (d < bestDistance) bestDistance = d, best = color.name;
  }
  return best;
}

// Transitions that are a dissolve in OpenTimelineIO's sense: video cross
// dissolves and audio cross fades.
bool IsDissolve(const XmlElement* inEffect) {
  if (inEffect == nullptr) return true;
  const XmlElement* id = inEffect->Child("effectid");
  if (id == nullptr) return true;
  const std::string& text = id->text;
  return text == "Cross Dissolve" || text == "Dissolve" || text == "KGAudioTransCrossFade3dB" ||
         text == "KGAudioTransCrossFade0dB";
}

}  // namespace

const XmlElement* XmemlReader::Deref(const XmlElement* inElement) {
  if (inElement == nullptr) return nullptr;
  const std::string* id = inElement->Attribute("id");
  if (id == nullptr) return inElement;
  auto [it, added] = mById.emplace(std::make_pair(inElement->name, *id), inElement);
  // An element with an id and nothing in it refers to the first of its
  // kind with that id: for a file, one defined before it.
  if (added && inElement->children.empty() && inElement->name == "file") {
    Fail(*inElement, "refers to the file id \"" + *id + "\", which no <file> before it defines");
  }
  return it->second;
}

Json XmemlReader::Read(const XmlElement& inRoot) {
  if (inRoot.name != "xmeml") {
    throw ConversionError("not a Final Cut Pro 7 XML file (root element <" + inRoot.name + ">)");
  }
  std::vector<const XmlElement*> sequences;
  for (const XmlElement& child : inRoot.children) {
    if (child.name == "sequence") sequences.push_back(Deref(&child));
  }
  // Sequences in a project or its bins: a <children> at any depth.
  std::vector<const XmlElement*> pending{&inRoot};
  std::vector<const XmlElement*> order;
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
  std::vector<Json> timelines;
  for (const XmlElement* sequence : sequences) timelines.push_back(Timeline(*sequence, {}));
  if (timelines.size() == 1) return std::move(timelines.front());
  Json collection = Json::object();
  collection["OTIO_SCHEMA"] = "SerializableCollection.1";
  collection["metadata"] = Json::object();
  collection["name"] = "Sequences";
  collection["children"] = Json::array();
  for (Json& timeline : timelines) collection["children"].push_back(std::move(timeline));
  return collection;
}

Json XmemlReader::Timeline(const XmlElement& inSequence, const Context& inContext) {
  const Context local = Pushed(inContext, &inSequence);
  const std::string name = NameOf(&inSequence);
  Json dict = Dict(inSequence, {"name", "media", "marker", "duration"});
  Json start = nullptr;
  if (const XmlElement* timecode = Deref(inSequence.Child("timecode")); timecode != nullptr) {
    double rate;
    start = TimeOfTimecode(*timecode, local, rate);
  }
  const XmlElement* media = Deref(inSequence.Child("media"));
  if (media != nullptr) {
    for (const XmlElement& kind : media->children) {
      Json info = Dict(kind, {"track"});
      if (info.empty()) continue;
      if (!dict.contains("media")) dict["media"] = Json::object();
      dict["media"][kind.name] = std::move(info);
    }
  }
  Json stack = StackOfMedia(media, media != nullptr ? name : "", local);
  for (Json& marker : Markers(inSequence, inContext)) stack["markers"].push_back(std::move(marker));
  Json timeline = Json::object();
  timeline["OTIO_SCHEMA"] = "Timeline.1";
  timeline["metadata"] = Metadata(std::move(dict));
  timeline["name"] = name;
  timeline["global_start_time"] = std::move(start);
  timeline["tracks"] = std::move(stack);
  return timeline;
}

Json XmemlReader::StackOfMedia(const XmlElement* inMedia, const std::string& inName, const Context& inContext) {
  Json stack = Json::object();
  stack["OTIO_SCHEMA"] = "Stack.1";
  stack["metadata"] = Json::object();
  stack["name"] = inName;
  stack["source_range"] = nullptr;
  stack["effects"] = Json::array();
  stack["markers"] = Json::array();
  stack["enabled"] = true;
  stack["children"] = Json::array();
  if (inMedia == nullptr) return stack;
  const Context local = Pushed(inContext, inMedia);
  for (const XmlElement& child : inMedia->children) {
    const XmlElement* kind = Deref(&child);
    const bool audio = kind->name == "audio";
    if (!audio && kind->name != "video") continue;
    for (const XmlElement& trackChild : kind->children) {
      if (trackChild.name != "track") continue;
      const XmlElement* track = Deref(&trackChild);
      if (audio && !IsPrimaryAudioChannel(*track)) continue;
      stack["children"].push_back(Track(*track, audio, local));
    }
  }
  stack["markers"] = Markers(*inMedia, inContext);
  return stack;
}

Json XmemlReader::Track(const XmlElement& inTrack, bool inAudio, const Context& inContext) {
  const Context local = Pushed(inContext, &inTrack);
  std::string name = NameOf(&inTrack);
  Json dict = Dict(inTrack, {"clipitem", "generatoritem", "transitionitem"});
  if (auto it = dict.find("@MZ.TrackName"); it != dict.end() && it->is_string()) name = it->get<std::string>();
  Json track = Json::object();
  track["OTIO_SCHEMA"] = "Track.1";
  track["metadata"] = Metadata(std::move(dict));
  track["name"] = name;
  track["source_range"] = nullptr;
  track["effects"] = Json::array();
  track["markers"] = Json::array();
  const XmlElement* enabled = inTrack.Child("enabled");
  track["enabled"] = enabled == nullptr || BoolText(*enabled);
  track["children"] = Json::array();
  track["kind"] = inAudio ? "Audio" : "Video";
  Json& children = track["children"];

  bool anyItem = false;
  for (const XmlElement& child : inTrack.children) anyItem = anyItem || IsItem(child.name);
  if (!anyItem) return track;

  const double rate = NeedRate(local);
  double cursor = 0;
  const XmlElement* head = nullptr;
  for (size_t i = 0; i < inTrack.children.size(); ++i) {
    if (!IsItem(inTrack.children[i].name)) continue;
    const XmlElement& item = *Deref(&inTrack.children[i]);
    const XmlElement* tail = nullptr;
    if (i + 1 < inTrack.children.size() && inTrack.children[i + 1].name == "transitionitem") {
      tail = Deref(&inTrack.children[i + 1]);
    }

    // Where the item lies on the track, at the track's rate; a clip next
    // to a transition starts or ends at the transition's cut (-1).
    auto cut = [&](const XmlElement& inTransition, double& outStartOffset) {
      const int64_t start = Frame(inTransition, "start");
      const int64_t end = Frame(inTransition, "end");
      if (start < 0 || end < start) Fail(inTransition, "its <end> is before its <start>, or one is negative");
      const double transitionRate = NeedRate(Pushed(local, &inTransition));
      const XmlElement* alignment = inTransition.Child("alignment");
      const std::string align = alignment != nullptr ? std::string(Trimmed(alignment->text)) : "center";
      double value;
      if (align == "end" || align == "end-black") {
        value = static_cast<double>(end);
      } else if (align == "start" || align == "start-black") {
        value = static_cast<double>(start);
      } else {
        value = static_cast<double>((start + end) / 2);
      }
      outStartOffset = value - static_cast<double>(start);
      return std::make_pair(Rescaled(value, transitionRate, rate), transitionRate);
    };

    const int64_t startValue = Frame(item, "start");
    const int64_t endValue = Frame(item, "end");
    double start;
    double end;
    double startOffset = 0;
    double offsetRate = rate;
    if (startValue == -1) {
      if (head == nullptr) Fail(item, "<start> is -1 but no transition comes before it");
      const auto [at, transitionRate] = cut(*head, startOffset);
      start = at;
      offsetRate = transitionRate;
    } else {
      start = static_cast<double>(startValue);
    }
    if (endValue == -1) {
      if (tail == nullptr) Fail(item, "<end> is -1 but no transition comes after it");
      double unused;
      end = cut(*tail, unused).first;
    } else {
      end = static_cast<double>(endValue);
    }
    if (item.name != "transitionitem" && end < start) Fail(item, "it ends before it starts");

    Json entry;
    if (item.name == "transitionitem") {
      entry = Transition(item, local);
    } else {
      entry = ClipOf(item, start, end, rate, Rescaled(startOffset, offsetRate, rate), local);
    }
    if (cursor < start) {
      Json gap = Json::object();
      gap["OTIO_SCHEMA"] = "Gap.1";
      gap["metadata"] = Json::object();
      gap["name"] = "";
      gap["source_range"] = TimeRange(0, start - cursor, rate);
      gap["effects"] = Json::array();
      gap["markers"] = Json::array();
      gap["enabled"] = true;
      children.push_back(std::move(gap));
    }
    children.push_back(std::move(entry));
    cursor = end;
    if (item.name == "transitionitem") head = &item;
  }
  return track;
}

Json XmemlReader::ClipOf(const XmlElement& inItem, double inStart, double inEnd, double inParentRate,
                         double inStartOffset, const Context& inContext) {
  const Context local = Pushed(inContext, &inItem);
  const double rate = NeedRate(local);
  const XmlElement* file = Deref(inItem.Child("file"));
  const XmlElement* sequence = Deref(inItem.Child("sequence"));
  const XmlElement* generator = inItem.name == "generatoritem" ? FirstGeneratorEffect(inItem) : nullptr;

  Json clip = Json::object();
  double mediaStart = 0;  // at the clip's rate
  Json reference;
  if (sequence != nullptr) {
    clip = StackOfMedia(Deref(sequence->Child("media")), NameOf(sequence), Pushed(local, sequence));
  } else {
    if (file != nullptr) {
      double fileRate;
      reference = FileReference(*file, local, mediaStart, fileRate);
      // The clip's in point counts from the file's timecode, at the
      // timecode's own rate.
      if (const XmlElement* timecode = file->Child("timecode"); timecode != nullptr) {
        double timecodeRate;
        const Json time = TimeOfTimecode(*timecode, local, timecodeRate);
        mediaStart = Rescaled(time["value"].get<double>(), timecodeRate, rate);
      }
    } else if (generator != nullptr) {
      reference = Json::object();
      reference["OTIO_SCHEMA"] = "GeneratorReference.1";
      reference["metadata"] = Metadata(Dict(*generator, {"name", "effectid"}));
      reference["name"] = NameOf(generator);
      reference["available_range"] = nullptr;
      const XmlElement* id = generator->Child("effectid");
      reference["generator_kind"] = id != nullptr ? id->text : "";
      reference["parameters"] = Json::object();
    } else {
      reference = Json::object();
      reference["OTIO_SCHEMA"] = "MissingReference.1";
      reference["metadata"] = Json::object();
      reference["name"] = "";
      reference["available_range"] = nullptr;
    }
    clip["OTIO_SCHEMA"] = "Clip.1";
    clip["metadata"] = Json::object();
    clip["name"] = NameOf(&inItem);
    clip["source_range"] = nullptr;
    clip["effects"] = Json::array();
    clip["markers"] = Json::array();
    clip["enabled"] = true;
    clip["media_reference"] = std::move(reference);
  }

  const double in = Number(inItem, "in");
  if (in < 0) Fail(*inItem.Child("in"), "a negative time");
  const double sourceStart = in + mediaStart + Rescaled(inStartOffset, inParentRate, rate);
  clip["source_range"] = TimeRange(sourceStart, Rescaled(inEnd - inStart, inParentRate, rate), rate);
  clip["markers"] = Markers(inItem, inContext);
  if (const XmlElement* enabled = inItem.Child("enabled"); enabled != nullptr) clip["enabled"] = BoolText(*enabled);
  for (const XmlElement& child : inItem.children) {
    if (child.name == "filter") clip["effects"].push_back(Effect(*Deref(&child)));
  }
  clip["metadata"] =
      Metadata(Dict(inItem, {"name", "start", "end", "in", "out", "duration", "file", "marker", "effect", "rate",
                             "sequence", "filter"}));
  return clip;
}

Json XmemlReader::Transition(const XmlElement& inItem, const Context& inContext) {
  const double rate = NeedRate(inContext);
  const int64_t start = Frame(inItem, "start");
  const int64_t end = Frame(inItem, "end");
  if (start < 0 || end < start) Fail(inItem, "its <end> is before its <start>, or one is negative");
  const double transitionRate = NeedRate(Pushed(inContext, &inItem));
  const XmlElement* alignment = inItem.Child("alignment");
  const std::string align = alignment != nullptr ? std::string(Trimmed(alignment->text)) : "center";
  int64_t cut = (start + end) / 2;
  if (align == "end" || align == "end-black") cut = end;
  if (align == "start" || align == "start-black") cut = start;
  const double at = Rescaled(static_cast<double>(cut), transitionRate, rate);
  const XmlElement* effect = inItem.Child("effect");
  Json transition = Json::object();
  transition["OTIO_SCHEMA"] = "Transition.1";
  transition["metadata"] =
      Metadata(Dict(inItem, {"name", "start", "end", "in", "out", "duration", "file", "marker", "rate", "sequence"}));
  transition["name"] = NameOf(effect);
  transition["in_offset"] = RationalTime(at - static_cast<double>(start), rate);
  transition["out_offset"] = RationalTime(static_cast<double>(end) - at, rate);
  transition["transition_type"] = IsDissolve(effect) ? "SMPTE_Dissolve" : "Custom_Transition";
  return transition;
}

Json XmemlReader::FileReference(const XmlElement& inFile, const Context& inContext, double& outMediaStart,
                                double& outRate) {
  const Context local = Pushed(inContext, &inFile);
  outRate = NeedRate(local);
  const XmlElement* path = inFile.Child("pathurl");
  const XmlElement* source = inFile.Child("mediaSource");
  Json available = nullptr;
  double start = 0;
  const XmlElement* timecode = inFile.Child("timecode");
  if (timecode != nullptr) {
    double timecodeRate;
    const Json time = TimeOfTimecode(*timecode, local, timecodeRate);
    start = Rescaled(time["value"].get<double>(), timecodeRate, outRate);
  }
  if (inFile.Child("duration") != nullptr) {
    const double duration = Number(inFile, "duration");
    if (duration < 0) Fail(*inFile.Child("duration"), "a negative time");
    available = TimeRange(start, duration, outRate);
  } else if (timecode != nullptr) {
    available = TimeRange(start, 0, outRate);
  }
  outMediaStart = start;
  Json reference = Json::object();
  reference["OTIO_SCHEMA"] =
      path != nullptr ? "ExternalReference.1" : source != nullptr ? "GeneratorReference.1" : "MissingReference.1";
  reference["metadata"] = Metadata(Dict(inFile, {"duration", "name", "pathurl", "mediaSource"}));
  reference["name"] = NameOf(&inFile);
  reference["available_range"] = std::move(available);
  if (path != nullptr) {
    reference["target_url"] = path->text;
  } else if (source != nullptr) {
    reference["generator_kind"] = source->text;
    reference["parameters"] = Json::object();
  }
  return reference;
}

Json XmemlReader::Effect(const XmlElement& inFilter) {
  const XmlElement* effect = inFilter.Child("effect");
  if (effect == nullptr) Fail(inFilter, "no <effect> in it");
  Json result = Json::object();
  // Time remapping at one constant speed, forward or reversed, is a
  // LinearTimeWarp of speed / 100 (the parameter is a percentage).
  const XmlElement* id = effect->Child("effectid");
  bool linear = id != nullptr && Trimmed(id->text) == "timeremap";
  double speed = 100;
  bool reverse = false;
  bool sawSpeed = false;
  for (const XmlElement& parameter : effect->children) {
    if (parameter.name != "parameter" || !linear) continue;
    const XmlElement* pid = parameter.Child("parameterid");
    const std::string which = pid != nullptr ? std::string(Trimmed(pid->text)) : "";
    const XmlElement* value = parameter.Child("value");
    if (which == "speed") {
      sawSpeed = true;
      linear = value != nullptr && parameter.Child("keyframe") == nullptr && ParseNumber(value->text, speed);
    } else if (which == "variablespeed") {
      linear = value == nullptr || Trimmed(value->text) == "0" || !BoolText(*value);
    } else if (which == "reverse") {
      reverse = value != nullptr && BoolText(*value);
    }
  }
  linear = linear && sawSpeed;
  result["OTIO_SCHEMA"] = linear ? "LinearTimeWarp.1" : "Effect.1";
  result["metadata"] = Metadata(Dict(*effect, {"name"}));
  result["name"] = NameOf(effect);
  result["effect_name"] = linear ? "LinearTimeWarp" : "";
  if (linear) result["time_scalar"] = (reverse ? -speed : speed) / 100.0;
  return result;
}

Json XmemlReader::Markers(const XmlElement& inElement, const Context& inContext) {
  Json markers = Json::array();
  bool any = false;
  for (const XmlElement& child : inElement.children) any = any || child.name == "marker";
  if (!any) return markers;
  const double rate = NeedRate(Pushed(inContext, &inElement));
  for (const XmlElement& marker : inElement.children) {
    if (marker.name != "marker") continue;
    const double in = Number(marker, "in");
    const double out = Number(marker, "out");
    if (in < 0) Fail(*marker.Child("in"), "a negative time");
    if (out > 0 && out < in) Fail(marker, "its <out> is before its <in>");
    const XmlElement* comment = marker.Child("comment");
    Json entry = Json::object();
    entry["OTIO_SCHEMA"] = "Marker.2";
    entry["metadata"] = Metadata(Dict(marker, {"in", "out", "name", "comment"}));
    entry["name"] = NameOf(&marker);
    entry["color"] = ColorName(marker.Child("color"));
    entry["marked_range"] = TimeRange(in, out > 0 ? out - in : 0, rate);
    entry["comment"] = comment != nullptr ? comment->text : "";
    markers.push_back(std::move(entry));
  }
  return markers;
}

}  // namespace fcp7xml

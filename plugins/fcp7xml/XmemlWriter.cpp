#include "XmemlWriter.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ConversionError.h"

namespace fcp7xml {

namespace {

using Json = nlohmann::ordered_json;

// Deeper JSON than any timeline needs is refused before it is parsed: the
// writer recurses once per level of metadata.
constexpr int kMaxDepth = 512;

[[noreturn]] void Fail(const std::string& inPath, const std::string& inWhat) {
  throw ConversionError(inPath + ": " + inWhat);
}

void CheckDepth(std::string_view inText) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < inText.size(); ++i) {
    const char c = inText[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) Fail("$", "not a timeline: JSON nested deeper than 512 levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// An element to be written: a leaf's text (none: an empty element) or
// children, never both.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<std::string> text;
  std::vector<Node> children;

  Node& Add(std::string inName, std::optional<std::string> inText = std::nullopt) {
    children.push_back(Node{std::move(inName), {}, std::move(inText), {}});
    return children.back();
  }
  Node* Find(std::string_view inName) {
    for (Node& child : children) {
      if (child.name == inName) return &child;
    }
    return nullptr;
  }
};

bool IsName(std::string_view inName) {
  if (inName.empty()) return false;
  for (size_t i = 0; i < inName.size(); ++i) {
    const auto c = static_cast<unsigned char>(inName[i]);
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    if (!start && (i == 0 || !((c >= '0' && c <= '9') || c == '-' || c == '.'))) return false;
  }
  return true;
}

// Text that XML can hold: no NUL or other control character but tab, LF
// and CR (JSON from nlohmann is already valid UTF-8).
std::string Checked(const std::string& inText, const std::string& inPath) {
  for (char c : inText) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') {
      Fail(inPath, "a control character (U+" + std::to_string(u) + ") that XML cannot hold");
    }
  }
  return inText;
}

std::string Number(double inValue) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, inValue);
  return std::string(buffer, result.ptr);
}

std::string ScalarText(const Json& inValue, const std::string& inPath) {
  if (inValue.is_string()) return Checked(inValue.get<std::string>(), inPath);
  if (inValue.is_boolean()) return inValue.get<bool>() ? "TRUE" : "FALSE";
  if (inValue.is_number_integer()) return inValue.dump();
  if (inValue.is_number()) return Number(inValue.get<double>());
  Fail(inPath, "not a text, number or boolean");
}

void AppendValue(Node& ioParent, const std::string& inKey, const Json& inValue, const std::string& inPath);

// Fills an element from a metadata value as an open keeps it: "@name"
// keys are attributes, "#text" a leaf's text, other keys children.
void FillNode(Node& ioNode, const Json& inValue, const std::string& inPath) {
  if (inValue.is_object()) {
    for (const auto& [key, value] : inValue.items()) {
      const std::string path = inPath + "." + key;
      if (!key.empty() && key[0] == '@') {
        if (!IsName(key.substr(1))) Fail(path, "not an XML attribute name");
        ioNode.attributes.emplace_back(key.substr(1), ScalarText(value, path));
      } else if (key == "#text") {
        ioNode.text = ScalarText(value, path);
      } else {
        AppendValue(ioNode, key, value, path);
      }
    }
  } else if (!inValue.is_null()) {
    ioNode.text = ScalarText(inValue, inPath);
  }
}

void AppendValue(Node& ioParent, const std::string& inKey, const Json& inValue, const std::string& inPath) {
  if (!IsName(inKey)) Fail(inPath, "not an XML element name");
  if (inValue.is_array()) {
    for (size_t i = 0; i < inValue.size(); ++i) {
      AppendValue(ioParent, inKey, inValue[i], inPath + "[" + std::to_string(i) + "]");
    }
    return;
  }
  FillNode(ioParent.Add(inKey), inValue, inPath);
}

void Serialize(const Node& inNode, int inDepth, std::string& ioOut) {
  auto escaped = [&ioOut](const std::string& inText, bool inAttribute) {
    for (char c : inText) {
      switch (c) {
        case '&': ioOut += "&amp;"; break;
        case '<': ioOut += "&lt;"; break;
        case '>': ioOut += "&gt;"; break;
        case '"': ioOut += inAttribute ? "&quot;" : "\""; break;
        case '\t': ioOut += inAttribute ? "&#9;" : "\t"; break;
        case '\n': ioOut += inAttribute ? "&#10;" : "\n"; break;
        case '\r': ioOut += "&#13;"; break;
        default: ioOut.push_back(c);
      }
    }
  };
  ioOut.append(static_cast<size_t>(inDepth), '\t');
  ioOut += '<';
  ioOut += inNode.name;
  for (const auto& [key, value] : inNode.attributes) {
    ioOut += ' ';
    ioOut += key;
    ioOut += "=\"";
    escaped(value, true);
    ioOut += '"';
  }
  if (inNode.children.empty()) {
    if (!inNode.text.has_value()) {
      ioOut += "/>\n";
      return;
    }
    ioOut += '>';
    escaped(*inNode.text, false);
    ioOut += "</" + inNode.name + ">\n";
    return;
  }
  ioOut += ">\n";
  for (const Node& child : inNode.children) Serialize(child, inDepth + 1, ioOut);
  ioOut.append(static_cast<size_t>(inDepth), '\t');
  ioOut += "</" + inNode.name + ">\n";
}

std::string Schema(const Json& inValue) {
  if (!inValue.is_object()) return "";
  auto it = inValue.find("OTIO_SCHEMA");
  return it != inValue.end() && it->is_string() ? it->get<std::string>() : "";
}

const Json* Member(const Json& inObject, const char* inKey) {
  if (!inObject.is_object()) return nullptr;
  auto it = inObject.find(inKey);
  return it == inObject.end() || it->is_null() ? nullptr : &*it;
}

const Json& Required(const Json& inObject, const char* inKey, const std::string& inPath) {
  const Json* value = Member(inObject, inKey);
  if (value == nullptr) Fail(inPath + "." + inKey, "missing");
  return *value;
}

std::string StringOf(const Json& inObject, const char* inKey, const std::string& inPath) {
  const Json* value = Member(inObject, inKey);
  if (value == nullptr) return "";
  if (!value->is_string()) Fail(inPath + "." + inKey, "not a string");
  return Checked(value->get<std::string>(), inPath + "." + inKey);
}

bool Enabled(const Json& inObject, const std::string& inPath) {
  const Json* value = Member(inObject, "enabled");
  if (value == nullptr) return true;
  if (!value->is_boolean()) Fail(inPath + ".enabled", "not a boolean");
  return value->get<bool>();
}

// metadata.fcp_xml, or an empty object.
const Json& FcpMetadata(const Json& inObject, const std::string& inPath) {
  static const Json kEmpty = Json::object();
  const Json* metadata = Member(inObject, "metadata");
  if (metadata == nullptr) return kEmpty;
  const Json* fcp = Member(*metadata, "fcp_xml");
  if (fcp == nullptr) return kEmpty;
  if (!fcp->is_object()) Fail(inPath + ".metadata.fcp_xml", "not an object");
  return *fcp;
}

void Attributes(Node& ioNode, const Json& inMetadata, const std::string& inPath) {
  for (const auto& [key, value] : inMetadata.items()) {
    if (key.empty() || key[0] != '@') continue;
    const std::string path = inPath + ".metadata.fcp_xml." + key;
    if (!IsName(key.substr(1))) Fail(path, "not an XML attribute name");
    ioNode.attributes.emplace_back(key.substr(1), ScalarText(value, path));
  }
}

// A rate xmeml can hold: a whole number of frames per second, or one
// times 1000/1001 (NTSC); the rate OpenTimelineIO writes as 29.97 is taken
// as the exact 30000/1001.
struct Rate {
  double value = 0;
  int64_t timebase = 0;
  bool ntsc = false;
};

Rate RateOf(double inRate, const std::string& inPath) {
  if (!(inRate > 0) || inRate > 1000) Fail(inPath, "not a frame rate");
  const double whole = std::round(inRate);
  if (std::fabs(inRate - whole) < 1e-9 * whole) return Rate{whole, static_cast<int64_t>(whole), false};
  const double timebase = std::ceil(inRate);
  const double ntsc = timebase * 1000.0 / 1001;
  if (std::fabs(inRate - ntsc) < 0.005) return Rate{ntsc, static_cast<int64_t>(timebase), true};
  Fail(inPath, "a rate of " + Number(inRate) +
                   " frames per second, which FCP XML cannot hold (a whole number, or one times 1000/1001)");
}

struct Time {
  double value = 0;
  Rate rate;
};

Time TimeOf(const Json& inTime, const std::string& inPath) {
  if (Schema(inTime) != "RationalTime.1") Fail(inPath, "not a RationalTime.1");
  const Json* value = Member(inTime, "value");
  const Json* rate = Member(inTime, "rate");
  if (value == nullptr || !value->is_number() || !std::isfinite(value->get<double>())) {
    Fail(inPath + ".value", "not a number");
  }
  if (rate == nullptr || !rate->is_number()) Fail(inPath + ".rate", "not a number");
  return Time{value->get<double>(), RateOf(rate->get<double>(), inPath + ".rate")};
}

// A time as whole frames at inRate; refused when it falls between frames.
int64_t Frames(const Time& inTime, const Rate& inRate, const std::string& inPath) {
  const double frames =
      inTime.rate.value == inRate.value ? inTime.value : inTime.value * inRate.value / inTime.rate.value;
  const double whole = std::round(frames);
  if (std::fabs(frames - whole) > 1e-6 * std::max(1.0, std::fabs(frames)) || std::fabs(whole) > 1e12) {
    Fail(inPath, "not a whole frame at " + Number(inRate.value) + " frames per second");
  }
  return static_cast<int64_t>(whole);
}

int64_t FramesAt(const Json& inTime, const Rate& inRate, const std::string& inPath) {
  return Frames(TimeOf(inTime, inPath), inRate, inPath);
}

// HH:MM:SS:FF of a frame count; drop-frame numbering (HH:MM:SS;FF) at
// 29.97 and 59.94 when asked.
std::string TimecodeText(int64_t inFrames, const Rate& inRate, bool inDrop) {
  const int64_t fps = inRate.timebase;
  int64_t frames = inFrames < 0 ? 0 : inFrames;
  const bool drop = inDrop && inRate.ntsc && (fps == 30 || fps == 60);
  if (drop) {
    const int64_t dropped = fps / 15;
    const int64_t perMinute = fps * 60 - dropped;
    const int64_t perTen = perMinute * 10 + dropped;
    const int64_t tens = frames / perTen;
    int64_t rest = frames % perTen;
    frames += dropped * 9 * tens;
    if (rest > dropped) frames += dropped * ((rest - dropped) / perMinute);
  }
  const int64_t ff = frames % fps;
  const int64_t seconds = frames / fps;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60), drop ? ';' : ':',
                static_cast<long long>(ff));
  return text;
}

// <rate>, in the order of the children the open kept when there was one.
void AddRate(Node& ioParent, const Rate& inRate, const Json* inHint) {
  Node& rate = ioParent.Add("rate");
  bool wroteTimebase = false;
  bool wroteNtsc = false;
  auto timebase = [&] { rate.Add("timebase", std::to_string(inRate.timebase)), wroteTimebase = true; };
  auto ntsc = [&] { rate.Add("ntsc", inRate.ntsc ? "TRUE" : "FALSE"), wroteNtsc = true; };
  if (inHint != nullptr && inHint->is_object()) {
    for (const auto& [key, value] : inHint->items()) {
      if (key == "timebase" && !wroteTimebase) timebase();
      if (key == "ntsc" && !wroteNtsc) ntsc();
    }
  }
  if (!wroteTimebase) timebase();
  // A kept <rate> without <ntsc> stays without it while it is not needed.
  const bool keptWithoutNtsc = inHint != nullptr && inHint->is_object() && !inHint->contains("ntsc");
  if (!wroteNtsc && !(keptWithoutNtsc && !inRate.ntsc)) ntsc();
}

// The rate a kept <rate> names, if it names one.
std::optional<Rate> HintRate(const Json* inHint) {
  if (inHint == nullptr || !inHint->is_object()) return std::nullopt;
  const Json* timebase = Member(*inHint, "timebase");
  if (timebase == nullptr || !timebase->is_string()) return std::nullopt;
  double value;
  const std::string text = timebase->get<std::string>();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 1000) return std::nullopt;
  const Json* ntsc = Member(*inHint, "ntsc");
  const bool isNtsc = ntsc != nullptr && ntsc->is_string() &&
                      (ntsc->get<std::string>() == "TRUE" || ntsc->get<std::string>() == "true");
  const double rate = isNtsc ? value * 1000.0 / 1001 : value;
  if (std::round(value) != value) return std::nullopt;
  return Rate{rate, static_cast<int64_t>(value), isNtsc};
}

// <timecode> of a time: the open's kept children in their order, the rate,
// string and frame made from the time.
void AddTimecode(Node& ioParent, const Time& inTime, const Json* inHint, const std::string& inPath) {
  const Json* hintRate = inHint != nullptr ? Member(*inHint, "rate") : nullptr;
  const Rate rate = HintRate(hintRate).value_or(inTime.rate);
  const int64_t frame = Frames(inTime, rate, inPath);
  if (frame < 0) Fail(inPath, "a time before 0");
  Node& timecode = ioParent.Add("timecode");
  std::string display = "NDF";
  if (inHint != nullptr) {
    if (const Json* format = Member(*inHint, "displayformat"); format != nullptr && format->is_string()) {
      display = format->get<std::string>();
    }
  }
  auto timing = [&] {
    AddRate(timecode, rate, hintRate);
    timecode.Add("string", TimecodeText(frame, rate, display == "DF"));
    timecode.Add("frame", std::to_string(frame));
  };
  if (inHint == nullptr || !inHint->is_object()) {
    timing();
    timecode.Add("displayformat", display);
    return;
  }
  bool wroteTiming = false;
  for (const auto& [key, value] : inHint->items()) {
    const std::string path = inPath + ".metadata.fcp_xml.timecode." + key;
    if (!key.empty() && key[0] == '@') {
      if (IsName(key.substr(1))) timecode.attributes.emplace_back(key.substr(1), ScalarText(value, path));
    } else if (key == "rate") {
      timing();
      wroteTiming = true;
    } else {
      AppendValue(timecode, key, value, path);
    }
  }
  if (!wroteTiming) timing();
}

bool In(std::string_view inKey, std::initializer_list<std::string_view> inKeys) {
  for (std::string_view key : inKeys) {
    if (key == inKey) return true;
  }
  return false;
}

class Writer {
 public:
  std::string Write(std::string_view inJson);

 private:
  struct FileEntry {
    std::string id;
    bool written = false;
  };

  void CollectFiles(const Json& inComposition, const std::string& inPath);
  std::string FileKey(const Json& inReference, const std::string& inPath);
  Node Sequence(const Json& inTimeline, const std::string& inPath);
  void Media(Node& ioSequence, const Json& inStack, const Rate& inRate, const Json* inMediaHint,
             const std::string& inPath, int64_t& outDuration);
  Node Track(const Json& inTrack, const Rate& inRate, const std::string& inPath, int64_t& outEnd);
  Node Item(const Json& inItem, const std::string& inPath, int64_t inStart, int64_t inEnd, const Json* inBefore,
            const Json* inAfter);
  Node Transition(const Json& inTransition, const std::string& inPath, int64_t inCut, const Rate& inRate,
                  bool inAudio, int64_t& outEnd);
  Node File(const Json& inReference, const std::string& inPath, const Rate& inClipRate);
  void Filters(Node& ioItem, const Json& inItem, const std::string& inPath);
  void Markers(Node& ioParent, const Json& inObject, const Rate& inRate, const std::string& inPath);

  std::vector<std::string> mKeyOrder;
  std::map<std::string, std::pair<int, std::string>> mKeyUses;  // key: count, first id kept
  std::map<std::string, FileEntry> mFiles;
};

std::string Writer::FileKey(const Json& inReference, const std::string& inPath) {
  const std::string schema = Schema(inReference);
  std::string key = schema + '\x1f' + StringOf(inReference, "name", inPath) + '\x1f';
  if (schema == "ExternalReference.1") key += StringOf(inReference, "target_url", inPath);
  if (schema == "GeneratorReference.1") key += StringOf(inReference, "generator_kind", inPath);
  key += '\x1f';
  if (const Json* range = Member(inReference, "available_range"); range != nullptr) {
    const Json& start = Required(*range, "start_time", inPath + ".available_range");
    const Time time = TimeOf(start, inPath + ".available_range.start_time");
    key += Number(time.value) + "@" + Number(time.rate.value);
  }
  return key;
}

// Every clip's file in the order they are written: which are shared, and
// the ids they keep or get.
void Writer::CollectFiles(const Json& inComposition, const std::string& inPath) {
  const Json* children = Member(inComposition, "children");
  if (children == nullptr || !children->is_array()) return;
  for (size_t i = 0; i < children->size(); ++i) {
    const Json& child = (*children)[i];
    const std::string path = inPath + ".children[" + std::to_string(i) + "]";
    const std::string schema = Schema(child);
    if (schema == "Track.1" || schema == "Stack.1") {
      CollectFiles(child, path);
      continue;
    }
    if (schema != "Clip.1") continue;
    const Json* reference = Member(child, "media_reference");
    if (reference == nullptr) continue;
    const std::string refSchema = Schema(*reference);
    const Json& metadata = FcpMetadata(*reference, path + ".media_reference");
    if (refSchema == "GeneratorReference.1" && metadata.contains("effecttype")) continue;
    if (refSchema == "MissingReference.1" && metadata.empty() && Member(*reference, "available_range") == nullptr &&
        StringOf(*reference, "name", path).empty()) {
      continue;
    }
    const std::string key = FileKey(*reference, path + ".media_reference");
    auto [it, added] = mKeyUses.emplace(key, std::make_pair(0, std::string()));
    if (added) {
      mKeyOrder.push_back(key);
      if (const Json* id = Member(metadata, "@id"); id != nullptr && id->is_string()) {
        it->second.second = id->get<std::string>();
      }
    }
    ++it->second.first;
  }
}

std::string Writer::Write(std::string_view inJson) {
  CheckDepth(inJson);
  Json root;
  try {
    root = Json::parse(inJson.begin(), inJson.end());
  } catch (const Json::exception& e) {
    Fail("$", std::string("not a timeline: the project is not JSON (") + e.what() + ")");
  }
  std::vector<std::pair<const Json*, std::string>> timelines;
  const std::string schema = Schema(root);
  if (schema == "Timeline.1") {
    timelines.emplace_back(&root, "$");
  } else if (schema == "SerializableCollection.1") {
    const Json* children = Member(root, "children");
    if (children == nullptr || !children->is_array()) Fail("$.children", "not an array");
    for (size_t i = 0; i < children->size(); ++i) {
      const std::string path = "$.children[" + std::to_string(i) + "]";
      if (Schema((*children)[i]) != "Timeline.1") Fail(path, "not a Timeline.1: a collection here holds timelines");
      timelines.emplace_back(&(*children)[i], path);
    }
    if (timelines.empty()) Fail("$.children", "no timeline to write");
  } else {
    Fail("$", "not a Timeline.1 or a SerializableCollection.1 of them");
  }

  for (const auto& [timeline, path] : timelines) {
    CollectFiles(Required(*timeline, "tracks", path), path + ".tracks");
  }
  // Ids: a file keeps the one it was read with when no other file took it
  // first; a shared file without one, or whose id another file holds, gets
  // the lowest free "file-N".
  std::set<std::string> taken;
  for (const std::string& key : mKeyOrder) {
    const std::string& id = mKeyUses[key].second;
    if (!id.empty() && taken.insert(id).second) mFiles[key].id = id;
  }
  int next = 1;
  for (const std::string& key : mKeyOrder) {
    const auto& [count, id] = mKeyUses[key];
    if (!mFiles[key].id.empty() || (id.empty() && count < 2)) continue;
    std::string minted;
    do {
      minted = "file-" + std::to_string(next++);
    } while (!taken.insert(minted).second);
    mFiles[key].id = minted;
  }

  Node xmeml{"xmeml", {{"version", "5"}}, std::nullopt, {}};
  for (const auto& [timeline, path] : timelines) xmeml.children.push_back(Sequence(*timeline, path));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n";
  Serialize(xmeml, 0, out);
  return out;
}

Node Writer::Sequence(const Json& inTimeline, const std::string& inPath) {
  const Json& metadata = FcpMetadata(inTimeline, inPath);
  const Json& stack = Required(inTimeline, "tracks", inPath);
  if (Schema(stack) != "Stack.1") Fail(inPath + ".tracks", "not a Stack.1");
  const Json* globalStart = Member(inTimeline, "global_start_time");
  std::optional<Time> start;
  if (globalStart != nullptr) start = TimeOf(*globalStart, inPath + ".global_start_time");
  // The sequence's rate: its start's, else the one it was read with, else
  // its first clip's, else 24.
  Rate rate{24, 24, false};
  if (start.has_value()) {
    rate = start->rate;
  } else if (auto hint = HintRate(Member(metadata, "rate")); hint.has_value()) {
    rate = *hint;
  } else if (const Json* tracks = Member(stack, "children"); tracks != nullptr && tracks->is_array()) {
    bool found = false;
    for (const Json& track : *tracks) {
      const Json* items = Member(track, "children");
      if (items == nullptr || !items->is_array()) continue;
      for (const Json& item : *items) {
        const Json* range = Member(item, "source_range");
        if (range == nullptr || found) continue;
        rate = TimeOf(Required(*range, "duration", inPath), inPath).rate;
        found = true;
      }
    }
  }

  Node sequence{"sequence", {}, std::nullopt, {}};
  Attributes(sequence, metadata, inPath);
  sequence.Add("name", StringOf(inTimeline, "name", inPath));
  const size_t durationAt = sequence.children.size();
  sequence.Add("duration");
  const bool keptRate = metadata.contains("rate");
  const bool keptTimecode = metadata.contains("timecode");
  if (!keptRate) AddRate(sequence, rate, nullptr);
  if (!keptTimecode && start.has_value()) AddTimecode(sequence, *start, nullptr, inPath + ".global_start_time");
  for (const auto& [key, value] : metadata.items()) {
    if (key.empty() || key[0] == '@' || In(key, {"name", "duration", "media", "marker"})) continue;
    if (key == "rate") {
      AddRate(sequence, rate, &value);
    } else if (key == "timecode") {
      if (start.has_value()) AddTimecode(sequence, *start, &value, inPath + ".global_start_time");
    } else {
      AppendValue(sequence, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  int64_t duration = 0;
  Media(sequence, stack, rate, Member(metadata, "media"), inPath + ".tracks", duration);
  sequence.children[durationAt].text = std::to_string(duration);
  Markers(sequence, stack, rate, inPath + ".tracks");
  return sequence;
}

void Writer::Media(Node& ioSequence, const Json& inStack, const Rate& inRate, const Json* inMediaHint,
                   const std::string& inPath, int64_t& outDuration) {
  if (Member(inStack, "source_range") != nullptr) Fail(inPath + ".source_range", "a trimmed stack");
  if (const Json* effects = Member(inStack, "effects"); effects != nullptr && !effects->empty()) {
    Fail(inPath + ".effects", "effects on a stack");
  }
  Node& media = ioSequence.Add("media");
  media.Add("video");
  media.Add("audio");
  Node& video = media.children[0];
  Node& audio = media.children[1];
  if (inMediaHint != nullptr && inMediaHint->is_object()) {
    if (const Json* hint = Member(*inMediaHint, "video"); hint != nullptr) FillNode(video, *hint, inPath);
    if (const Json* hint = Member(*inMediaHint, "audio"); hint != nullptr) FillNode(audio, *hint, inPath);
  }
  const Json* tracks = Member(inStack, "children");
  if (tracks == nullptr) return;
  if (!tracks->is_array()) Fail(inPath + ".children", "not an array");
  for (size_t i = 0; i < tracks->size(); ++i) {
    const std::string path = inPath + ".children[" + std::to_string(i) + "]";
    const Json& track = (*tracks)[i];
    if (Schema(track) != "Track.1") Fail(path, "not a Track.1: a stack here holds tracks");
    const std::string kind = StringOf(track, "kind", path);
    if (kind != "Video" && kind != "Audio") Fail(path + ".kind", "neither Video nor Audio");
    int64_t end = 0;
    Node node = Track(track, inRate, path, end);
    (kind == "Audio" ? audio : video).children.push_back(std::move(node));
    outDuration = std::max(outDuration, end);
  }
}

Node Writer::Track(const Json& inTrack, const Rate& inRate, const std::string& inPath, int64_t& outEnd) {
  if (Member(inTrack, "source_range") != nullptr) Fail(inPath + ".source_range", "a trimmed track");
  if (const Json* effects = Member(inTrack, "effects"); effects != nullptr && !effects->empty()) {
    Fail(inPath + ".effects", "effects on a track");
  }
  if (const Json* markers = Member(inTrack, "markers"); markers != nullptr && !markers->empty()) {
    Fail(inPath + ".markers", "markers on a track");
  }
  const bool audio = StringOf(inTrack, "kind", inPath) == "Audio";
  const Json& metadata = FcpMetadata(inTrack, inPath);
  const std::string name = StringOf(inTrack, "name", inPath);
  const bool enabled = Enabled(inTrack, inPath);
  Node track{"track", {}, std::nullopt, {}};
  Attributes(track, metadata, inPath);
  bool namedByAttribute = false;
  for (auto& [key, value] : track.attributes) {
    if (key == "MZ.TrackName") value = name, namedByAttribute = true;
  }
  if (!metadata.contains("name") && !namedByAttribute && !name.empty()) track.Add("name", name);
  for (const auto& [key, value] : metadata.items()) {
    if (key.empty() || key[0] == '@') continue;
    if (key == "name") {
      track.Add("name", name);
    } else if (key == "enabled") {
      track.Add("enabled", enabled ? "TRUE" : "FALSE");
    } else {
      AppendValue(track, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  if (!metadata.contains("enabled") && !enabled) track.Add("enabled", "FALSE");

  const Json* items = Member(inTrack, "children");
  if (items == nullptr) return track;
  if (!items->is_array()) Fail(inPath + ".children", "not an array");
  int64_t cursor = 0;
  outEnd = 0;
  for (size_t i = 0; i < items->size(); ++i) {
    const Json& item = (*items)[i];
    const std::string path = inPath + ".children[" + std::to_string(i) + "]";
    const std::string schema = Schema(item);
    if (schema == "Transition.1") {
      int64_t end = 0;
      track.children.push_back(Transition(item, path, cursor, inRate, audio, end));
      outEnd = std::max(outEnd, end);
      continue;
    }
    if (schema != "Gap.1" && schema != "Clip.1" && schema != "Stack.1") {
      Fail(path, "an item of schema \"" + schema + "\", which FCP XML cannot hold");
    }
    const Json& range = Required(item, "source_range", path);
    const int64_t duration = FramesAt(Required(range, "duration", path + ".source_range"), inRate,
                                      path + ".source_range.duration");
    if (duration < 0) Fail(path + ".source_range.duration", "a negative duration");
    if (schema == "Gap.1") {
      cursor += duration;
      outEnd = std::max(outEnd, cursor);
      continue;
    }
    const Json* before = i > 0 && Schema((*items)[i - 1]) == "Transition.1" ? &(*items)[i - 1] : nullptr;
    const Json* after = i + 1 < items->size() && Schema((*items)[i + 1]) == "Transition.1" ? &(*items)[i + 1] : nullptr;
    track.children.push_back(Item(item, path, cursor, cursor + duration, before, after));
    cursor += duration;
    outEnd = std::max(outEnd, cursor);
  }
  return track;
}

Node Writer::Transition(const Json& inTransition, const std::string& inPath, int64_t inCut, const Rate& inRate,
                        bool inAudio, int64_t& outEnd) {
  const Json& metadata = FcpMetadata(inTransition, inPath);
  const int64_t in = FramesAt(Required(inTransition, "in_offset", inPath), inRate, inPath + ".in_offset");
  const int64_t out = FramesAt(Required(inTransition, "out_offset", inPath), inRate, inPath + ".out_offset");
  if (in < 0 || out < 0) Fail(inPath, "a negative transition offset");
  const int64_t start = inCut - in;
  const int64_t end = inCut + out;
  if (start < 0) Fail(inPath + ".in_offset", "the transition starts before the track does");
  outEnd = end;
  // The alignment that puts the cut where it is, preferring the one it
  // was read with.
  auto fits = [&](const std::string& inAlignment) {
    if (inAlignment == "start" || inAlignment == "start-black") return in == 0;
    if (inAlignment == "end" || inAlignment == "end-black") return out == 0;
    return (start + end) / 2 == inCut;
  };
  std::string alignment;
  if (const Json* kept = Member(metadata, "alignment"); kept != nullptr && kept->is_string() &&
                                                         fits(kept->get<std::string>())) {
    alignment = kept->get<std::string>();
  } else if (fits("center")) {
    alignment = "center";
  } else if (in == 0) {
    alignment = "start";
  } else if (out == 0) {
    alignment = "end";
  } else {
    Fail(inPath, "a transition whose cut is neither at its start, its centre nor its end");
  }
  const std::string name = StringOf(inTransition, "name", inPath);
  const std::string type = StringOf(inTransition, "transition_type", inPath);
  const Json* effect = Member(metadata, "effect");
  if (type != "SMPTE_Dissolve" && (effect == nullptr || !effect->is_object())) {
    Fail(inPath + ".transition_type", "the transition \"" + type + "\", which FCP XML cannot name");
  }

  Node node{"transitionitem", {}, std::nullopt, {}};
  Attributes(node, metadata, inPath);
  AddRate(node, inRate, nullptr);
  node.Add("start", std::to_string(start));
  node.Add("end", std::to_string(end));
  auto addEffect = [&] {
    Node& e = node.Add("effect");
    if (effect != nullptr && effect->is_object()) {
      if (!effect->contains("name")) e.Add("name", name);
      for (const auto& [key, value] : effect->items()) {
        if (key == "name") {
          e.Add("name", name);
        } else if (!key.empty() && key[0] == '@') {
          e.attributes.emplace_back(key.substr(1), ScalarText(value, inPath + ".metadata.fcp_xml.effect." + key));
        } else {
          AppendValue(e, key, value, inPath + ".metadata.fcp_xml.effect." + key);
        }
      }
    } else {
      e.Add("name", name);
      e.Add("effectid", inAudio ? "KGAudioTransCrossFade3dB" : "Cross Dissolve");
      e.Add("effectcategory", "Dissolve");
      e.Add("effecttype", "transition");
      e.Add("mediatype", inAudio ? "audio" : "video");
    }
  };
  if (!metadata.contains("alignment")) node.Add("alignment", alignment);
  for (const auto& [key, value] : metadata.items()) {
    if (key.empty() || key[0] == '@') continue;
    if (key == "alignment") {
      node.Add("alignment", alignment);
    } else if (key == "effect") {
      addEffect();
    } else {
      AppendValue(node, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  if (effect == nullptr) addEffect();
  return node;
}

Node Writer::Item(const Json& inItem, const std::string& inPath, int64_t inStart, int64_t inEnd, const Json* inBefore,
                  const Json* inAfter) {
  const bool stack = Schema(inItem) == "Stack.1";
  const Json& metadata = FcpMetadata(inItem, inPath);
  const Json& range = Required(inItem, "source_range", inPath);
  const Time sourceStart = TimeOf(Required(range, "start_time", inPath + ".source_range"),
                                  inPath + ".source_range.start_time");
  const Rate rate = sourceStart.rate;
  const int64_t first = Frames(sourceStart, rate, inPath + ".source_range.start_time");
  const int64_t length =
      FramesAt(Required(range, "duration", inPath + ".source_range"), rate, inPath + ".source_range.duration");

  static const Json kMissing = Json::object();
  const Json* reference = stack ? nullptr : Member(inItem, "media_reference");
  const std::string refSchema = reference != nullptr ? Schema(*reference) : "MissingReference.1";
  const std::string refPath = inPath + ".media_reference";
  const Json& refMetadata = reference != nullptr ? FcpMetadata(*reference, refPath) : kMissing;
  const bool generatorItem = refSchema == "GeneratorReference.1" && refMetadata.contains("effecttype");
  if (!stack && refSchema != "MissingReference.1" && refSchema != "ExternalReference.1" &&
      refSchema != "GeneratorReference.1") {
    Fail(refPath, "a media reference of schema \"" + refSchema + "\", which FCP XML cannot hold");
  }

  // The clip's in point counts from the media's start; next to a
  // transition it reaches into the transition's length.
  int64_t mediaStart = 0;
  std::optional<int64_t> mediaDuration;
  if (reference != nullptr) {
    if (const Json* available = Member(*reference, "available_range"); available != nullptr) {
      mediaStart = FramesAt(Required(*available, "start_time", refPath + ".available_range"), rate,
                            refPath + ".available_range.start_time");
      mediaDuration = FramesAt(Required(*available, "duration", refPath + ".available_range"), rate,
                               refPath + ".available_range.duration");
    }
  }
  const int64_t before =
      inBefore != nullptr ? FramesAt(Required(*inBefore, "in_offset", inPath), rate, inPath + ".source_range") : 0;
  const int64_t after =
      inAfter != nullptr ? FramesAt(Required(*inAfter, "out_offset", inPath), rate, inPath + ".source_range") : 0;
  const int64_t in = first - mediaStart - before;
  const int64_t out = first + length - mediaStart + after;
  if (in < 0) Fail(inPath + ".source_range.start_time", "a source time before the start of its media");

  const bool enabled = Enabled(inItem, inPath);
  const std::string name = StringOf(inItem, "name", inPath);
  Node item{generatorItem ? "generatoritem" : "clipitem", {}, std::nullopt, {}};
  Attributes(item, metadata, inPath);
  item.Add("name", name);
  item.Add("duration", std::to_string(mediaDuration.value_or(length)));
  AddRate(item, rate, nullptr);
  item.Add("start", inBefore != nullptr ? "-1" : std::to_string(inStart));
  item.Add("end", inAfter != nullptr ? "-1" : std::to_string(inEnd));
  item.Add("in", std::to_string(in));
  item.Add("out", std::to_string(out));
  for (const auto& [key, value] : metadata.items()) {
    if (key.empty() || key[0] == '@' ||
        In(key, {"name", "start", "end", "in", "out", "duration", "file", "marker", "effect", "rate", "sequence",
                 "filter"})) {
      continue;
    }
    if (key == "enabled") {
      item.Add("enabled", enabled ? "TRUE" : "FALSE");
    } else {
      AppendValue(item, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  if (!metadata.contains("enabled") && !enabled) item.Add("enabled", "FALSE");

  if (stack) {
    Node& sequence = item.Add("sequence");
    sequence.Add("name", name);
    const size_t durationAt = sequence.children.size();
    sequence.Add("duration");
    AddRate(sequence, rate, nullptr);
    int64_t duration = 0;
    Json bare = inItem;
    bare.erase("source_range");
    bare["effects"] = Json::array();
    Media(sequence, bare, rate, nullptr, inPath, duration);
    sequence.children[durationAt].text = std::to_string(duration);
  } else if (generatorItem) {
    Node& effect = item.Add("effect");
    effect.Add("name", StringOf(*reference, "name", refPath));
    effect.Add("effectid", StringOf(*reference, "generator_kind", refPath));
    FillNode(effect, refMetadata, refPath + ".metadata.fcp_xml");
  } else if (reference != nullptr && (refSchema != "MissingReference.1" || !refMetadata.empty() ||
                                      Member(*reference, "available_range") != nullptr ||
                                      !StringOf(*reference, "name", refPath).empty())) {
    item.children.push_back(File(*reference, refPath, rate));
  }
  Filters(item, inItem, inPath);
  Markers(item, inItem, rate, inPath);
  return item;
}

Node Writer::File(const Json& inReference, const std::string& inPath, const Rate& inClipRate) {
  const std::string key = FileKey(inReference, inPath);
  FileEntry& entry = mFiles[key];
  Node file{"file", {}, std::nullopt, {}};
  if (!entry.id.empty()) file.attributes.emplace_back("id", entry.id);
  if (entry.written && !entry.id.empty()) return file;
  entry.written = true;

  const std::string schema = Schema(inReference);
  const Json& metadata = FcpMetadata(inReference, inPath);
  for (const auto& [name, value] : metadata.items()) {
    if (name.empty() || name[0] != '@' || name == "@id") continue;
    if (!IsName(name.substr(1))) Fail(inPath + ".metadata.fcp_xml." + name, "not an XML attribute name");
    file.attributes.emplace_back(name.substr(1), ScalarText(value, inPath + ".metadata.fcp_xml." + name));
  }
  std::string name = StringOf(inReference, "name", inPath);
  const std::string url = schema == "ExternalReference.1" ? StringOf(inReference, "target_url", inPath) : "";
  if (name.empty() && !url.empty()) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    name = path.substr(path.find_last_of('/') + 1);
  }
  file.Add("name", name);
  if (schema == "ExternalReference.1") file.Add("pathurl", url);
  if (schema == "GeneratorReference.1") file.Add("mediaSource", StringOf(inReference, "generator_kind", inPath));

  const Json* available = Member(inReference, "available_range");
  std::optional<Time> start;
  Rate rate = inClipRate;
  if (available != nullptr) {
    start = TimeOf(Required(*available, "start_time", inPath + ".available_range"),
                   inPath + ".available_range.start_time");
    rate = start->rate;
    file.Add("duration", std::to_string(FramesAt(Required(*available, "duration", inPath + ".available_range"),
                                                 rate, inPath + ".available_range.duration")));
  }
  // A rate and timecode when it was read with them, or when it needs them:
  // a rate other than the clip's, a start other than 0.
  const bool keptRate = metadata.contains("rate");
  const bool keptTimecode = metadata.contains("timecode");
  if (!keptRate && rate.value != inClipRate.value) AddRate(file, rate, nullptr);
  if (!keptTimecode && start.has_value() && start->value != 0) {
    AddTimecode(file, *start, nullptr, inPath + ".available_range.start_time");
  }
  for (const auto& [key, value] : metadata.items()) {
    if (key.empty() || key[0] == '@' || In(key, {"name", "pathurl", "mediaSource", "duration"})) continue;
    if (key == "rate") {
      AddRate(file, rate, &value);
    } else if (key == "timecode") {
      AddTimecode(file, start.value_or(Time{0, rate}), &value, inPath + ".available_range.start_time");
    } else {
      AppendValue(file, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  return file;
}

void Writer::Filters(Node& ioItem, const Json& inItem, const std::string& inPath) {
  const Json* effects = Member(inItem, "effects");
  if (effects == nullptr) return;
  if (!effects->is_array()) Fail(inPath + ".effects", "not an array");
  for (size_t i = 0; i < effects->size(); ++i) {
    const Json& effect = (*effects)[i];
    const std::string path = inPath + ".effects[" + std::to_string(i) + "]";
    const std::string schema = Schema(effect);
    const Json& metadata = FcpMetadata(effect, path);
    if (schema != "LinearTimeWarp.1" && (schema != "Effect.1" || metadata.empty())) {
      Fail(path, "the effect \"" + schema +
                     "\", which FCP XML cannot hold: only a constant speed (LinearTimeWarp.1) or a filter "
                     "read from FCP XML");
    }
    Node& node = ioItem.Add("filter").Add("effect");
    node.Add("name", StringOf(effect, "name", path));
    if (metadata.empty()) {
      node.children.front().text = StringOf(effect, "name", path).empty() ? "Time Remap" : StringOf(effect, "name", path);
      node.Add("effectid", "timeremap");
      node.Add("effectcategory", "motion");
      node.Add("effecttype", "motion");
      node.Add("mediatype", "video");
    } else {
      FillNode(node, metadata, path + ".metadata.fcp_xml");
    }
    if (schema != "LinearTimeWarp.1") continue;
    const Json* scalarValue = Member(effect, "time_scalar");
    if (scalarValue == nullptr || !scalarValue->is_number()) Fail(path + ".time_scalar", "not a number");
    const double scalar = scalarValue->get<double>();
    // The speed parameter, a percentage; its text as read when it still
    // says the same.
    Node* speed = nullptr;
    Node* reverse = nullptr;
    for (Node& parameter : node.children) {
      if (parameter.name != "parameter") continue;
      Node* id = parameter.Find("parameterid");
      if (id != nullptr && id->text == "speed") speed = &parameter;
      if (id != nullptr && id->text == "reverse") reverse = &parameter;
    }
    if (speed == nullptr) {
      Node& added = node.Add("parameter");
      added.Add("parameterid", "speed");
      added.Add("name", "speed");
      added.Add("value");
      speed = &node.children.back();
      reverse = nullptr;
      for (Node& parameter : node.children) {
        Node* id = parameter.name == "parameter" ? parameter.Find("parameterid") : nullptr;
        if (id != nullptr && id->text == "reverse") reverse = &parameter;
      }
    }
    if (speed->Find("value") == nullptr) speed->Add("value");
    Node* value = speed->Find("value");
    double kept;
    const std::string keptText = value->text.value_or("");
    const auto [end, error] = std::from_chars(keptText.data(), keptText.data() + keptText.size(), kept);
    const bool same = error == std::errc() && end == keptText.data() + keptText.size() &&
                      (reverse != nullptr && reverse->Find("value") != nullptr &&
                               reverse->Find("value")->text.value_or("") == "TRUE"
                           ? -kept
                           : kept) / 100.0 ==
                          scalar;
    if (!same) {
      value->text = Number(std::fabs(scalar) * 100.0);
      if (scalar < 0 || reverse != nullptr) {
        if (reverse == nullptr) {
          reverse = &node.Add("parameter");
          reverse->Add("parameterid", "reverse");
          reverse->Add("name", "reverse");
        }
        Node* flag = reverse->Find("value");
        if (flag == nullptr) flag = &reverse->Add("value");
        flag->text = scalar < 0 ? "TRUE" : "FALSE";
      }
    }
  }
}

void Writer::Markers(Node& ioParent, const Json& inObject, const Rate& inRate, const std::string& inPath) {
  const Json* markers = Member(inObject, "markers");
  if (markers == nullptr) return;
  if (!markers->is_array()) Fail(inPath + ".markers", "not an array");
  for (size_t i = 0; i < markers->size(); ++i) {
    const Json& marker = (*markers)[i];
    const std::string path = inPath + ".markers[" + std::to_string(i) + "]";
    const Json& range = Required(marker, "marked_range", path);
    const int64_t in = FramesAt(Required(range, "start_time", path + ".marked_range"), inRate,
                                path + ".marked_range.start_time");
    const int64_t duration =
        FramesAt(Required(range, "duration", path + ".marked_range"), inRate, path + ".marked_range.duration");
    if (in < 0 || duration < 0) Fail(path + ".marked_range", "a negative time");
    const Json& metadata = FcpMetadata(marker, path);
    Node& node = ioParent.Add("marker");
    Attributes(node, metadata, path);
    node.Add("name", StringOf(marker, "name", path));
    const std::string comment = StringOf(marker, "comment", path);
    if (!comment.empty()) node.Add("comment", comment);
    node.Add("in", std::to_string(in));
    node.Add("out", duration > 0 ? std::to_string(in + duration) : "-1");
    for (const auto& [key, value] : metadata.items()) {
      if (key.empty() || key[0] == '@' || In(key, {"name", "comment", "in", "out"})) continue;
      AppendValue(node, key, value, path + ".metadata.fcp_xml." + key);
    }
  }
}

}  // namespace

std::string XmemlWriter::Write(std::string_view inJson) { return Writer().Write(inJson); }

}  // namespace fcp7xml

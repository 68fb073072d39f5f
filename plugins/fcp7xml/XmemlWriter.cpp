/*
 * Turns a timeline's OpenTimelineIO JSON into the text of an xmeml document. The JSON is parsed
 * into a document model, a first pass over its tracks counts the media references and settles the
 * file ids, and a second pass builds a tree of nodes from sequence down to marker, which is
 * printed at the end. Along the way the metadata under fcp_xml is woven back in: where the model
 * holds the same fact the model's value is written, and other kept keys are copied. The id pass
 * has to be finished before the first file element is built, because that step looks up the id and
 * records that the file has been written. What xmeml cannot express is refused with a
 * ConversionError that starts with the JSON path at fault.
 */
#include "XmemlWriter.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "TimelineReader.h"
#include "XmlReader.h"

namespace fcp7xml {

namespace {

using otio::Json;

// Being noreturn lets functions such as RateFor and ScalarText end in a call to it without a
// return value.
[[noreturn]] void Fail(const std::string& inPath, const std::string& inWhat) {
  throw ConversionError(inPath + ": " + inWhat);
}

// An element to be written: a leaf's text (none: an empty element) or
// children, never both.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  // No value prints as an empty element, <a/>, while an empty string prints as <a></a>, so a kept
  // null and a kept "" stay distinct.
  std::optional<std::string> text;
  std::vector<Node> children;

  // The reference points into the children vector, so the next Add on the same parent may move it
  // and leave it dangling. Finish with the returned node first, or keep an index as Sequence does
  // for its duration.
  Node& Add(std::string inName, std::optional<std::string> inText = std::nullopt) {
    children.push_back(Node{std::move(inName), {}, std::move(inText), {}});
    return children.back();
  }
  // Gives the first child of that name, or null. The pointer lasts no longer than a reference from
  // Add does.
  Node* Find(std::string_view inName) {
    for (Node& child : children) {
      if (child.name == inName) return &child;
    }
    return nullptr;
  }
};

// A digit, '-' or '.' is accepted after the first character but not as the first, so
// "MZ.TrackName" passes and "1a" does not. Bytes from 0x80 up are taken as name characters without
// being decoded, which lets UTF-8 letters through.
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

// to_chars ignores the locale and gives the shortest text that reads back as the same double, so
// 50.0 becomes "50". The shortest form can be the scientific one: 100000.0 becomes "1e+05".
std::string Number(double inValue) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, inValue);
  return std::string(buffer, result.ptr);
}

// Null, objects and arrays are refused here, so callers that accept them must deal with them
// first, as FillNode and AppendValue do.
std::string ScalarText(const Json& inValue, const std::string& inPath) {
  if (inValue.is_string()) return Checked(inValue.get<std::string>(), inPath);
  if (inValue.is_boolean()) return inValue.get<bool>() ? "TRUE" : "FALSE";
  // Tested before the general number case so that integers are printed digit for digit and do not
  // pass through a double, which is exact only up to 2^53.
  if (inValue.is_number_integer()) return inValue.dump();
  if (inValue.is_number()) return Number(inValue.get<double>());
  Fail(inPath, "not a text, number or boolean");
}

// Declared ahead because it and FillNode call each other, one level of JSON nesting per round.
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
        // Serialize prints the text of a node without children; once the same object also yields a
        // child element, the children are printed and this text is not.
        ioNode.text = ScalarText(value, path);
      } else {
        AppendValue(ioNode, key, value, path);
      }
    }
  } else if (!inValue.is_null()) {
    ioNode.text = ScalarText(inValue, inPath);
  }
}

// An array becomes repeated sibling elements under one name: a key "link" holding two objects
// gives two <link> elements. An empty array writes nothing, though its key must still be a valid
// name, and an array inside an array is flattened into the same run of siblings.
void AppendValue(Node& ioParent, const std::string& inKey, const Json& inValue, const std::string& inPath) {
  if (!IsName(inKey)) Fail(inPath, "not an XML element name");
  if (inValue.is_array()) {
    for (size_t i = 0; i < inValue.size(); ++i) {
      AppendValue(ioParent, inKey, inValue[i], inPath + "[" + std::to_string(i) + "]");
    }
    return;
  }
  // Filling the new node adds to its own children and not to ioParent's, so the reference from Add
  // stays valid throughout.
  FillNode(ioParent.Add(inKey), inValue, inPath);
}

// Prints depth first with one tab per level. A leaf stays on a single line, since a line break or
// indent inside it would become part of its text when read back.
void Serialize(const Node& inNode, int inDepth, std::string& ioOut) {
  auto escaped = [&ioOut](const std::string& inText, bool inAttribute) {
    for (char c : inText) {
      switch (c) {
        case '&':
          ioOut += "&amp;";
          break;
        case '<':
          ioOut += "&lt;";
          break;
        case '>':
          ioOut += "&gt;";
          break;
        case '"':
          ioOut += inAttribute ? "&quot;" : "\"";
          break;
        case '\t':
          // An XML parser turns a literal tab or line feed in an attribute value into a space; a
          // character reference survives. In element text both can stand as they are.
          ioOut += inAttribute ? "&#9;" : "\t";
          break;
        case '\n':
          ioOut += inAttribute ? "&#10;" : "\n";
          break;
        case '\r':
          // Needed in text as well as attributes, because a parser normalises a literal carriage
          // return to a line feed.
          ioOut += "&#13;";
          break;
        default:
          ioOut.push_back(c);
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
  // The children decide the form: with none, the text or its absence is printed on one line; with
  // some, each goes on lines of its own between the tags.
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

// Returns the kept fcp_xml object by reference, so the metadata passed in has to outlive the
// result. Metadata that is no object, or a missing or null fcp_xml, counts as empty; a value of
// another type is refused.
const Json& FcpMetadata(const Json& inMetadata, const std::string& inPath) {
  // Static, so that the reference handed out for the empty case stays valid after the return.
  static const Json kEmpty = Json::object();
  if (!inMetadata.is_object()) return kEmpty;
  auto it = inMetadata.find("fcp_xml");
  if (it == inMetadata.end() || it->is_null()) return kEmpty;
  if (!it->is_object()) Fail(inPath + ".metadata.fcp_xml", "not an object");
  return *it;
}

// A null value counts as missing here, whereas contains() on the same object reports it as
// present. The two tests are both used below and are not interchangeable.
const Json* Member(const Json& inObject, const char* inKey) {
  if (!inObject.is_object()) return nullptr;
  auto it = inObject.find(inKey);
  return it == inObject.end() || it->is_null() ? nullptr : &*it;
}

// Copies the "@" keys and leaves the rest to the caller's own loop, which in turn skips them. File
// passes inSkipId because a file's id comes from mFiles and not from its metadata.
void Attributes(Node& ioNode, const Json& inMetadata, const std::string& inPath, bool inSkipId = false) {
  for (const auto& [key, value] : inMetadata.items()) {
    if (key.empty() || key[0] != '@' || (inSkipId && key == "@id")) continue;
    const std::string path = inPath + ".metadata.fcp_xml." + key;
    if (!IsName(key.substr(1))) Fail(path, "not an XML attribute name");
    ioNode.attributes.emplace_back(key.substr(1), ScalarText(value, path));
  }
}

bool In(std::string_view inKey, std::initializer_list<std::string_view> inKeys) {
  for (std::string_view key : inKeys) {
    if (key == inKey) return true;
  }
  return false;
}

// A kept child that the model also holds (a rate, a timecode, enabled):
// its first element is made from the model by inFirst; further ones, when
// the element came more than once, are written as they were kept.
template <typename First>
void Managed(Node& ioParent, const std::string& inKey, const Json& inValue, const std::string& inPath, First inFirst) {
  if (!inValue.is_array() || inValue.empty()) {
    inFirst(inValue);
    return;
  }
  inFirst(inValue[0]);
  for (size_t i = 1; i < inValue.size(); ++i) {
    AppendValue(ioParent, inKey, inValue[i], inPath + "[" + std::to_string(i) + "]");
  }
}

// A rate as xmeml writes it: a whole timebase, NTSC for timebase *
// 1000/1001.
struct XRate {
  int64_t timebase = 24;
  bool ntsc = false;
  // The exact rate, 30000/1001 for a timebase of 30 with ntsc set. Comparisons and Rescale use
  // this one; the timebase serves for the written <timebase> and for counting timecode digits.
  otio::Rate rate;
};

// 24 gives timebase 24 without NTSC and 30000/1001 gives timebase 30 with it. A rate such as 25/2
// fits neither form and is refused, not rounded.
XRate RateFor(const otio::Rate& inRate, const std::string& inPath) {
  if (inRate.IsWhole()) return XRate{inRate.Numerator(), false, inRate};
  if (inRate.Denominator() == 1001 && inRate.Numerator() % 1000 == 0) {
    return XRate{inRate.Numerator() / 1000, true, inRate};
  }
  Fail(inPath, "a rate of " + inRate.Text() +
                   " frames per second, which FCP XML cannot hold (a whole number, or one times 1000/1001)");
}

// Frames at one rate as frames at another, refused between frames.
int64_t Rescale(int64_t inFrames, const otio::Rate& inFrom, const otio::Rate& inTo, const std::string& inPath) {
  if (inFrom == inTo) return inFrames;
  // The product of a frame count and two rate terms can pass 64 bits, hence the 128-bit arithmetic
  // before the division.
  const __int128 numerator = static_cast<__int128>(inFrames) * inTo.Numerator() * inFrom.Denominator();
  const __int128 denominator = static_cast<__int128>(inTo.Denominator()) * inFrom.Numerator();
  if (numerator % denominator != 0) Fail(inPath, "not a whole frame at " + inTo.Text() + " frames per second");
  return static_cast<int64_t>(numerator / denominator);
}

// HH:MM:SS:FF of a frame count; drop-frame numbering (HH:MM:SS;FF) at
// 29.97 and 59.94 when asked.
std::string TimecodeText(int64_t inFrames, const XRate& inRate, bool inDrop) {
  const int64_t fps = inRate.timebase;
  int64_t frames = inFrames < 0 ? 0 : inFrames;
  const bool drop = inDrop && inRate.ntsc && (fps == 30 || fps == 60);
  if (drop) {
    // Drop-frame skips labels, not frames: 2 a minute at timebase 30 and 4 at 60, except in each
    // tenth minute. At 30 that leaves 1798 frames in a shortened minute and 17982 in ten minutes.
    const int64_t dropped = fps / 15;
    const int64_t perMinute = fps * 60 - dropped;
    const int64_t perTen = perMinute * 10 + dropped;
    const int64_t tens = frames / perTen;
    const int64_t rest = frames % perTen;
    frames += dropped * 9 * tens;
    // The first minute of the ten is full length, so the skipped labels are taken off before
    // dividing by the short minute. At 30, frame 1799 adds nothing and reads 00:00:59;29; frame
    // 1800 gives (1800 - 2) / 1798 = 1, adds 2 and reads 00:01:00;02. Frame 17982 adds 18 for the
    // ten minutes and reads 00:10:00;00.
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

// The rate a kept <rate> names, if it names one.
std::optional<XRate> HintRate(const Json* inHint) {
  if (inHint == nullptr || !inHint->is_object()) return std::nullopt;
  // The first of a repeated child counts, as on reading.
  auto first = [](const Json* inValue) {
    return inValue != nullptr && inValue->is_array() ? (inValue->empty() ? nullptr : &(*inValue)[0]) : inValue;
  };
  const Json* timebase = first(Member(*inHint, "timebase"));
  if (timebase == nullptr || !timebase->is_string()) return std::nullopt;
  // Read as the open reads it: a number, space around it allowed.
  auto trimmed = [](const std::string& inText) {
    const size_t begin = inText.find_first_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string()
                                      : inText.substr(begin, inText.find_last_not_of(" \t\r\n") - begin + 1);
  };
  const std::string text = trimmed(timebase->get<std::string>());
  double number = 0;
  // from_chars does not accept a leading '+', so it is stepped over by hand.
  const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), number);
  // Written as !(number > 0) so that a parsed NaN is rejected along with zero and negative
  // numbers; infinity fails the upper bound.
  if (error != std::errc() || end != text.data() + text.size() || !(number > 0) || number > 1000) {
    return std::nullopt;
  }
  const Json* ntsc = first(Member(*inHint, "ntsc"));
  std::string flag = ntsc != nullptr && ntsc->is_string() ? trimmed(ntsc->get<std::string>()) : "";
  // Upper-cases ASCII letters so that "true" counts as TRUE. A missing or other flag means no
  // NTSC.
  for (char& c : flag) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  // The rate the open took from it, as the model holds it.
  const std::optional<otio::Rate> rate = otio::Rate::FromValue(flag == "TRUE" ? number * 1000.0 / 1001 : number);
  if (!rate || (!rate->IsWhole() && !(rate->Denominator() == 1001 && rate->Numerator() % 1000 == 0))) {
    return std::nullopt;
  }
  return XRate{rate->Nominal(), !rate->IsWhole(), *rate};
}

// <rate>, in the order of the children the open kept when there was one.
void AddRate(Node& ioParent, const XRate& inRate, const Json* inHint) {
  // A kept <rate> with no children named no rate: it stays as it was.
  if (inHint != nullptr && !inHint->is_object()) {
    AppendValue(ioParent, "rate", *inHint, "rate");
    return;
  }
  Node& rate = ioParent.Add("rate");
  bool wroteTimebase = false;
  bool wroteNtsc = false;
  const bool hinted = inHint != nullptr && inHint->is_object();
  // The kept texts as they stand while they name this rate.
  const std::optional<XRate> kept = HintRate(inHint);
  // Compares exact rates, so a kept timebase of 30 with ntsc TRUE does not match a plain 30.
  const bool same = kept && kept->rate == inRate.rate;
  // A kept <rate> that names this rate is written back as it was read.
  if (same) {
    FillNode(rate, *inHint, "rate");
    return;
  }
  auto timebase = [&] { rate.Add("timebase", std::to_string(inRate.timebase)), wroteTimebase = true; };
  auto ntsc = [&] { rate.Add("ntsc", inRate.ntsc ? "TRUE" : "FALSE"), wroteNtsc = true; };
  if (hinted) {
    for (const auto& [key, value] : inHint->items()) {
      if (key == "timebase" && !wroteTimebase) timebase();
      if (key == "ntsc" && !wroteNtsc) ntsc();
    }
  }
  // Covers both a call without a hint and a kept <rate> that lacked a timebase.
  if (!wroteTimebase) timebase();
  // A kept <rate> without <ntsc> stays without it while it is not needed.
  if (!wroteNtsc && !(hinted && !inRate.ntsc)) ntsc();
}

// <timecode> of a time: the open's kept children in their order, the rate,
// string and frame made from the time.
void AddTimecode(Node& ioParent, int64_t inFrames, const otio::Rate& inRate, const Json* inHint,
                 const std::string& inPath) {
  const Json* hintRate = inHint != nullptr ? Member(*inHint, "rate") : nullptr;
  if (hintRate != nullptr && hintRate->is_array()) hintRate = hintRate->empty() ? nullptr : &(*hintRate)[0];
  // The argument of value_or is evaluated in either case, so inRate has to be one that xmeml can
  // hold even when the hint names the rate that is used.
  const XRate rate = HintRate(hintRate).value_or(RateFor(inRate, inPath));
  const int64_t frame = Rescale(inFrames, inRate, rate.rate, inPath);
  if (frame < 0) Fail(inPath, "a time before 0");
  Node& timecode = ioParent.Add("timecode");
  std::string display = "NDF";
  if (inHint != nullptr) {
    if (const Json* format = Member(*inHint, "displayformat"); format != nullptr && format->is_string()) {
      display = format->get<std::string>();
    }
  }
  // A kept timecode without a <rate> of its own inherits one, and stays
  // without.
  const bool ownRate = inHint == nullptr || !inHint->is_object() || inHint->contains("rate");
  // Rate, string and frame are written together, as the string and frame make sense only at that
  // rate.
  auto timing = [&] {
    if (ownRate) AddRate(timecode, rate, hintRate);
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
    const std::string path = inPath + ".timecode." + key;
    if (!key.empty() && key[0] == '@') {
      if (!IsName(key.substr(1))) Fail(path, "not an XML attribute name");
      timecode.attributes.emplace_back(key.substr(1), ScalarText(value, path));
    } else if (key == "rate") {
      // The kept element itself is ignored by the lambda because timing already works from
      // hintRate, which is the first element of the same value.
      Managed(timecode, key, value, path, [&](const Json&) { timing(); });
      wroteTiming = true;
    } else {
      AppendValue(timecode, key, value, path);
    }
  }
  // Without a kept rate there is no position to hold, so the string and frame follow the kept
  // children.
  if (!wroteTiming) timing();
}

// Builds the path used in error messages in the shape of the JSON itself: the first item of a
// timeline's third track is "$.tracks.children[2].children[0]".
std::string Child(const std::string& inPath, size_t inIndex) {
  return inPath + ".children[" + std::to_string(inIndex) + "]";
}

// Holds the file bookkeeping of a single document. An instance serves for one Write; a second on
// the same object would find the earlier counts and treat files as already written.
class Writer {
 public:
  std::string Write(std::string_view inJson);

 private:
  struct FileEntry {
    // Empty for a file that needs no id because a single clip uses it and it was read without one.
    std::string id;
    // Set by File when it writes the contents; later uses of the same id then become a bare
    // reference.
    bool written = false;
  };

  void CollectFiles(const std::vector<otio::Track>& inTracks);
  static std::string FileKey(const otio::MediaReference& inReference);
  static bool HasFile(const otio::MediaReference& inReference);
  Node Sequence(const otio::Timeline& inTimeline, const std::string& inPath);
  void Media(Node& ioSequence, const std::vector<otio::Track>& inTracks, const XRate& inRate, const Json* inMediaHint,
             const std::string& inPath, int64_t& outDuration);
  Node Track(const otio::Track& inTrack, const XRate& inRate, const std::string& inPath, int64_t& outEnd);
  Node Transition(const otio::Item& inTransition, const std::string& inPath, int64_t inCut, bool inAudio,
                  int64_t& outEnd);
  Node Item(const otio::Item& inItem, const std::string& inPath, int64_t inStart, int64_t inEnd,
            const otio::Item* inBefore, const otio::Item* inAfter, const XRate& inRate);
  Node File(const otio::MediaReference& inReference, const std::string& inPath, const XRate& inClipRate);
  void Filters(Node& ioItem, const std::vector<otio::Effect>& inEffects, const std::string& inPath);
  void Markers(Node& ioParent, const std::vector<otio::Marker>& inMarkers, const std::string& inPath);

  // Keys in the order they were first met. The maps sort by key text, so this list is what makes
  // ids go out in timeline order.
  std::vector<std::string> mKeyOrder;
  std::map<std::string, std::pair<int, std::string>> mKeyUses;  // key: count, the id first read with
  std::map<std::string, FileEntry> mFiles;
};

bool Writer::HasFile(const otio::MediaReference& inReference) {
  const Json& metadata = FcpMetadata(inReference.metadata, "");
  if (inReference.kind == otio::MediaReference::Kind::kGenerator) return !metadata.contains("effecttype");
  if (inReference.kind == otio::MediaReference::Kind::kExternal) return true;
  return !metadata.empty() || inReference.availableRange.has_value() || !inReference.name.empty();
}

// Files are shared by clips of the same media at the same timecode.
std::string Writer::FileKey(const otio::MediaReference& inReference) {
  std::string key = std::to_string(static_cast<int>(inReference.kind)) + '\x1f' + inReference.name + '\x1f' +
                    inReference.targetUrl + '\x1f' + inReference.generatorKind + '\x1f';
  if (inReference.availableRange) {
    key += std::to_string(inReference.availableRange->start) + "@" + inReference.availableRate.Text();
  }
  return key;
}

void Writer::CollectFiles(const std::vector<otio::Track>& inTracks) {
  for (const otio::Track& track : inTracks) {
    for (const otio::Item& item : track.items) {
      // A nested stack holds tracks of its own, whose clips may share files with the outer ones,
      // so they are counted in the same maps.
      if (item.kind == otio::Item::Kind::kStack) CollectFiles(item.children);
      if (item.kind != otio::Item::Kind::kClip || !HasFile(item.reference)) continue;
      const std::string key = FileKey(item.reference);
      // The first clip to bring a key also brings the id; later clips with that key add to the
      // count alone.
      auto [it, added] = mKeyUses.emplace(key, std::make_pair(0, std::string()));
      if (added) {
        mKeyOrder.push_back(key);
        const Json* id = Member(FcpMetadata(item.reference.metadata, ""), "@id");
        if (id != nullptr && id->is_string()) it->second.second = id->get<std::string>();
      }
      ++it->second.first;
    }
  }
}

std::string Writer::Write(std::string_view inJson) {
  // Frames are counted at the sequence's own rate, kept with the timeline
  // when it was read from xmeml: a sequence without times says it nowhere
  // else.
  otio::TimelineReader::Options options;
  options.rateFromMetadata = [](const Json& inMetadata) -> std::optional<double> {
    const std::optional<XRate> rate = HintRate(Member(FcpMetadata(inMetadata, "$"), "rate"));
    if (!rate) return std::nullopt;
    return rate->rate.Value();
  };
  const otio::Document document = otio::TimelineReader::Read(inJson, options);
  // The pass covers the whole document before an id is chosen, since two sequences may use the
  // same file.
  for (const otio::Timeline& timeline : document.timelines) CollectFiles(timeline.tracks);
  // Ids: a file keeps the one it was read with when no other file took it
  // first; a shared file without one, or whose id another file holds, gets
  // the lowest free "file-N".
  std::set<std::string> taken;
  for (const std::string& key : mKeyOrder) {
    const std::string& id = mKeyUses[key].second;
    // If two different files were both read with the id "file-1", the insert succeeds for the
    // first and fails for the second, which is left empty here and gets a new id in the next loop.
    if (!id.empty() && taken.insert(id).second) mFiles[key].id = id;
  }
  // Runs as a second loop so that the ids being kept are already reserved; minting in the first
  // loop could take one that a later file was read with.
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
  for (size_t i = 0; i < document.timelines.size(); ++i) {
    // Error paths go through children[i] when the document is a collection, and start at the root
    // when it is one timeline.
    xmeml.children.push_back(Sequence(document.timelines[i], document.collection ? Child("$", i) : "$"));
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n";
  Serialize(xmeml, 0, out);
  return out;
}

// Trims and effects on the timeline's stack are refused up front, since the tracks are written at
// their full length and would otherwise lose them silently.
Node Writer::Sequence(const otio::Timeline& inTimeline, const std::string& inPath) {
  const Json& metadata = FcpMetadata(inTimeline.metadata, inPath);
  if (inTimeline.stackRange) Fail(inPath + ".tracks.source_range", "a trimmed stack");
  if (!inTimeline.stackEffects.empty()) Fail(inPath + ".tracks.effects", "effects on the timeline's stack");
  const XRate rate = RateFor(inTimeline.rate, inPath + ".global_start_time.rate");
  Node sequence{"sequence", {}, std::nullopt, {}};
  Attributes(sequence, metadata, inPath);
  sequence.Add("name", Checked(inTimeline.name, inPath + ".name"));
  // The duration stands before the media but is known only after the tracks are laid out. An index
  // is kept because further Adds may move the children and would invalidate a reference.
  const size_t durationAt = sequence.children.size();
  sequence.Add("duration");
  const std::string startPath = inPath + ".global_start_time";
  // A sequence read without a rate of its own gets one only when what it
  // holds inherits it.
  bool inherits = !inTimeline.stackMarkers.empty();
  for (const otio::Track& track : inTimeline.tracks) inherits = inherits || !track.items.empty();
  if (!metadata.contains("rate") && inherits) AddRate(sequence, rate, nullptr);
  if (!metadata.contains("timecode") && inTimeline.globalStart) {
    AddTimecode(sequence, *inTimeline.globalStart, inTimeline.rate, nullptr, startPath);
  }
  for (const auto& [key, value] : metadata.items()) {
    // These keys are made from the model, so copying the kept values too would write them twice.
    if (key.empty() || key[0] == '@' || In(key, {"name", "duration", "media", "marker"})) continue;
    const std::string path = inPath + ".metadata.fcp_xml." + key;
    if (key == "rate") {
      Managed(sequence, key, value, path, [&](const Json& inKept) { AddRate(sequence, rate, &inKept); });
    } else if (key == "timecode") {
      Managed(sequence, key, value, path, [&](const Json& inKept) {
        // With no global start in the model the first kept timecode is dropped and nothing takes
        // its place.
        if (inTimeline.globalStart) AddTimecode(sequence, *inTimeline.globalStart, inTimeline.rate, &inKept, startPath);
      });
    } else {
      AppendValue(sequence, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  int64_t duration = 0;
  // A sequence read without <media> has an unnamed stack and no tracks.
  if (!inTimeline.stackName.empty() || !inTimeline.tracks.empty() || metadata.contains("media")) {
    Media(sequence, inTimeline.tracks, rate, Member(metadata, "media"), inPath + ".tracks", duration);
  }
  sequence.children[durationAt].text = std::to_string(duration);
  Markers(sequence, inTimeline.stackMarkers, inPath + ".tracks");
  return sequence;
}

// Sorts the tracks into video and audio, with the order inside each group unchanged, and raises
// outDuration to the end of the longest one. The caller sets outDuration to 0 first. It serves
// timelines and nested stacks alike.
void Writer::Media(Node& ioSequence, const std::vector<otio::Track>& inTracks, const XRate& inRate,
                   const Json* inMediaHint, const std::string& inPath, int64_t& outDuration) {
  Node& media = ioSequence.Add("media");
  media.Add("video");
  media.Add("audio");
  // Taken after both Adds, because adding audio may move video. Nothing may be added to media
  // while these references are in use.
  Node& video = media.children[0];
  Node& audio = media.children[1];
  if (inMediaHint != nullptr && inMediaHint->is_object()) {
    const std::string path = inPath + ".metadata.fcp_xml.media";
    // The kept children go in before the tracks, so the tracks follow them in the output.
    if (const Json* hint = Member(*inMediaHint, "video"); hint != nullptr) FillNode(video, *hint, path + ".video");
    if (const Json* hint = Member(*inMediaHint, "audio"); hint != nullptr) FillNode(audio, *hint, path + ".audio");
  }
  for (size_t i = 0; i < inTracks.size(); ++i) {
    int64_t end = 0;
    Node node = Track(inTracks[i], inRate, Child(inPath, i), end);
    (inTracks[i].audio ? audio : video).children.push_back(std::move(node));
    outDuration = std::max(outDuration, end);
  }
}

// Lays the items end to end from frame 0 and passes each its place in the track. Trims, effects
// and markers on the track itself are refused.
Node Writer::Track(const otio::Track& inTrack, const XRate& inRate, const std::string& inPath, int64_t& outEnd) {
  if (inTrack.sourceRange) Fail(inPath + ".source_range", "a trimmed track");
  if (!inTrack.effects.empty()) Fail(inPath + ".effects", "effects on a track");
  if (!inTrack.markers.empty()) Fail(inPath + ".markers", "markers on a track");
  const Json& metadata = FcpMetadata(inTrack.metadata, inPath);
  const std::string name = Checked(inTrack.name, inPath + ".name");
  Node track{"track", {}, std::nullopt, {}};
  Attributes(track, metadata, inPath);
  bool namedByAttribute = false;
  for (auto& [key, value] : track.attributes) {
    // When the track name was read from this attribute the model's name goes back into it, and no
    // <name> is added on top.
    if (key == "MZ.TrackName") value = name, namedByAttribute = true;
  }
  if (!metadata.contains("name") && !namedByAttribute && !name.empty()) track.Add("name", name);
  for (const auto& [key, value] : metadata.items()) {
    if (key.empty() || key[0] == '@') continue;
    const std::string path = inPath + ".metadata.fcp_xml." + key;
    if (key == "name") {
      Managed(track, key, value, path, [&](const Json&) { track.Add("name", name); });
    } else if (key == "enabled") {
      Managed(track, key, value, path, [&](const Json&) { track.Add("enabled", inTrack.enabled ? "TRUE" : "FALSE"); });
    } else {
      AppendValue(track, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  // Enabled is the default, so the element is added for a disabled track alone, unless one was
  // kept.
  if (!metadata.contains("enabled") && !inTrack.enabled) track.Add("enabled", "FALSE");

  // The position of the next cut. Clips, stacks and gaps move it by their duration; a transition
  // overlaps its neighbours and does not. A 100-frame clip, a transition of 10 in and 10 out and a
  // 50-frame clip give 0-100, 90-110 and 100-150.
  int64_t cursor = 0;
  outEnd = 0;
  const std::vector<otio::Item>& items = inTrack.items;
  for (size_t i = 0; i < items.size(); ++i) {
    const otio::Item& item = items[i];
    const std::string path = Child(inPath, i);
    if (item.kind == otio::Item::Kind::kTransition) {
      int64_t end = 0;
      track.children.push_back(Transition(item, path, cursor, inTrack.audio, end));
      outEnd = std::max(outEnd, end);
      continue;
    }
    // A gap has no element of its own: it shows as the distance between the neighbours' start and
    // end. At the end of a track it still lengthens outEnd and so the sequence.
    if (item.kind == otio::Item::Kind::kGap) {
      if (!item.effects.empty() || !item.markers.empty()) Fail(path, "effects or markers on a gap");
      cursor += item.duration;
      outEnd = std::max(outEnd, cursor);
      continue;
    }
    // A transition right beside the item changes its start, end, in and out, so Item needs to see
    // both neighbours.
    const otio::Item* before = i > 0 && items[i - 1].kind == otio::Item::Kind::kTransition ? &items[i - 1] : nullptr;
    const otio::Item* after =
        i + 1 < items.size() && items[i + 1].kind == otio::Item::Kind::kTransition ? &items[i + 1] : nullptr;
    track.children.push_back(Item(item, path, cursor, cursor + item.duration, before, after, inRate));
    cursor += item.duration;
    outEnd = std::max(outEnd, cursor);
  }
  return track;
}

// inCut is the track position where the two neighbours meet; the transition spans from inOffset
// before it to outOffset after it.
Node Writer::Transition(const otio::Item& inTransition, const std::string& inPath, int64_t inCut, bool inAudio,
                        int64_t& outEnd) {
  const Json& metadata = FcpMetadata(inTransition.metadata, inPath);
  const int64_t in = inTransition.inOffset;
  const int64_t out = inTransition.outOffset;
  const int64_t start = inCut - in;
  const int64_t end = inCut + out;
  if (start < 0) Fail(inPath + ".in_offset", "the transition starts before the track does");
  outEnd = end;
  // The alignment that puts the cut where it is, preferring the one it
  // was read with.
  auto fits = [&](const std::string& inAlignment) {
    if (inAlignment == "start" || inAlignment == "start-black") return in == 0;
    if (inAlignment == "end" || inAlignment == "end-black") return out == 0;
    // The division rounds down, so an odd length fits with the cut one half frame early: 10 in and
    // 11 out at cut 100 give (90 + 111) / 2 = 100. With 11 in and 10 out it gives 99, which does
    // not fit. An alignment text not named above is also held to this test.
    return (start + end) / 2 == inCut;
  };
  std::string alignment;
  if (const Json* kept = Member(metadata, "alignment");
      kept != nullptr && kept->is_string() && fits(kept->get<std::string>())) {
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
  const std::string name = Checked(inTransition.name, inPath + ".name");
  const Json* effect = Member(metadata, "effect");
  if (effect != nullptr && effect->is_array()) effect = effect->empty() ? nullptr : &(*effect)[0];
  // A plain dissolve can be made from scratch below. Another type needs the kept effect, since
  // that is where its identity is written from.
  if (inTransition.transitionType != "SMPTE_Dissolve" && (effect == nullptr || !effect->is_object())) {
    Fail(inPath + ".transition_type",
         "the transition \"" + inTransition.transitionType + "\", which FCP XML cannot name");
  }

  Node node{"transitionitem", {}, std::nullopt, {}};
  Attributes(node, metadata, inPath);
  node.Add("start", std::to_string(start));
  node.Add("end", std::to_string(end));
  // A lambda, so that the effect can be written at the place its key had among the kept children.
  auto addEffect = [&] {
    Node& e = node.Add("effect");
    const std::string path = inPath + ".metadata.fcp_xml.effect";
    if (effect != nullptr && effect->is_object()) {
      if (!effect->contains("name")) e.Add("name", name);
      for (const auto& [key, value] : effect->items()) {
        if (key == "name") {
          Managed(e, key, value, path + "." + key, [&](const Json&) { e.Add("name", name); });
        } else if (!key.empty() && key[0] == '@') {
          if (!IsName(key.substr(1))) Fail(path + "." + key, "not an XML attribute name");
          e.attributes.emplace_back(key.substr(1), ScalarText(value, path + "." + key));
        } else {
          AppendValue(e, key, value, path + "." + key);
        }
      }
    } else {
      e.Add("name", name);
      // The default dissolve differs by track kind: an audio track gets a cross fade and a video
      // track a cross dissolve.
      e.Add("effectid", inAudio ? "KGAudioTransCrossFade3dB" : "Cross Dissolve");
      e.Add("effectcategory", "Dissolve");
      e.Add("effecttype", "transition");
      e.Add("mediatype", inAudio ? "audio" : "video");
    }
  };
  if (!metadata.contains("alignment")) node.Add("alignment", alignment);
  for (const auto& [key, value] : metadata.items()) {
    if (key.empty() || key[0] == '@') continue;
    const std::string path = inPath + ".metadata.fcp_xml." + key;
    if (key == "alignment") {
      Managed(node, key, value, path, [&](const Json&) { node.Add("alignment", alignment); });
    } else if (key == "effect") {
      Managed(node, key, value, path, [&](const Json&) { addEffect(); });
    } else {
      AppendValue(node, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  if (effect == nullptr) addEffect();
  return node;
}

// Writes a clip, a generator or a nested stack at inStart to inEnd of its track. The item's source
// times are already in frames at inRate; just the media's available range is rescaled to it.
Node Writer::Item(const otio::Item& inItem, const std::string& inPath, int64_t inStart, int64_t inEnd,
                  const otio::Item* inBefore, const otio::Item* inAfter, const XRate& inRate) {
  const bool stack = inItem.kind == otio::Item::Kind::kStack;
  const Json& metadata = FcpMetadata(inItem.metadata, inPath);
  const otio::MediaReference& reference = inItem.reference;
  const std::string refPath = inPath + ".media_reference";
  const Json& refMetadata = FcpMetadata(reference.metadata, refPath);
  const bool generatorItem =
      !stack && reference.kind == otio::MediaReference::Kind::kGenerator && refMetadata.contains("effecttype");
  if (stack && !inItem.hasSourceRange) Fail(inPath + ".source_range", "a nested stack without a source range");

  // The clip's in point counts from the media's start; next to a
  // transition it reaches into the transition's length.
  int64_t mediaStart = 0;
  std::optional<int64_t> mediaDuration;
  if (!stack && reference.availableRange) {
    const std::string rangePath = refPath + ".available_range";
    mediaStart =
        Rescale(reference.availableRange->start, reference.availableRate, inRate.rate, rangePath + ".start_time");
    mediaDuration =
        Rescale(reference.availableRange->duration, reference.availableRate, inRate.rate, rangePath + ".duration");
  }
  const int64_t before = inBefore != nullptr ? inBefore->inOffset : 0;
  const int64_t after = inAfter != nullptr ? inAfter->outOffset : 0;
  // With media starting at 100, a source start of 150, a duration of 50, a transition of 10 before
  // and one of 12 after, in is 150 - 100 - 10 = 40 and out is 150 + 50 - 100 + 12 = 112. The extra
  // frames are those the clip shows inside the transitions.
  const int64_t in = inItem.sourceStart - mediaStart - before;
  const int64_t out = inItem.sourceStart + inItem.duration - mediaStart + after;
  if (in < 0) Fail(inPath + ".source_range.start_time", "a source time before the start of its media");

  const std::string name = Checked(inItem.name, inPath + ".name");
  Node item{generatorItem ? "generatoritem" : "clipitem", {}, std::nullopt, {}};
  Attributes(item, metadata, inPath);
  item.Add("name", name);
  // Without an available range the media's length is not known, and the item's own length stands
  // in.
  item.Add("duration", std::to_string(mediaDuration.value_or(inItem.duration)));
  AddRate(item, inRate, nullptr);
  // An edge under a transition is written as -1; the position is then given by the neighbouring
  // transitionitem.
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
      Managed(item, key, value, inPath + ".metadata.fcp_xml." + key,
              [&](const Json&) { item.Add("enabled", inItem.enabled ? "TRUE" : "FALSE"); });
    } else {
      AppendValue(item, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  if (!metadata.contains("enabled") && !inItem.enabled) item.Add("enabled", "FALSE");

  if (stack) {
    Node& sequence = item.Add("sequence");
    sequence.Add("name", name);
    const size_t durationAt = sequence.children.size();
    sequence.Add("duration");
    AddRate(sequence, inRate, nullptr);
    int64_t duration = 0;
    // The tracks of a nested stack are the item's direct children, so the path has no ".tracks"
    // step. They are laid out at the outer sequence's rate.
    Media(sequence, inItem.children, inRate, nullptr, inPath, duration);
    sequence.children[durationAt].text = std::to_string(duration);
  } else if (generatorItem) {
    Node& effect = item.Add("effect");
    effect.Add("name", Checked(reference.name, refPath + ".name"));
    effect.Add("effectid", Checked(reference.generatorKind, refPath + ".generator_kind"));
    // The kept metadata goes inside the effect, including the effecttype that made this a
    // generator item.
    FillNode(effect, refMetadata, refPath + ".metadata.fcp_xml");
  } else if (HasFile(reference)) {
    item.children.push_back(File(reference, refPath, inRate));
  }
  Filters(item, inItem.effects, inPath);
  Markers(item, inItem.markers, inPath);
  return item;
}

// The first use of an id writes the file in full and later ones write just the element with its
// id. A file without an id is written in full.
Node Writer::File(const otio::MediaReference& inReference, const std::string& inPath, const XRate& inClipRate) {
  FileEntry& entry = mFiles[FileKey(inReference)];
  Node file{"file", {}, std::nullopt, {}};
  if (!entry.id.empty()) file.attributes.emplace_back("id", entry.id);
  if (entry.written && !entry.id.empty()) return file;
  entry.written = true;

  const Json& metadata = FcpMetadata(inReference.metadata, inPath);
  Attributes(file, metadata, inPath, true);
  std::string name = Checked(inReference.name, inPath + ".name");
  const bool external = inReference.kind == otio::MediaReference::Kind::kExternal;
  const std::string url = external ? Checked(inReference.targetUrl, inPath + ".target_url") : "";
  if (name.empty() && !url.empty()) {
    // The query and fragment are cut first, as they may contain a '/' themselves:
    // "dir/shot.mov?v=2" gives "shot.mov". With no slash, find_last_of returns npos, npos + 1
    // wraps to 0 and the whole text is used. Percent escapes are left as they are.
    const std::string path = url.substr(0, url.find_first_of("?#"));
    name = path.substr(path.find_last_of('/') + 1);
  }
  file.Add("name", name);
  if (external) file.Add("pathurl", url);
  if (inReference.kind == otio::MediaReference::Kind::kGenerator) {
    file.Add("mediaSource", Checked(inReference.generatorKind, inPath + ".generator_kind"));
  }
  const std::string rangePath = inPath + ".available_range";
  // A reference without a range has no rate of its own and takes the clip's, so the test for a
  // differing rate below then adds nothing.
  const XRate rate =
      inReference.availableRange ? RateFor(inReference.availableRate, rangePath + ".start_time.rate") : inClipRate;
  if (inReference.availableRange) file.Add("duration", std::to_string(inReference.availableRange->duration));
  // A rate and timecode when it was read with them, or when it needs them:
  // a rate other than the clip's, a start other than 0.
  const int64_t start = inReference.availableRange ? inReference.availableRange->start : 0;
  if (!metadata.contains("rate") && rate.rate != inClipRate.rate) AddRate(file, rate, nullptr);
  if (!metadata.contains("timecode") && start != 0) {
    AddTimecode(file, start, rate.rate, nullptr, rangePath + ".start_time");
  }
  for (const auto& [key, value] : metadata.items()) {
    if (key.empty() || key[0] == '@' || In(key, {"name", "pathurl", "mediaSource", "duration"})) continue;
    const std::string path = inPath + ".metadata.fcp_xml." + key;
    if (key == "rate") {
      Managed(file, key, value, path, [&](const Json& inKept) { AddRate(file, rate, &inKept); });
    } else if (key == "timecode") {
      Managed(file, key, value, path,
              [&](const Json& inKept) { AddTimecode(file, start, rate.rate, &inKept, rangePath + ".start_time"); });
    } else {
      AppendValue(file, key, value, inPath + ".metadata.fcp_xml." + key);
    }
  }
  return file;
}

// Accepts constant speed changes and filters that carry fcp_xml metadata. Other effects are
// refused, a freeze frame among them, because dropping one would change the picture.
void Writer::Filters(Node& ioItem, const std::vector<otio::Effect>& inEffects, const std::string& inPath) {
  for (size_t i = 0; i < inEffects.size(); ++i) {
    const otio::Effect& effect = inEffects[i];
    const std::string path = inPath + ".effects[" + std::to_string(i) + "]";
    const bool linear = effect.kind == otio::Effect::Kind::kLinearTimeWarp;
    static const Json kNone = Json::object();
    const Json* otherMetadata = Member(effect.other, "metadata");
    // A speed change has its metadata in a field of the model, while another effect is held as raw
    // JSON and has it under "metadata" there.
    const Json& metadata = FcpMetadata(linear                     ? effect.metadata
                                       : otherMetadata != nullptr ? *otherMetadata
                                                                  : kNone,
                                       path);
    std::string schema = linear ? "LinearTimeWarp.1" : "FreezeFrame.1";
    if (effect.kind == otio::Effect::Kind::kOther) {
      const Json* kept = Member(effect.other, "OTIO_SCHEMA");
      schema = kept != nullptr && kept->is_string() ? kept->get<std::string>() : "";
    }
    if (!linear && (schema != "Effect.1" || metadata.empty())) {
      Fail(path, "the effect \"" + schema +
                     "\", which FCP XML cannot hold: only a constant speed (LinearTimeWarp.1) or a filter "
                     "read from FCP XML");
    }
    std::string name = linear ? effect.name : "";
    if (!linear) {
      if (const Json* kept = Member(effect.other, "name"); kept != nullptr && kept->is_string()) {
        name = kept->get<std::string>();
      }
    }
    Node& node = ioItem.Add("filter").Add("effect");
    // Just speed changes get here with empty metadata, as the check above has refused the others.
    // They receive a fresh time remap filter, and its speed is added further down.
    if (metadata.empty()) {
      node.Add("name", name.empty() ? "Time Remap" : Checked(name, path + ".name"));
      node.Add("effectid", "timeremap");
      node.Add("effectcategory", "motion");
      node.Add("effecttype", "motion");
      node.Add("mediatype", "video");
    } else {
      node.Add("name", Checked(name, path + ".name"));
      FillNode(node, metadata, path + ".metadata.fcp_xml");
    }
    if (!linear) continue;
    const double scalar = effect.timeScalar;
    // The speed parameter, a percentage; its text as read while it still
    // says the same.
    auto parameter = [&node](const char* inId) -> Node* {
      for (Node& child : node.children) {
        Node* id = child.name == "parameter" ? child.Find("parameterid") : nullptr;
        if (id != nullptr && id->text == inId) return &child;
      }
      return nullptr;
    };
    if (parameter("speed") == nullptr) {
      Node& added = node.Add("parameter");
      added.Add("parameterid", "speed");
      added.Add("name", "speed");
    }
    if (parameter("speed")->Find("value") == nullptr) parameter("speed")->Add("value");
    // Fetched after the speed parameter is in place for the same reason: that Add could have moved
    // it.
    Node* reverse = parameter("reverse");
    const bool reversed =
        reverse != nullptr && reverse->Find("value") != nullptr && reverse->Find("value")->text.value_or("") == "TRUE";
    const std::string keptText = parameter("speed")->Find("value")->text.value_or("");
    double kept = 0;
    const auto [end, error] = std::from_chars(keptText.data(), keptText.data() + keptText.size(), kept);
    // A kept "50.0" gives 50 / 100 = 0.5, so a scalar of 0.5 leaves the text alone and does not
    // turn it into "50". With reverse TRUE the same text stands for -0.5. Text that does not parse
    // to its last character counts as different.
    const bool same =
        error == std::errc() && end == keptText.data() + keptText.size() && (reversed ? -kept : kept) / 100.0 == scalar;
    if (same) continue;
    // The sign is carried by the reverse parameter, so -0.5 is written as "50" with reverse TRUE.
    parameter("speed")->Find("value")->text = Number(std::fabs(scalar) * 100.0);
    // An existing reverse parameter is updated even for a forward speed, as a leftover TRUE would
    // turn the clip round. For a forward speed without one, none is added.
    if (scalar < 0 || reverse != nullptr) {
      if (parameter("reverse") == nullptr) {
        Node& added = node.Add("parameter");
        added.Add("parameterid", "reverse");
        added.Add("name", "reverse");
      }
      if (parameter("reverse")->Find("value") == nullptr) parameter("reverse")->Add("value");
      parameter("reverse")->Find("value")->text = scalar < 0 ? "TRUE" : "FALSE";
    }
  }
}

// Serves both sequences and clip items. Times are written as frames from the model, and negative
// ones are refused.
void Writer::Markers(Node& ioParent, const std::vector<otio::Marker>& inMarkers, const std::string& inPath) {
  for (size_t i = 0; i < inMarkers.size(); ++i) {
    const otio::Marker& marker = inMarkers[i];
    const std::string path = inPath + ".markers[" + std::to_string(i) + "]";
    if (marker.start < 0 || marker.duration < 0) Fail(path + ".marked_range", "a negative time");
    const Json& metadata = FcpMetadata(marker.metadata, path);
    Node& node = ioParent.Add("marker");
    Attributes(node, metadata, path);
    node.Add("name", Checked(marker.name, path + ".name"));
    if (!marker.comment.empty()) node.Add("comment", Checked(marker.comment, path + ".comment"));
    node.Add("in", std::to_string(marker.start));
    // An out of -1 marks a single point: start 24 with duration 0 gives in 24 and out -1, and with
    // duration 10 it gives out 34.
    node.Add("out", marker.duration > 0 ? std::to_string(marker.start + marker.duration) : "-1");
    for (const auto& [key, value] : metadata.items()) {
      if (key.empty() || key[0] == '@' || In(key, {"name", "comment", "in", "out"})) continue;
      AppendValue(node, key, value, path + ".metadata.fcp_xml." + key);
    }
  }
}

}  // namespace

// A fresh Writer per call, so no file ids or counts carry over from one document to the next.
std::string XmemlWriter::Write(std::string_view inJson) { return Writer().Write(inJson); }

}  // namespace fcp7xml

/*
 * Turns the scanner messages into byte frames and back. Each Encode function fills a Writer with a
 * type byte and its fields in a fixed order, and Finish puts the payload's length in front. On the
 * receiving side FrameReader gathers bytes in whatever pieces they arrive and hands out whole
 * payloads, which a Decode function takes apart with a Reader. Nothing in the bytes names a field,
 * so an encoder and its decoder must keep the same order and widths. Decoders treat a payload as
 * untrusted: lengths, counts, flags and enum values are checked before a message is accepted.
 */
#include "refhost/ScannerProtocol.h"

#include <set>
#include <utility>
#include <vector>

namespace refhost {

namespace {

using velmar::utility::UTF16String;

// Builds one frame in mOut, with numbers written lowest byte first whatever the machine's own byte
// order.
class Writer {
 public:
  // The first four bytes are held back for the length, which is unknown until Finish; the type
  // byte is therefore the first byte of the payload.
  explicit Writer(uint8_t inType) : mOut(4, '\0') { U8(inType); }
  void U8(uint8_t v) { mOut.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  // Example: 0x01020304 is written as 04 03 02 01.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Id(const velmar::utility::Guid& g) {
    U32(g.mData1);
    U16(g.mData2);
    U16(g.mData3);
    for (uint8_t b : g.mData4) U8(b);
  }
  // A count, then for each value its name, its kind and either a number or a text. The kind goes
  // ahead of the content because Reader::Values needs it to know which of the two follows.
  void Values(const Quor::RegistryKey& inKey) {
    const std::vector<Quor::RegistryKey::Value> values = inKey.GetValues();
    U32(static_cast<uint32_t>(values.size()));
    for (const Quor::RegistryKey::Value& v : values) {
      Units(v.name);
      U8(static_cast<uint8_t>(v.kind));
      if (v.kind == Quor::RegistryKey::ValueKind::kUInt32)
        U32(v.number);
      else
        Units(v.text);
    }
  }
  void Bytes(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    mOut += s;
  }
  void Raw(const std::string& s) { mOut += s; }
  // The count is in UTF-16 units, not bytes: u"ab" becomes 02 00 00 00 61 00 62 00.
  void Units(const UTF16String& s) {
    U32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s) U16(static_cast<uint16_t>(c));
  }
  // The frame, its length filled in.
  std::string Finish() {
    // The length leaves out its own four bytes. A fetch answer has 4 + 1 + 1 = 6 bytes in mOut, so
    // its length is 2.
    const uint32_t length = static_cast<uint32_t>(mOut.size() - 4);
    for (int i = 0; i < 4; ++i) mOut[i] = static_cast<char>(length >> (8 * i));
    // The buffer is moved out, so a Writer is finished with after this call.
    return std::move(mOut);
  }

 private:
  std::string mOut;
};

// Reads fields off one payload; the first problem sticks and every later
// read gives zeros, so a decoder checks once, at the end.
class Reader {
 public:
  // Only a reference is kept: the payload must outlive the Reader.
  explicit Reader(const std::string& inPayload) : mData(inPayload) {}
  uint8_t U8() {
    if (!Have(1)) return 0;
    return static_cast<uint8_t>(mData[mPos++]);
  }
  uint16_t U16() {
    if (!Have(2)) return 0;
    // The bytes pass through uint8_t first; where char is signed, a byte such as 0xFF would
    // otherwise widen to -1 and set all the higher bits.
    const uint16_t v = static_cast<uint16_t>(uint8_t(mData[mPos]) | uint8_t(mData[mPos + 1]) << 8);
    mPos += 2;
    return v;
  }
  uint32_t U32() {
    if (!Have(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(mData[mPos + i])) << (8 * i);
    mPos += 4;
    return v;
  }
  uint64_t U64() {
    // The low half is read in its own statement because C++ does not fix the order in which the
    // two operands of | are evaluated.
    const uint64_t low = U32();
    return low | uint64_t(U32()) << 32;
  }
  velmar::utility::Guid Id() {
    velmar::utility::Guid g;
    g.mData1 = U32();
    g.mData2 = U16();
    g.mData3 = U16();
    for (uint8_t& b : g.mData4) b = U8();
    return g;
  }
  // A key's values: bounded in count and size, each name once.
  std::vector<Quor::RegistryKey::Value> Values() {
    const uint32_t count = U32();
    // Fail also keeps the loop below from starting, so an excessive count reads nothing.
    if (count > ScannerProtocol::kMaxValues) Fail("too many values");
    std::vector<Quor::RegistryKey::Value> values;
    std::set<UTF16String> names;
    for (uint32_t i = 0; i < count && !Failed(); ++i) {
      Quor::RegistryKey::Value v{};
      v.name = Units(ScannerProtocol::kMaxNameUnits, "value name");
      const uint8_t kind = U8();
      if (kind == uint8_t(Quor::RegistryKey::ValueKind::kUInt32)) {
        v.kind = Quor::RegistryKey::ValueKind::kUInt32;
        v.number = U32();
      } else if (kind == uint8_t(Quor::RegistryKey::ValueKind::kString)) {
        v.kind = Quor::RegistryKey::ValueKind::kString;
        v.text = Units(ScannerProtocol::kMaxTextUnits, "value text");
      } else {
        Fail("unknown value kind");
        break;
      }
      if (!names.insert(v.name).second) {
        Fail("a value named twice");
        break;
      }
      values.push_back(std::move(v));
    }
    return values;
  }
  std::string Bytes(uint32_t inMax, const char* inWhat) {
    const uint32_t n = U32();
    if (n > inMax) return Fail(std::string(inWhat) + " too long"), std::string();
    // The bytes must be present before the string is made, so a false length cannot cause a large
    // allocation.
    if (!Have(n)) return std::string();
    std::string s = mData.substr(mPos, n);
    mPos += n;
    return s;
  }
  UTF16String Units(uint32_t inMax, const char* inWhat) {
    const uint32_t n = U32();
    if (n > inMax) return Fail(std::string(inWhat) + " too long"), UTF16String();
    // Each unit takes two bytes; the product is formed in size_t, and checked before the string is
    // allocated.
    if (!Have(size_t(n) * 2)) return UTF16String();
    UTF16String s(n, u'\0');
    for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(U16());
    return s;
  }
  bool Failed() const { return mFailed; }
  // Keeps the first reason only, since later failures tend to follow from it. Moving mPos to the
  // end leaves nothing more to read.
  void Fail(const std::string& inWhy) {
    if (mError.empty()) mError = inWhy;
    mPos = mData.size();
    mFailed = true;
  }
  // True when every byte was read and nothing was wrong.
  bool Done(std::string& outError) {
    if (!mFailed && mPos != mData.size()) Fail("bytes after the message");
    if (mFailed) outError = mError;
    return !mFailed;
  }

 private:
  bool Have(size_t inCount) {
    if (mFailed) return false;
    // Compared by subtraction: mPos never passes the end, so this cannot wrap, while mPos +
    // inCount could.
    if (mData.size() - mPos < inCount) {
      Fail("message cut short");
      return false;
    }
    return true;
  }

  const std::string& mData;
  size_t mPos = 0;
  bool mFailed = false;
  std::string mError;
};

// Takes the type byte off the payload, so it must be the first read. Decoders may ignore the
// result, as the failure stays in the Reader until Done.
bool CheckType(Reader& ioReader, uint8_t inType) {
  if (ioReader.U8() == inType) return true;
  ioReader.Fail("unexpected message type");
  return false;
}

// The states a scanner can find by probing; the others are the host's own.
bool ScannerState(uint8_t inState) {
  using State = PluginCache::State;
  return inState == uint8_t(State::kModule) || inState == uint8_t(State::kNotAModule) ||
         inState == uint8_t(State::kCrashed) || inState == uint8_t(State::kLoadFailed) ||
         inState == uint8_t(State::kThrew);
}

}  // namespace

std::string ScannerProtocol::EncodeHello() {
  Writer w(kHello);
  w.U32(kMagic);
  w.U32(kVersion);
  return w.Finish();
}

std::string ScannerProtocol::EncodeProbe(uint32_t inSequence, const UTF16String& inPath) {
  Writer w(kProbe);
  w.U32(inSequence);
  w.Units(inPath);
  return w.Finish();
}

std::string ScannerProtocol::EncodeOutcome(const Outcome& inOutcome) {
  const PluginCache::Entry& e = inOutcome.entry;
  Writer w(kOutcome);
  w.U32(inOutcome.sequence);
  w.Units(e.path);
  w.U8(static_cast<uint8_t>(e.state));
  w.Id(e.factoryID);
  // Cut to the limit the decoder enforces; a longer reason would make it refuse the whole outcome.
  w.Bytes(e.reason.substr(0, kMaxReasonBytes));
  // Bit 0 is stored and bit 1 is ends, so both together give 3, the highest value DecodeOutcome
  // accepts.
  w.U8(static_cast<uint8_t>((inOutcome.stored ? 1 : 0) | (inOutcome.ends ? 2 : 0)));
  w.Values(e.key);
  return w.Finish();
}

bool ScannerProtocol::DecodeHello(const std::string& inPayload, uint32_t& outVersion, std::string& outError) {
  Reader r(inPayload);
  CheckType(r, kHello);
  if (r.U32() != kMagic) r.Fail("not a plug-in scanner's greeting");
  // Set even when the greeting is refused; it means something only when the function returns true.
  outVersion = r.U32();
  return r.Done(outError);
}

bool ScannerProtocol::DecodeProbe(const std::string& inPayload, uint32_t& outSequence, UTF16String& outPath,
                                  std::string& outError) {
  Reader r(inPayload);
  CheckType(r, kProbe);
  outSequence = r.U32();
  outPath = r.Units(kMaxPathUnits, "path");
  return r.Done(outError);
}

bool ScannerProtocol::DecodeOutcome(const std::string& inPayload, Outcome& outOutcome, std::string& outError) {
  Outcome o;
  Reader r(inPayload);
  CheckType(r, kOutcome);
  o.sequence = r.U32();
  o.entry.path = r.Units(kMaxPathUnits, "path");
  const uint8_t state = r.U8();
  if (!ScannerState(state)) r.Fail("unknown state " + std::to_string(state));
  // The cast may hold a value outside the accepted states for a moment, but Done below then fails
  // and the local outcome is dropped.
  o.entry.state = static_cast<PluginCache::State>(state);
  o.entry.factoryID = r.Id();
  o.entry.reason = r.Bytes(kMaxReasonBytes, "reason");
  const uint8_t flags = r.U8();
  if (flags > 3) r.Fail("bad flags");
  o.stored = (flags & 1) != 0;
  o.ends = (flags & 2) != 0;
  std::vector<Quor::RegistryKey::Value> values = r.Values();
  if (!r.Done(outError)) return false;
  // What the states allow: only a module has properties, only a failure a
  // reason.
  const bool isModule = o.entry.state == PluginCache::State::kModule;
  if (!isModule && (!values.empty() || o.stored || !o.entry.factoryID.IsNil())) {
    outError = "properties for a plug-in that is no module";
    return false;
  }
  if (isModule && (o.entry.factoryID.IsNil() || !o.entry.reason.empty())) {
    outError = "a module without its factory";
    return false;
  }
  o.entry.key.SetValues(std::move(values));
  // Assigned only after every check, so a refused message leaves the caller's outcome as it was.
  outOutcome = std::move(o);
  return true;
}

// Gives an empty string when the conversion does not fit the limits; a real frame has at least
// five bytes, so the two cannot be confused. The order's pluginFile is not sent and comes out of
// DecodeConvert empty.
std::string ScannerProtocol::EncodeConvert(const Conversion& inConversion) {
  const ConversionOrder& order = inConversion.order;
  if (inConversion.settings.size() > kMaxSettingsBytes || inConversion.plugin.size() > kMaxPathUnits ||
      order.file.size() > kMaxPathUnits || order.source.size() > kMaxPathUnits)
    return std::string();
  Writer w(kConvert);
  // 1 is an open and 2 a save; 0 is left unused, so the decoder rejects it.
  w.U8(order.save ? 2 : 1);
  w.U8(static_cast<uint8_t>((inConversion.headless ? 1 : 0) | (order.silent ? 2 : 0) | (order.hasSetup ? 4 : 0)));
  w.U16(inConversion.languageID);
  w.Units(inConversion.plugin);
  w.Id(inConversion.factoryID);
  w.Values(inConversion.key);
  w.Units(order.file);
  w.Units(order.source);
  w.Id(order.guid);
  w.Bytes(inConversion.settings);
  std::string frame = w.Finish();
  // Fields that each keep their limit can still add up to too much, so the payload, without the
  // length prefix, is measured as a whole.
  return frame.size() - 4 > kMaxPayload ? std::string() : frame;
}

bool ScannerProtocol::DecodeConvert(const std::string& inPayload, Conversion& outConversion, std::string& outError) {
  Conversion c;
  Reader r(inPayload);
  CheckType(r, kConvert);
  const uint8_t direction = r.U8();
  if (direction != 1 && direction != 2) r.Fail("unknown direction");
  c.order.save = direction == 2;
  const uint8_t flags = r.U8();
  if (flags > 7) r.Fail("unknown flags");
  c.headless = (flags & 1) != 0;
  c.order.silent = (flags & 2) != 0;
  c.order.hasSetup = (flags & 4) != 0;
  c.languageID = r.U16();
  c.plugin = r.Units(kMaxPathUnits, "path");
  c.factoryID = r.Id();
  std::vector<Quor::RegistryKey::Value> values = r.Values();
  c.order.file = r.Units(kMaxPathUnits, "file");
  c.order.source = r.Units(kMaxPathUnits, "source");
  c.order.guid = r.Id();
  c.settings = r.Bytes(kMaxSettingsBytes, "settings block");
  if (!r.Done(outError)) return false;
  c.key.SetValues(std::move(values));
  outConversion = std::move(c);
  return true;
}

std::string ScannerProtocol::EncodeProgress(const Progress& inProgress) {
  Writer w(kProgress);
  w.U64(inProgress.delivered);
  w.U64(inProgress.sourceRead);
  w.U64(inProgress.sourceSize);
  return w.Finish();
}

bool ScannerProtocol::DecodeProgress(const std::string& inPayload, Progress& outProgress, std::string& outError) {
  Reader r(inPayload);
  CheckType(r, kProgress);
  Progress p;
  p.delivered = r.U64();
  p.sourceRead = r.U64();
  p.sourceSize = r.U64();
  if (!r.Done(outError)) return false;
  outProgress = p;
  return true;
}

// Carries the outcome without its data: an open's bytes are described only by dataSize and
// dataAddress.
std::string ScannerProtocol::EncodeConverted(const Converted& inConverted) {
  Writer w(kConverted);
  w.U8(static_cast<uint8_t>(inConverted.outcome.kind));
  w.U32(inConverted.outcome.crashCode);
  w.U8(inConverted.outcome.inSetup ? 1 : 0);
  w.Bytes(inConverted.outcome.message.substr(0, kMaxMessageBytes));
  // A block too large to come back is not brought back: the module keeps
  // the one it had.
  w.Bytes(inConverted.settings.size() > kMaxSettingsBytes ? std::string() : inConverted.settings);
  w.U64(inConverted.dataSize);
  w.U64(inConverted.dataAddress);
  return w.Finish();
}

std::string ScannerProtocol::EncodeFetch(bool inFetched) {
  Writer w(kFetch);
  w.U8(inFetched ? 1 : 0);
  return w.Finish();
}

bool ScannerProtocol::DecodeFetch(const std::string& inPayload, bool& outFetched, std::string& outError) {
  Reader r(inPayload);
  CheckType(r, kFetch);
  const uint8_t fetched = r.U8();
  if (fetched > 1) r.Fail("bad fetch answer");
  outFetched = fetched == 1;
  return r.Done(outError);
}

// The bytes carry no count of their own, as the frame's length gives it. With the type byte they
// must fit in kMaxPayload, or FrameReader refuses the frame.
std::string ScannerProtocol::EncodeData(const std::string& inBytes) {
  Writer w(kData);
  w.Raw(inBytes);
  return w.Finish();
}

bool ScannerProtocol::DecodeConverted(const std::string& inPayload, Converted& outConverted, std::string& outError) {
  Reader r(inPayload);
  CheckType(r, kConverted);
  Converted c;
  const uint8_t kind = r.U8();
  // Accepts 1 to 5 and 9. Kinds 6 to 8 (process ended, timed out, cancelled by the host) are not
  // taken from a message.
  if ((kind < uint8_t(ConversionOutcome::Kind::kSucceeded) || kind > uint8_t(ConversionOutcome::Kind::kThrew)) &&
      kind != uint8_t(ConversionOutcome::Kind::kHostError))
    r.Fail("unknown outcome " + std::to_string(kind));
  c.outcome.kind = static_cast<ConversionOutcome::Kind>(kind);
  c.outcome.crashCode = r.U32();
  const uint8_t inSetup = r.U8();
  if (inSetup > 1) r.Fail("bad setup flag");
  c.outcome.inSetup = inSetup == 1;
  c.outcome.message = r.Bytes(kMaxMessageBytes, "message");
  c.settings = r.Bytes(kMaxSettingsBytes, "settings block");
  c.dataSize = r.U64();
  c.dataAddress = r.U64();
  if (!r.Done(outError)) return false;
  if (c.dataSize > 0 && c.outcome.kind != ConversionOutcome::Kind::kSucceeded) {
    outError = "data for a conversion that did not succeed";
    return false;
  }
  outConverted = std::move(c);
  return true;
}

void ScannerProtocol::FrameReader::Append(const char* inBytes, size_t inCount) {
  // A broken stream stays broken: with a wrong length there is no telling where the next frame
  // starts.
  if (!mError.empty()) return;
  // Drop what was consumed before growing, so the buffer stays within one
  // frame and one read.
  if (mStart > 0 && mStart == mBuffer.size()) {
    mBuffer.clear();
    mStart = 0;
  } else if (mStart > (1u << 16)) {
    // Erasing shifts the unread bytes down, so it waits until more than 65536 consumed bytes have
    // piled up.
    mBuffer.erase(0, mStart);
    mStart = 0;
  }
  mBuffer.append(inBytes, inCount);
}

// Hands out at most one payload a call. One Append may bring several frames, so call it again
// until it answers kNeedMore or kBroken.
ScannerProtocol::FrameReader::Status ScannerProtocol::FrameReader::Next(std::string& outPayload) {
  if (!mError.empty()) return Status::kBroken;
  const size_t available = mBuffer.size() - mStart;
  if (available < 4) return Status::kNeedMore;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= uint32_t(uint8_t(mBuffer[mStart + i])) << (8 * i);
  // Zero is refused because every payload has at least its type byte. The upper bound is checked
  // before waiting for the body, so a wild length is not buffered for.
  if (length == 0 || length > kMaxPayload) {
    mError = "frame length " + std::to_string(length) + " out of bounds";
    return Status::kBroken;
  }
  // Nothing is consumed here: the prefix stays in the buffer and is read again on the next call.
  if (available - 4 < length) return Status::kNeedMore;
  outPayload.assign(mBuffer, mStart + 4, length);
  mStart += 4 + size_t(length);
  return Status::kPayload;
}

}  // namespace refhost

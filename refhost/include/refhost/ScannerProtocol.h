// The messages between the plug-in framework and keelson-plugin-scanner, the
// process that probes new or changed plug-in libraries so that a plug-in
// which aborts, exits, hangs or corrupts its heap fails alone.
//
// The channel is a byte stream of its own (never the scanner's standard
// output or error, where plug-ins may print). Each message is one frame:
//
//   u32 payload length (little-endian, 1 .. kMaxPayload), then the payload,
//   whose first byte is the message type.
//
//   kHello    scanner -> host, once, first: u32 kMagic, u32 kVersion
//   kProbe    host -> scanner: u32 sequence, units path
//   kOutcome  scanner -> host: u32 sequence, units path, u8 state,
//             guid factory (u32, u16, u16, 8 bytes), bytes reason (UTF-8),
//             u8 flags (1 stored, 2 the scanner ends after this answer: the
//             probe left a thread, a process, a library or a signal handler
//             behind), values: u32 value count, then per value: units
//             name, u8 kind (1 number, 2 text), then u32 number or units text
//
// A conversion has a scanner process of its own, which ends after it:
//
//   kConvert   host -> scanner, instead of any probe: u8 direction (1 open,
//              2 save), u8 flags (1 headless, 2 silent, 4 has setup), u16
//              language id, units plug-in path, guid factory, values (the
//              module's properties), units file, units source, guid (the
//              save's), bytes settings block
//   kProgress  scanner -> host, any number: u64 bytes delivered, u64 source
//              bytes read, u64 source size
//   kData      scanner -> host, before kConverted, only when the data file
//              cannot be written (a plug-in lowered the process's file size
//              limit for good): the next bytes of the opened project
//   kConverted scanner -> host: u8 outcome kind (1 to 5, or 9), u32 crash
//              code, u8 in setup, bytes message, bytes settings block, u64
//              size of the opened project, u64 its address in the scanner's
//              memory, or 0 when it is in the data file the host handed the
//              scanner ("--data N") or in the kData messages before this one
//   kFetch     host -> scanner, after a kConverted with an address: u8 1 when
//              the host read the bytes itself (the scanner ends), 0 when it
//              could not (the scanner writes them into the data file and
//              answers kConverted again, without an address). A host that
//              closes the channel means 1.
//
// After a kConverted with an address the scanner holds the bytes still
// until the host answers or the channel closes.
//
// where "units" is a u32 count followed by that many UTF-16 units (two bytes
// each, little-endian) and "bytes" a u32 count and the bytes. Every count has
// an upper bound below; a frame whose fields do not fill it exactly, or that
// breaks a bound, is refused as a whole. The host trusts nothing the scanner
// sends: it also checks that an outcome answers the probe it sent (sequence
// and path), so a lying scanner can fail the plug-in it was probing but can
// never relabel another one.
#pragma once

#include <cstdint>
#include <string>

#include "HostAPI.h"
#include "refhost/ConversionCall.h"
#include "refhost/PluginCache.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

class HOST_API ScannerProtocol {
 public:
  // Bump kVersion whenever the layout of any message changes; a host refuses
  // a scanner that greets it with another version.
  static constexpr uint32_t kMagic = 0x4E43534Bu;  // "KSCN"
  static constexpr uint32_t kVersion = 3;

  static constexpr uint32_t kMaxPayload = 1u << 20;
  static constexpr uint32_t kMaxPathUnits = 32768;
  static constexpr uint32_t kMaxReasonBytes = 4096;
  static constexpr uint32_t kMaxValues = 256;
  static constexpr uint32_t kMaxNameUnits = 1024;
  static constexpr uint32_t kMaxTextUnits = 65536;
  static constexpr uint32_t kMaxSettingsBytes = 512u << 10;
  static constexpr uint32_t kMaxMessageBytes = 65536;
  static constexpr uint64_t kMaxDataInChannel = uint64_t{4} << 30;

  enum MessageType : uint8_t {
    kHello = 1,
    kProbe = 2,
    kOutcome = 3,
    kConvert = 4,
    kProgress = 5,
    kConverted = 6,
    kData = 7,
    kFetch = 8
  };

  struct Outcome {
    uint32_t sequence = 0;
    PluginCache::Entry entry;  // path, state, factoryID, reason, key; no file identity
    bool stored = false;       // kModule: the key holds every property
    bool ends = false;         // the scanner ends after this answer
  };

  struct Conversion {
    ConversionOrder order;  // pluginFile is not sent: the scanner makes it from `plugin`
    velmar::utility::UTF16String plugin;
    velmar::utility::Guid factoryID;
    Quor::RegistryKey key;  // the module's properties
    std::string settings;   // the module's settings block
    bool headless = false;
    uint16_t languageID = 1033;
  };
  struct Progress {
    uint64_t delivered = 0;
    uint64_t sourceRead = 0;
    uint64_t sourceSize = 0;
  };
  struct Converted {
    ConversionOutcome outcome;  // kinds kSucceeded to kThrew, or kHostError; no data
    std::string settings;
    uint64_t dataSize = 0;
    uint64_t dataAddress = 0;
  };

  // Whole frames, header included.
  static std::string EncodeHello();
  static std::string EncodeProbe(uint32_t inSequence, const velmar::utility::UTF16String& inPath);
  static std::string EncodeOutcome(const Outcome& inOutcome);
  // Empty when the conversion does not fit a frame (a settings block over
  // kMaxSettingsBytes, a path over kMaxPathUnits).
  static std::string EncodeConvert(const Conversion& inConversion);
  static std::string EncodeProgress(const Progress& inProgress);
  static std::string EncodeConverted(const Converted& inConverted);
  // inBytes: at most kMaxPayload - 1.
  static std::string EncodeData(const std::string& inBytes);
  static std::string EncodeFetch(bool inFetched);
  static bool DecodeFetch(const std::string& inPayload, bool& outFetched, std::string& outError);

  // Each decodes one payload (type byte included). False, with what was
  // wrong, when it is not exactly one well-formed message of its type.
  static bool DecodeHello(const std::string& inPayload, uint32_t& outVersion, std::string& outError);
  static bool DecodeProbe(const std::string& inPayload, uint32_t& outSequence, velmar::utility::UTF16String& outPath,
                          std::string& outError);
  static bool DecodeOutcome(const std::string& inPayload, Outcome& outOutcome, std::string& outError);
  static bool DecodeConvert(const std::string& inPayload, Conversion& outConversion, std::string& outError);
  static bool DecodeProgress(const std::string& inPayload, Progress& outProgress, std::string& outError);
  static bool DecodeConverted(const std::string& inPayload, Converted& outConverted, std::string& outError);
  // The type byte of a payload, 0 for an empty one.
  static uint8_t TypeOf(const std::string& inPayload) {
    return inPayload.empty() ? 0 : static_cast<uint8_t>(inPayload[0]);
  }

  // Cuts a byte stream into payloads. Bytes go in as they arrive, in pieces
  // of any size; a length outside 1 .. kMaxPayload makes the reader broken
  // for good, since nothing after it can be trusted to start a frame.
  class HOST_API FrameReader {
   public:
    void Append(const char* inBytes, size_t inCount);
    enum class Status { kNeedMore, kPayload, kBroken };
    // kPayload moves the next whole payload into outPayload.
    Status Next(std::string& outPayload);
    // Bytes received that do not make a whole frame yet.
    bool HasPartial() const { return mBuffer.size() > mStart; }
    const std::string& Error() const { return mError; }

   private:
    std::string mBuffer;
    size_t mStart = 0;
    std::string mError;
  };
};

}  // namespace refhost

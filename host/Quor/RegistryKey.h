// A persistent store of named values that the plug-in framework keeps for
// one plug-in. Values are 32-bit numbers or wide strings; strings are kept
// whole, with their length, whatever units they hold (embedded NULs and
// lone surrogates included).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "HostAPI.h"
#include "velmar/utility/UTF16String.h"

namespace Quor {

// Statuses of the key's operations (negative: failure).
constexpr int32_t kRegistryStatusOK = 0;
constexpr int32_t kRegistryStatusNotFound = static_cast<int32_t>(0x80070002u);
constexpr int32_t kRegistryStatusWrongType = static_cast<int32_t>(0x8007000Du);
constexpr int32_t kRegistryStatusFailed = static_cast<int32_t>(0x80004005u);

class HOST_API RegistryKey {
 public:
  using String = velmar::utility::UTF16String;

  enum class ValueKind : uint8_t { kUInt32 = 1, kString = 2 };
  struct Value {
    String name;
    ValueKind kind;
    uint32_t number;
    String text;
  };

  // Values still encoded as the store keeps them; a key looks each one up
  // there when asked for it. A key reading from them decodes them all only when it is
  // changed or its values are listed, so a store can hand out many keys
  // without building every value of every key. The store keeps the object
  // alive for as long as a key holds it; it never changes.
  class EncodedValues {
   public:
    virtual int32_t GetUInt32Value(const String& inName, uint32_t& outValue) const = 0;
    virtual int32_t GetStringValue(const String& inName, String& outValue) const = 0;
    virtual std::vector<Value> Decode() const = 0;

   protected:
    ~EncodedValues() = default;
  };

  int32_t GetUInt32Value(const String& inName, uint32_t& outValue) const;
  int32_t GetStringValue(const String& inName, String& outValue) const;
  int32_t SetUInt32Value(const String& inName, uint32_t inValue);
  int32_t SetStringValue(const String& inName, const String& inValue);

  // For the framework's own store: every value, in the order it was first
  // set, for writing the key out.
  std::vector<Value> GetValues() const;
  // Replaces every value at once, in the given order (the store reading a
  // key back in).
  void SetValues(std::vector<Value>&& inValues);
  // Replaces every value at once with ones still encoded.
  void SetEncodedValues(std::shared_ptr<const EncodedValues> inValues);
  void Clear();

 private:
  const Value* Find(const String& inName) const;
  // The value of that name, added after the others when there is none.
  Value& Slot(const String& inName);

  // Either the values are encoded (mEncoded set, mValues empty) or they are
  // all in mValues.
  std::vector<Value> mValues;
  std::shared_ptr<const EncodedValues> mEncoded;
};

}  // namespace Quor

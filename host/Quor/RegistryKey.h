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

  RegistryKey();
  ~RegistryKey();
  RegistryKey(const RegistryKey& inOther);
  RegistryKey& operator=(const RegistryKey& inOther);

  int32_t GetUInt32Value(const String& inName, uint32_t& outValue) const;
  int32_t GetStringValue(const String& inName, String& outValue) const;
  int32_t SetUInt32Value(const String& inName, uint32_t inValue);
  int32_t SetStringValue(const String& inName, const String& inValue);

  // For the framework's own store: the values in the order they were first
  // set, and adding one back when the store is read.
  std::vector<Value> GetValues() const;
  // Replaces every value at once, in the given order.
  void SetValues(std::vector<Value>&& inValues);
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Quor

// An in-memory registry key. Values stay in the order they were first set
// (the framework's store writes them out in that order). A key holds a
// dozen values or so, so a search in order beats any index.
#include "Quor/RegistryKey.h"

#include "HostState.h"

namespace Quor {

namespace {

int32_t InjectedFailure(const char* inOperation, const RegistryKey::String& inName) {
  return refhost::HostState::Get().TakeRegistryFailure(inOperation, inName);
}

}  // namespace

// Searches mValues only, so callers must deal with mEncoded first. The pointer holds until mValues
// next changes.
const RegistryKey::Value* RegistryKey::Find(const String& inName) const {
  for (const Value& value : mValues)
    if (value.name == inName) return &value;
  return nullptr;
}

// Finds the value to write or appends a new one, which keeps first-set order. The reference holds
// only until mValues next changes, since a push_back may move the elements.
RegistryKey::Value& RegistryKey::Slot(const String& inName) {
  // The first write turns the encoded form into plain values, because the shared encoded object is
  // const and may have other owners. Decoding comes before the reset, which may drop the last
  // reference.
  if (mEncoded) {
    mValues = mEncoded->Decode();
    mEncoded.reset();
  }
  for (Value& value : mValues)
    if (value.name == inName) return value;
  // The kind is only a placeholder: both setters overwrite it along with the content.
  mValues.push_back(Value{inName, ValueKind::kUInt32, 0, String()});
  return mValues.back();
}

int32_t RegistryKey::GetUInt32Value(const String& inName, uint32_t& outValue) const {
  // A nonzero injected status ends the call before any lookup, leaving outValue untouched.
  if (int32_t status = InjectedFailure("GetUInt32Value", inName)) return status;
  if (mEncoded) return mEncoded->GetUInt32Value(inName, outValue);
  const Value* value = Find(inName);
  if (value == nullptr) return kRegistryStatusNotFound;
  if (value->kind != ValueKind::kUInt32) return kRegistryStatusWrongType;
  outValue = value->number;
  return kRegistryStatusOK;
}

int32_t RegistryKey::GetStringValue(const String& inName, String& outValue) const {
  if (int32_t status = InjectedFailure("GetStringValue", inName)) return status;
  if (mEncoded) return mEncoded->GetStringValue(inName, outValue);
  const Value* value = Find(inName);
  if (value == nullptr) return kRegistryStatusNotFound;
  if (value->kind != ValueKind::kString) return kRegistryStatusWrongType;
  outValue = value->text;
  return kRegistryStatusOK;
}

int32_t RegistryKey::SetUInt32Value(const String& inName, uint32_t inValue) {
  // Checked before Slot, so an injected failure neither adds a value nor decodes the encoded form.
  if (int32_t status = InjectedFailure("SetUInt32Value", inName)) return status;
  Value& value = Slot(inName);
  value.kind = ValueKind::kUInt32;
  value.number = inValue;
  // Drops the old text when a string value becomes a number.
  value.text.clear();
  return kRegistryStatusOK;
}

int32_t RegistryKey::SetStringValue(const String& inName, const String& inValue) {
  if (int32_t status = InjectedFailure("SetStringValue", inName)) return status;
  Value& value = Slot(inName);
  value.kind = ValueKind::kString;
  value.number = 0;
  value.text = inValue;
  return kRegistryStatusOK;
}

std::vector<RegistryKey::Value> RegistryKey::GetValues() const { return mEncoded ? mEncoded->Decode() : mValues; }

void RegistryKey::SetValues(std::vector<Value>&& inValues) {
  mEncoded.reset();
  mValues = std::move(inValues);
}

// Stores the encoded form without decoding it; reads go through it until a write needs plain
// values. Clearing mValues keeps to the rule that only one form holds the key's content.
void RegistryKey::SetEncodedValues(std::shared_ptr<const EncodedValues> inValues) {
  mValues.clear();
  mEncoded = std::move(inValues);
}

void RegistryKey::Clear() {
  mEncoded.reset();
  mValues.clear();
}

}  // namespace Quor

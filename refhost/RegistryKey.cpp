// An in-memory registry key. Values stay in the order they were first set
// (the framework's store writes them out in that order). A key holds a
// dozen values or so, so a search in order beats any index.
#include "Quor/RegistryKey.h"

#include "HostState.h"

namespace Quor {

// Names are unique as long as values enter through Slot.
struct RegistryKey::Impl {
  std::vector<Value> values;

  const Value* Find(const String& inName) const {
    for (const Value& value : values)
      if (value.name == inName) return &value;
    return nullptr;
  }
  // Returns the existing value, or appends an empty one whose kind the caller then sets. The
  // append may move the vector, so earlier pointers and references into values no longer hold.
  Value& Slot(const String& inName) {
    for (Value& value : values)
      if (value.name == inName) return value;
    values.push_back(Value{inName, ValueKind::kUInt32, 0, String()});
    return values.back();
  }
};

namespace {

// Each getter and setter asks this first; a nonzero status is returned at once, before the key is
// read or changed.
int32_t InjectedFailure(const char* inOperation, const RegistryKey::String& inName) {
  return refhost::HostState::Get().TakeRegistryFailure(inOperation, inName);
}

}  // namespace

RegistryKey::RegistryKey() : mImpl(new Impl()) {}
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(const RegistryKey& inOther) : mImpl(new Impl(*inOther.mImpl)) {}

RegistryKey& RegistryKey::operator=(const RegistryKey& inOther) {
  // Copies are deep. The new Impl is built before the old one is released, so a failed allocation
  // leaves this key unchanged.
  if (this != &inOther) mImpl.reset(new Impl(*inOther.mImpl));
  return *this;
}

// outValue is written only on success. A value of the other kind is reported as a wrong type, not
// converted.
int32_t RegistryKey::GetUInt32Value(const String& inName, uint32_t& outValue) const {
  if (int32_t status = InjectedFailure("GetUInt32Value", inName)) return status;
  const Value* value = mImpl->Find(inName);
  if (value == nullptr) return kRegistryStatusNotFound;
  if (value->kind != ValueKind::kUInt32) return kRegistryStatusWrongType;
  outValue = value->number;
  return kRegistryStatusOK;
}

int32_t RegistryKey::GetStringValue(const String& inName, String& outValue) const {
  if (int32_t status = InjectedFailure("GetStringValue", inName)) return status;
  const Value* value = mImpl->Find(inName);
  if (value == nullptr) return kRegistryStatusNotFound;
  if (value->kind != ValueKind::kString) return kRegistryStatusWrongType;
  outValue = value->text;
  return kRegistryStatusOK;
}

// Setting an existing name keeps its place in the order, even when the kind changes; the text is
// cleared so that no old string lingers.
int32_t RegistryKey::SetUInt32Value(const String& inName, uint32_t inValue) {
  if (int32_t status = InjectedFailure("SetUInt32Value", inName)) return status;
  Value& value = mImpl->Slot(inName);
  value.kind = ValueKind::kUInt32;
  value.number = inValue;
  value.text.clear();
  return kRegistryStatusOK;
}

int32_t RegistryKey::SetStringValue(const String& inName, const String& inValue) {
  if (int32_t status = InjectedFailure("SetStringValue", inName)) return status;
  Value& value = mImpl->Slot(inName);
  value.kind = ValueKind::kString;
  value.number = 0;
  value.text = inValue;
  return kRegistryStatusOK;
}

std::vector<RegistryKey::Value> RegistryKey::GetValues() const { return mImpl->values; }

// Replaces everything without a check for repeated names; with duplicates, Find and Slot see only
// the first.
void RegistryKey::SetValues(std::vector<Value>&& inValues) { mImpl->values = std::move(inValues); }

void RegistryKey::Clear() { mImpl->values.clear(); }

}  // namespace Quor

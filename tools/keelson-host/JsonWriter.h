#pragma once

#include <string>

#include "velmar/utility/UTF16String.h"

namespace keelsonhost {

// Just enough JSON for the host's listings: objects, arrays, strings (UTF-8,
// with NULs and other control characters escaped), numbers and booleans.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(const std::string& inKey);
  JsonWriter& String(const std::string& inUTF8);
  JsonWriter& String(const velmar::utility::UTF16String& inText);
  JsonWriter& Number(long long inValue);
  JsonWriter& Bool(bool inValue);

  const std::string& Text() const { return mText; }

 private:
  void Separate();

  std::string mText;
  bool mNeedComma = false;
};

}  // namespace keelsonhost

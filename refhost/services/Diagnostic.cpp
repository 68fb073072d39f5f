#include "velmar/debug/Diagnostic.h"

#include "refhost/Log.h"

namespace velmar {
namespace debug {

void WriteDiagnosticLine(const char* inLine) {
  // The module writes these where it cannot go on (its fault guard could
  // not be set up), so nothing may be thrown back into it.
  try {
    refhost::LogMessage message;
    message.level = refhost::LogLevel::kError;
    message.topic = refhost::LogTopic::kModule;
    message.text = inLine != nullptr ? inLine : "";
    refhost::Log(message);
  } catch (...) {
  }
}

}  // namespace debug
}  // namespace velmar

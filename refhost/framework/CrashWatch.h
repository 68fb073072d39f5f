// Tells whether a plug-in crashed while the watcher lived: the fault guard
// reports every fault it catches through the crash-report dialog, and the
// watcher notes how many reports there were when it was made. The one place
// where the framework decides that a probe crashed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace refhost {

class CrashWatch {
 public:
  CrashWatch();
  CrashWatch(const CrashWatch&) = delete;
  CrashWatch& operator=(const CrashWatch&) = delete;

  bool Crashed() const;
  // The exception code of the last fault the filter saw (Windows values).
  static uint32_t LastFaultCode();

 private:
  const size_t mReportsBefore;
};

}  // namespace refhost

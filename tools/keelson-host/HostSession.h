#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "refhost/Runtime.h"

namespace keelsonhost {

// One run of the host: the runtime started, its diagnostics printed the way
// the tool prints its own, the plug-ins scanned. The destructor stops the
// runtime.
class HostSession {
 public:
  // Throws std::runtime_error, with the runtime's reason, when it does not
  // start.
  explicit HostSession(const refhost::RuntimeOptions& inOptions);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void Scan() { mFindings = mRuntime->Scan(); }

  refhost::Runtime& Runtime() { return *mRuntime; }
  const refhost::ScanReport& Findings() const { return mFindings; }

 private:
  std::unique_ptr<refhost::Runtime> mRuntime;
  refhost::ScanReport mFindings;
  refhost::LogHandler mPreviousHandler;
};

}  // namespace keelsonhost

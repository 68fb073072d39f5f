#pragma once

#include <string>

#include "Keelson/IProjectConverterFactory.h"
#include "refhost/Host.h"

namespace keelsonhost {

// One run of the host: the host runtime and the module started, the
// plug-ins scanned, the factory at hand. The destructor lets go of every
// module and converter, then stops the module and the host libraries.
class HostSession {
 public:
  explicit HostSession(const refhost::HostOptions& inOptions);
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  bool Scan(std::string& outError);

  ML::IProjectConverterFactory& Factory() { return mHost.Factory(); }
  refhost::Host& Host() { return mHost; }
  const refhost::ScanFindings& Findings() const { return mFindings; }

 private:
  refhost::Host mHost;
  refhost::ScanFindings mFindings;
};

}  // namespace keelsonhost

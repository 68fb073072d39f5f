#pragma once

#include <string>
#include <vector>

#include "Keelson/IProjectConverterFactory.h"
#include "refhost/PluginFramework.h"

namespace keelsonhost {

// One run of the host: the module initialised, the plug-ins scanned, the
// factory at hand. The destructor lets go of every module and converter,
// then shuts the module down.
class HostSession {
 public:
  HostSession();
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  bool Scan(const refhost::PluginFramework::Options& inOptions, std::string& outError);

  ML::IProjectConverterFactory& Factory();
  const refhost::PluginFramework& Framework() const { return mFramework; }

 private:
  refhost::PluginFramework mFramework;
  ML::IProjectConverterFactoryRef mFactory;
};

}  // namespace keelsonhost

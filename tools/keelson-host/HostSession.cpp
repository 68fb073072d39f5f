#include "HostSession.h"

namespace keelsonhost {

HostSession::HostSession(const refhost::HostOptions& inOptions) : mHost(inOptions) { mHost.Initialize(); }

bool HostSession::Scan(std::string& outError) { return mHost.Scan(mFindings, outError); }

}  // namespace keelsonhost

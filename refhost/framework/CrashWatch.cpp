/*
 * Samples a shared atomic report counter at construction and compares it on each query, so a
 * report raised on another thread counts too.
 */
#include "CrashWatch.h"

#include "services/HostSwitches.h"

namespace refhost {

namespace {

size_t CrashReportCount() { return HostSwitches::sCrashReportCount.load(std::memory_order_acquire); }

}  // namespace

CrashWatch::CrashWatch() : mReportsBefore(CrashReportCount()) {}

bool CrashWatch::Crashed() const { return CrashReportCount() != mReportsBefore; }

uint32_t CrashWatch::LastFaultCode() { return HostSwitches::sLastFilterCode.load(std::memory_order_relaxed); }

}  // namespace refhost

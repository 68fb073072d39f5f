// A test program whose test crashes; CheckCrashFails.cmake runs it and
// expects the run to fail. Never run as a test of its own.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(PlantedCrash, WritesThroughANullPointer) {
  std::fputs("planted crash: writing through a null pointer\n", stderr);
  std::fflush(stderr);
  volatile int* volatile target = nullptr;
  *target = 1;
  std::fputs("planted crash: still running\n", stderr);
}

}  // namespace

// The converter suite's two functions: bad calls made by the plug-in during
// a conversion, calls outside one, and an exception inside the converter's
// work.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConverterFixture.h"
#include "FailingAllocation.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

constexpr int32_t kBadParameter = PROJECT_CONVERTER_SUITE_BAD_PARAMETER;
constexpr int32_t kNoSourceData = PROJECT_CONVERTER_SUITE_NO_SOURCE_DATA;

// An address the framework's validity test refuses (the lowest 64 KiB).
void* const kInvalidAddress = reinterpret_cast<void*>(uintptr_t{0x40});

std::vector<uint8_t> Filled(uint8_t inByte) { return std::vector<uint8_t>(1024, inByte); }

TEST_F(ConverterTest, BadWritesFromThePluginAppendNothingAndLeaveTheBuffer) {
  struct Case {
    const char* name;
    ScriptedWriteProbe probe;
    int32_t bufferState;
  };
  const Case cases[] = {
      {"null converter", {10, 1, 0}, kScriptedBufferUntouched}, {"length 0", {0, 0, 0}, kScriptedBufferUntouched},
      {"length 1025", {1025, 0, 0}, kScriptedBufferUntouched},  {"length -1", {-1, 0, 0}, kScriptedBufferUntouched},
      {"null buffer", {10, 0, 1}, kScriptedBufferNone},
  };
  std::vector<ScriptedWriteProbe> probes;
  for (const Case& c : cases) probes.push_back(c.probe);
  MakeConverter();
  const std::vector<uint8_t> project = Pattern(1500);
  mPlugin->SetOpenData(project);
  mPlugin->SetWriteProbes(probes);

  ASSERT_EQ(0, Open());

  const std::vector<ScriptedSuiteCall> calls = mPlugin->WriteProbeCalls();
  ASSERT_EQ(std::size(cases), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(kBadParameter, calls[i].status);
    EXPECT_EQ(cases[i].bufferState, calls[i].bufferState);
  }
  EXPECT_EQ(AsString(project), ConvertedData());
}

TEST_F(ConverterTest, BadReadsFromThePluginWriteNothingAndConsumeNothing) {
  struct Case {
    const char* name;
    ScriptedReadProbe probe;
    int32_t bufferState;
  };
  const Case cases[] = {
      {"null converter", {1, 0, 0, 0}, kScriptedBufferUntouched},
      {"null more flag", {0, 1, 0, 0}, kScriptedBufferUntouched},
      {"null count", {0, 0, 1, 0}, kScriptedBufferUntouched},
      {"null buffer", {0, 0, 0, 1}, kScriptedBufferNone},
  };
  std::vector<ScriptedReadProbe> probes;
  for (const Case& c : cases) probes.push_back(c.probe);
  MakeConverter();
  mPlugin->SetReadProbes(probes);
  const std::vector<uint8_t> source = Pattern(1500);

  ASSERT_EQ(0, Save(WriteSourceFile("source", source)));

  const std::vector<ScriptedSuiteCall> calls = mPlugin->ReadProbeCalls();
  ASSERT_EQ(std::size(cases), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(kBadParameter, calls[i].status);
    EXPECT_EQ(cases[i].bufferState, calls[i].bufferState);
    if (!cases[i].probe.nullMore) {
      EXPECT_EQ(kScriptedUntouchedMore, calls[i].more);
    }
    if (!cases[i].probe.nullCount) {
      EXPECT_EQ(kScriptedUntouchedCount, calls[i].length);
    }
  }
  EXPECT_EQ(source, mPlugin->ReadBytes());
}

TEST_F(ConverterTest, InvalidPointersAreRefusedBeforeAnythingIsWritten) {
  MakeConverter();
  std::vector<uint8_t> buffer = Filled(0xA5);
  uint8_t more = 0xEE;
  int32_t count = -5;
  ML::ProjectConverter* converter = Handle();

  EXPECT_EQ(kBadParameter, ML::WriteProjectData(converter, 10, kInvalidAddress));
  EXPECT_EQ(kBadParameter, ML::WriteProjectData(nullptr, 10, buffer.data()));

  struct Case {
    const char* name;
    void* converter;
    void* more;
    void* count;
    void* buffer;
  };
  const Case cases[] = {
      {"null converter, all else invalid", nullptr, kInvalidAddress, kInvalidAddress, kInvalidAddress},
      {"invalid buffer", converter, &more, &count, kInvalidAddress},
      {"invalid more flag", converter, kInvalidAddress, &count, buffer.data()},
      {"invalid count", converter, &more, kInvalidAddress, buffer.data()},
      {"null count", converter, &more, nullptr, buffer.data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kBadParameter, ML::ReadProjectData(c.converter, static_cast<uint8_t*>(c.more),
                                                 static_cast<int32_t*>(c.count), c.buffer));
    EXPECT_EQ(0xEE, more);
    EXPECT_EQ(-5, count);
    EXPECT_EQ(Filled(0xA5), buffer);
  }
  EXPECT_TRUE(ConvertedData().empty());
}

TEST_F(ConverterTest, WritesClearTheWholeBufferWhateverTheirLength) {
  MakeConverter();
  const std::vector<uint8_t> first = Pattern(1024, 3);
  std::vector<uint8_t> buffer = first;

  ASSERT_EQ(0, ML::WriteProjectData(Handle(), 1024, buffer.data()));
  EXPECT_EQ(Filled(0), buffer);

  buffer = Pattern(1024, 77);
  ASSERT_EQ(0, ML::WriteProjectData(Handle(), 3, buffer.data()));
  EXPECT_EQ(Filled(0), buffer);

  EXPECT_EQ(AsString(first) + AsString(Pattern(3, 77)), ConvertedData());
}

TEST_F(ConverterTest, ReadsOutsideASaveFindNoSource) {
  MakeConverter();
  auto expectNoSource = [this](const char* inWhen) {
    SCOPED_TRACE(inWhen);
    std::vector<uint8_t> buffer = Filled(0xA5);
    uint8_t more = 0xEE;
    int32_t count = -5;
    EXPECT_EQ(kNoSourceData, ML::ReadProjectData(Handle(), &more, &count, buffer.data()));
    EXPECT_EQ(0, more);
    EXPECT_EQ(0, count);
    EXPECT_EQ(Filled(0), buffer);
  };

  expectNoSource("before any save");
  ASSERT_EQ(0, Open());
  expectNoSource("after an open");
  ASSERT_EQ(0, Save(WriteSourceFile("source", Pattern(5000))));
  expectNoSource("after a completed save");
}

TEST_F(ConverterTest, AnExceptionWhileAppendingIsCaughtAndReported) {
  // The converted data outgrows what the allocator will give: the append
  // raises std::bad_alloc inside the suite function.
  MakeConverter();
  const std::vector<uint8_t> project = Pattern(256 * 1024);
  mPlugin->SetOpenData(project);

  int32_t status = 0;
  std::size_t failed = 0;
  {
    ScopedAllocationFailure failure(64 * 1024);
    status = Open();
    failed = FailedAllocations();
  }

  // The plug-in saw the failure and stopped; what it had written stays.
  EXPECT_EQ(0, status);
  EXPECT_GE(failed, 1u);
  const std::vector<ScriptedSuiteCall> calls = mPlugin->WriteCalls();
  ASSERT_GE(calls.size(), 2u);
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) ASSERT_EQ(0, calls[i].status) << i;
  EXPECT_EQ(-1, calls.back().status);
  EXPECT_EQ(kScriptedBufferUntouched, calls.back().bufferState);
  const std::size_t accepted = (calls.size() - 1) * 1024;
  EXPECT_EQ(AsString(project).substr(0, accepted), ConvertedData());

  // The converter goes on working once memory is there again.
  mPlugin->SetOpenData(Pattern(10));
  ASSERT_EQ(0, Open());
  EXPECT_EQ(AsString(project).substr(0, accepted) + AsString(Pattern(10)), ConvertedData());
}

}  // namespace
}  // namespace keelson_test

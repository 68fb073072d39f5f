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

  // The refused pieces fail the open.
  ASSERT_EQ(-1, Open());

  const std::vector<ScriptedSuiteCall> calls = mPlugin->WriteProbeCalls();
  ASSERT_EQ(std::size(cases), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(kBadParameter, calls[i].status);
    EXPECT_EQ(cases[i].bufferState, calls[i].bufferState);
  }
  EXPECT_TRUE(ConvertedData().empty());
}

// A plug-in that ignores a refused piece and returns success would hand
// the application a project with a hole in it: the open fails, and what it
// appended goes. A call without a converter refuses no piece of this one.
TEST_F(ConverterTest, ARefusedPieceFailsTheOpenWhateverThePlugInReturns) {
  struct Case {
    const char* name;
    ScriptedWriteProbe probe;
    int32_t status;
    const char16_t* error;
  };
  const Case cases[] = {
      {"length 0",
       {0, 0, 0},
       -1,
       u"the host could not take part of the project (a piece of 0 bytes, outside 1 to 1024)"},
      {"length 1025",
       {1025, 0, 0},
       -1,
       u"the host could not take part of the project (a piece of 1025 bytes, outside 1 to 1024)"},
      {"null buffer",
       {10, 0, 1},
       -1,
       u"the host could not take part of the project (a piece from a buffer it cannot read)"},
      {"null converter", {10, 1, 0}, 0, u""},
  };
  const std::vector<uint8_t> project = Pattern(2035);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConverter();
    mPlugin->SetOpenData(project);
    mPlugin->SetWriteProbes({c.probe});
    EXPECT_EQ(c.status, Open());
    EXPECT_EQ(UTF16String(c.error), mErrorString);
    EXPECT_EQ(c.status == 0 ? AsString(project) : std::string(), ConvertedData());
  }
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
  const std::vector<uint8_t> project = Pattern(10);
  mPlugin->SetOpenData(project);
  mPlugin->SetWriteProbes({{1024, 0, 0}, {3, 0, 0}});

  ASSERT_EQ(0, Open());
  const std::vector<ScriptedSuiteCall> calls = mPlugin->WriteProbeCalls();
  ASSERT_EQ(2u, calls.size());
  for (const ScriptedSuiteCall& call : calls) {
    EXPECT_EQ(0, call.status);
    EXPECT_EQ(kScriptedBufferCleared, call.bufferState);
  }
  EXPECT_EQ(1024u + 3u + project.size(), ConvertedData().size());
}

// Outside the conversion call (before any, between them, after them) the
// suite takes nothing and writes nothing: a plug-in thread left running
// cannot change a converter's data once its open returned.
TEST_F(ConverterTest, CallsOutsideTheConversionAreRefusedAndChangeNothing) {
  MakeConverter();
  auto expectRefused = [this](const char* inWhen) {
    SCOPED_TRACE(inWhen);
    const std::string dataBefore = ConvertedData();
    std::vector<uint8_t> buffer = Filled(0xA5);
    uint8_t more = 0xEE;
    int32_t count = -5;
    EXPECT_EQ(kBadParameter, ML::ReadProjectData(Handle(), &more, &count, buffer.data()));
    EXPECT_EQ(0xEE, more);
    EXPECT_EQ(-5, count);
    EXPECT_EQ(kBadParameter, ML::WriteProjectData(Handle(), 10, buffer.data()));
    EXPECT_EQ(kBadParameter, ML::WriteProjectData(Handle(), 0, buffer.data()));
    EXPECT_EQ(Filled(0xA5), buffer);
    EXPECT_EQ(dataBefore, ConvertedData());
  };

  expectRefused("before any conversion");
  mPlugin->SetOpenData(Pattern(1500));
  ASSERT_EQ(0, Open());
  expectRefused("after an open");
  ASSERT_EQ(0, Save(WriteSourceFile("source", Pattern(5000))));
  expectRefused("after a completed save");
  // A refused late piece does not fail the next open either.
  ASSERT_EQ(0, Open());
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

  // The plug-in saw the failure and stopped, and said it succeeded: the
  // open fails all the same, and what it had written goes.
  EXPECT_EQ(-1, status);
  EXPECT_EQ(UTF16String(u"the host could not take part of the project (no memory for a piece)"), mErrorString);
  EXPECT_GE(failed, 1u);
  const std::vector<ScriptedSuiteCall> calls = mPlugin->WriteCalls();
  ASSERT_GE(calls.size(), 2u);
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) ASSERT_EQ(0, calls[i].status) << i;
  EXPECT_EQ(-1, calls.back().status);
  EXPECT_EQ(kScriptedBufferUntouched, calls.back().bufferState);
  EXPECT_TRUE(ConvertedData().empty());

  // The converter goes on working once memory is there again.
  mPlugin->SetOpenData(Pattern(10));
  ASSERT_EQ(0, Open());
  EXPECT_EQ(AsString(Pattern(10)), ConvertedData());
}

}  // namespace
}  // namespace keelson_test

// Opens and saves driven through the scripted plug-in: which selectors are
// sent, what the statuses and error texts are, which bytes travel, and what
// becomes of the plug-in's settings block.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConverterFixture.h"
#include "Faults.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

constexpr int32_t kCancelled = ML::kStatusCancelled;
constexpr int32_t kNoSourceData = PROJECT_CONVERTER_SUITE_NO_SOURCE_DATA;

// Selectors 1 and 2 are the open's setup and the open itself, 3 and 4 the same for a save. A setup
// selector may appear only if the module declared that step; the stale error text must be cleared
// by a successful call too.
TEST_F(ConverterTest, SendsTheSetupStepOnlyWhenTheModuleHasOne) {
  struct Case {
    const char* name;
    bool open;
    bool hasSetup;
    std::vector<int32_t> selectors;  // after the module's query, selector 0
  };
  const Case cases[] = {
      {"open", true, false, {0, 2}},
      {"open with setup", true, true, {0, 1, 2}},
      {"save", false, false, {0, 4}},
      {"save with setup", false, true, {0, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capabilities capabilities;
    // Only the direction under test declares its setup, so a host that looked at the wrong flag
    // would send a wrong list.
    capabilities.openHasSetup = c.open && c.hasSetup;
    capabilities.saveHasSetup = !c.open && c.hasSetup;
    MakeConverter(capabilities);
    mErrorString = u"stale";

    const int32_t status = c.open ? Open() : Save(WriteSourceFile("source", Pattern(10)));

    EXPECT_EQ(0, status);
    EXPECT_TRUE(mErrorString.empty());
    EXPECT_EQ(c.selectors, mPlugin->Selectors());
    // Selector 0 belongs to the making of the module, before any operation has a path, so it is
    // left out here.
    for (int32_t selector : c.selectors) {
      if (selector != 0) {
        EXPECT_EQ(kForeignPathText, mPlugin->LastFilePath(selector)) << "selector " << selector;
      }
    }
  }
}

// Four kinds of result are told apart. 1 cancels, 2 counts as success and lets the next step run,
// -1 fails and takes the SDK's error text, and another negative such as -5 also becomes status -1
// but takes no text. A setup that cancels or fails ends the operation, so {0, 1} shows no selector
// 2.
TEST_F(ConverterTest, StatusAndErrorTextFollowThePluginsResult) {
  struct Case {
    const char* name;
    bool open;
    int32_t selector;  // the step that gives the result
    int32_t result;
    int32_t status;
    std::vector<int32_t> selectors;
    bool takesSDKText;
  };
  const Case cases[] = {
      {"cancel in open setup", true, 1, 1, kCancelled, {0, 1}, false},
      {"cancel in open", true, 2, 1, kCancelled, {0, 1, 2}, false},
      {"cancel in save setup", false, 3, 1, kCancelled, {0, 3}, false},
      {"cancel in save", false, 4, 1, kCancelled, {0, 3, 4}, false},
      {"2 from open setup", true, 1, 2, 0, {0, 1, 2}, false},
      {"2 from open", true, 2, 2, 0, {0, 1, 2}, false},
      {"2 from save setup", false, 3, 2, 0, {0, 3, 4}, false},
      {"2 from save", false, 4, 2, 0, {0, 3, 4}, false},
      {"-1 from open setup", true, 1, -1, -1, {0, 1}, true},
      {"-1 from open", true, 2, -1, -1, {0, 1, 2}, true},
      {"-1 from save setup", false, 3, -1, -1, {0, 3}, true},
      {"-1 from save", false, 4, -1, -1, {0, 3, 4}, true},
      {"-5 from open setup", true, 1, -5, -1, {0, 1}, false},
      {"-5 from save", false, 4, -5, -1, {0, 3, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capabilities capabilities;
    // Both setups are declared for every case, so each operation has two steps and the scripted
    // result can come from either.
    capabilities.openHasSetup = true;
    capabilities.saveHasSetup = true;
    MakeConverter(capabilities);
    mPlugin->SetResult(c.selector, c.result);
    // The text is offered whatever the result is, which proves that only -1 makes the host pick it
    // up.
    mPlugin->SetErrorText(c.selector, u"Unreadable chunk \u00e9");
    mErrorString = u"stale";

    const int32_t status = c.open ? Open() : Save(WriteSourceFile("source", Pattern(10)));

    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.selectors, mPlugin->Selectors());
    EXPECT_EQ(c.takesSDKText ? UTF16String(u"Unreadable chunk \u00e9") : UTF16String(), mErrorString);
  }
}

// The error text lives in the module and only a result of -1 replaces it. After -5 the caller
// therefore sees the text of the earlier failure; in the table test above the same result gives an
// empty text because each case has a new module.
TEST_F(ConverterTest, AFailureOtherThanMinusOneKeepsTheModulesEarlierText) {
  MakeConverter();
  mPlugin->SetResult(2, -1);
  mPlugin->SetErrorText(2, u"first failure");
  ASSERT_EQ(-1, Open());
  ASSERT_EQ(UTF16String(u"first failure"), mErrorString);

  mPlugin->SetResult(2, -5);
  mPlugin->SetErrorText(2, u"second failure");
  EXPECT_EQ(-1, Open());
  EXPECT_EQ(UTF16String(u"first failure"), mErrorString);

  // The text is the module's: another converter on it, saving, sees it too.
  mPlugin->SetResult(4, -7);
  ML::IProjectConverterRef other = ML::ProjectConverter::Create(mModule);
  // The stale value shows that the module's text overwrites what the caller passed in, rather than
  // the string being left alone.
  UTF16String otherError = u"stale";
  EXPECT_EQ(-1,
            other->SaveProject(nullptr, kForeignPath, MissingSourceFile(), otherError, velmar::utility::Guid(), false));
  EXPECT_EQ(UTF16String(u"first failure"), otherError);
}

// The fault strikes as selector 2 is entered, so the plug-in gets no chance to return a result or
// set a text. The text is placed in the host beforehand to show that the fault takes the same path
// as a returned -1, which reads it.
TEST_F(ConverterTest, AFaultInsideThePluginGivesMinusOneAndFreesTheCallsBlocks) {
  MakeConverter();
  mPlugin->SetFault(2, kFaultNullWrite, kScriptedFaultOnEntry);
  refhost::SetSDKErrorText(u"last text set");
  mErrorString = u"stale";

  EXPECT_EQ(-1, Open());

  // A caught fault counts as the plug-in's -1.
  EXPECT_EQ(UTF16String(u"last text set"), mErrorString);
  EXPECT_EQ(1u, refhost::CrashReports().size());
  // The fixture's check at the end shows the host function copy was freed.
}

// The 1035 bytes leave the plug-in as writes of 1024, 10 and 1, and must come back joined in that
// order. The whole 1024-byte buffer is expected to be zero after each write, even when only one
// byte was used, so a plug-in can't count on its contents afterwards.
TEST_F(ConverterTest, OpenCollectsEveryPieceInOrder) {
  MakeConverter();
  const std::vector<uint8_t> project = Pattern(1035);
  mPlugin->SetOpenData(project);
  mPlugin->SetWritePieces({1024, 10, 1});

  ASSERT_EQ(0, Open());

  const std::vector<ScriptedSuiteCall> calls = mPlugin->WriteCalls();
  ASSERT_EQ(3u, calls.size());
  const int32_t lengths[] = {1024, 10, 1};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(0, calls[i].status) << i;
    EXPECT_EQ(lengths[i], calls[i].length) << i;
    EXPECT_EQ(kScriptedBufferCleared, calls[i].bufferState) << "all 1024 bytes zero after piece " << i;
  }
  // Fetching must replace the caller's string, not append to it.
  std::string data = "left over";
  mConverter->GetConvertedData(data);
  EXPECT_EQ(AsString(project), data);
  EXPECT_EQ(AsString(project), ConvertedData()) << "fetching does not consume the data";
}

// Starting an open does not empty the converter's data: 1500 and then 700 bytes give 2200. A
// caller that wants one project alone needs a new converter. The different seeds would expose a
// swapped order.
TEST_F(ConverterTest, ASecondOpenAppendsToTheFirst) {
  MakeConverter();
  const std::vector<uint8_t> first = Pattern(1500, 3);
  const std::vector<uint8_t> second = Pattern(700, 9);
  mPlugin->SetOpenData(first);
  ASSERT_EQ(0, Open());
  mPlugin->SetOpenData(second);
  ASSERT_EQ(0, Open());

  EXPECT_EQ(AsString(first) + AsString(second), ConvertedData());
}

// The result of the open does not undo its writes, so a caller has to look at the status before
// using the data. 2100 bytes need more than one full buffer, which shows that every piece stays
// and not just the last.
TEST_F(ConverterTest, BytesWrittenBeforeAFailedOrCancelledOpenStay) {
  const int32_t results[] = {1, -1, -5};
  for (int32_t result : results) {
    SCOPED_TRACE(result);
    // A new converter for each result, as data from the round before would otherwise still be in
    // front.
    MakeConverter();
    const std::vector<uint8_t> written = Pattern(2100);
    mPlugin->SetOpenData(written);
    mPlugin->SetResult(2, result);

    EXPECT_NE(0, Open());

    EXPECT_EQ(AsString(written), ConvertedData());
  }
}

// The more flag says that a piece filled the 1024-byte buffer, not that bytes surely follow. A
// source of exactly 1024 bytes therefore gives {1024, 1} and then an empty {0, 0}, while 1023
// bytes end in one read. Plug-ins must accept a last piece of length zero.
TEST_F(ConverterTest, SaveDeliversTheSourceInPiecesWithTheMoreFlag) {
  struct Piece {
    int32_t count;
    int32_t more;
  };
  struct Case {
    std::size_t size;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {0, {{0, 0}}},
      {1, {{1, 0}}},
      {1023, {{1023, 0}}},
      {1024, {{1024, 1}, {0, 0}}},
      {1025, {{1024, 1}, {1, 0}}},
      {1500, {{1024, 1}, {476, 0}}},
      {2048, {{1024, 1}, {1024, 1}, {0, 0}}},
      {2500, {{1024, 1}, {1024, 1}, {452, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MakeConverter();
    // Two reads past the end show what a plug-in gets when it ignores the flag; they are the + 2
    // in the expected number of calls.
    mPlugin->SetExtraReads(2);
    // The seed follows the size, so bytes left from another case would not match.
    const std::vector<uint8_t> source = Pattern(c.size, static_cast<uint8_t>(c.size));

    ASSERT_EQ(0, Save(WriteSourceFile("source", source)));

    const std::vector<ScriptedSuiteCall> calls = mPlugin->ReadCalls();
    ASSERT_EQ(c.pieces.size() + 2, calls.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(0, calls[i].status) << "piece " << i;
      EXPECT_EQ(c.pieces[i].count, calls[i].length) << "piece " << i;
      EXPECT_EQ(c.pieces[i].more, calls[i].more) << "piece " << i;
      EXPECT_EQ(kScriptedBufferCleared, calls[i].bufferState) << "piece " << i;
    }
    // Once the end was reached the stream is no longer good.
    for (std::size_t i = c.pieces.size(); i < calls.size(); ++i) {
      EXPECT_EQ(kNoSourceData, calls[i].status);
      EXPECT_EQ(0, calls[i].length);
      EXPECT_EQ(0, calls[i].more);
      EXPECT_EQ(kScriptedBufferCleared, calls[i].bufferState);
    }
    EXPECT_EQ(source, mPlugin->ReadBytes());
  }
}

TEST_F(ConverterTest, SaveSourceReachesThePluginByteForByte) {
  // Line ends, the DOS end-of-file byte and NULs: what a text-mode stream
  // would translate or stop at.
  static const char kTricky[] = "head\r\nCR only\rLF only\n\x1a after EOF byte\0NUL\r\n\r\r\n\x1a\xff\0";
  // The explicit length keeps the NULs inside the text, and the - 1 drops only the terminator the
  // compiler adds. Each copy is 50 bytes, so 40 of them make 2000 and the boundary at 1024 falls
  // inside a copy.
  const std::string tricky(kTricky, sizeof kTricky - 1);
  std::vector<uint8_t> source;
  for (int repeat = 0; repeat < 40; ++repeat) source.insert(source.end(), tricky.begin(), tricky.end());
  MakeConverter();

  ASSERT_EQ(0, Save(WriteSourceFile("binary.project", source)));

  EXPECT_EQ(source, mPlugin->ReadBytes());
}

TEST_F(ConverterTest, SaveFindsASourceWithANonAsciiName) {
  const std::vector<uint8_t> source = Pattern(1300);
  MakeConverter();

  // The literal is split after \xa9 because a hex escape takes in every hex digit that follows,
  // and the "a" of "ance" is one. The four-byte sequence near the end needs a surrogate pair in
  // UTF-16, so the path conversion is tested beyond single units.
  ASSERT_EQ(0, Save(WriteSourceFile("s\xc3\xa9"
                                    "ance-\xe6\xbc\xa2-\xf0\x9f\x8e\xb5.src",
                                    source)));

  EXPECT_EQ(source, mPlugin->ReadBytes());
}

// A source that can't be opened is not an error of the save: the plug-in is called as usual and
// learns of it only from its reads. Both reads, the normal one and the extra one, report no data,
// and the save still returns the plug-in's own 0.
TEST_F(ConverterTest, AMissingSourceStillSendsTheSaveButGivesNoData) {
  MakeConverter();
  mPlugin->SetExtraReads(1);

  EXPECT_EQ(0, Save(MissingSourceFile()));

  EXPECT_EQ(1, mPlugin->CallCount(4));
  const std::vector<ScriptedSuiteCall> calls = mPlugin->ReadCalls();
  ASSERT_EQ(2u, calls.size());
  for (const ScriptedSuiteCall& call : calls) {
    EXPECT_EQ(kNoSourceData, call.status);
    EXPECT_EQ(0, call.length);
    EXPECT_EQ(0, call.more);
    EXPECT_EQ(kScriptedBufferCleared, call.bufferState);
  }
}

TEST_F(ConverterTest, EachSaveReadsItsOwnSource) {
  MakeConverter();
  const std::vector<uint8_t> first = Pattern(1100, 5);
  const std::vector<uint8_t> second = Pattern(40, 8);

  ASSERT_EQ(0, Save(WriteSourceFile("first", first)));
  EXPECT_EQ(first, mPlugin->ReadBytes());
  // A missing source between two good ones shows that the earlier stream is not read again.
  ASSERT_EQ(0, Save(MissingSourceFile()));
  EXPECT_TRUE(mPlugin->ReadBytes().empty());
  ASSERT_EQ(0, Save(WriteSourceFile("second", second)));
  EXPECT_EQ(second, mPlugin->ReadBytes());
}

// The save itself is never sent after a cancelled setup, and the suite must then be closed to this
// converter. The odd start values of the buffer, flag and count show whether a refused call wrote
// to them; unlike a read during a save, it does not even clear the buffer.
TEST_F(ConverterTest, ACancelledSaveSetupOpensNoSource) {
  Capabilities capabilities;
  capabilities.saveHasSetup = true;
  MakeConverter(capabilities);
  mPlugin->SetResult(3, 1);

  EXPECT_EQ(kCancelled, Save(WriteSourceFile("source", Pattern(100))));

  EXPECT_EQ(0, mPlugin->CallCount(4));
  uint8_t buffer[1024];
  std::memset(buffer, 0xA5, sizeof buffer);
  uint8_t more = 0xEE;
  int32_t count = -5;
  // No conversion call is running: the suite writes nothing.
  EXPECT_EQ(PROJECT_CONVERTER_SUITE_BAD_PARAMETER, ML::ReadProjectData(Handle(), &more, &count, buffer));
  EXPECT_EQ(0xEE, more);
  EXPECT_EQ(-5, count);
  EXPECT_EQ(std::vector<uint8_t>(1024, 0xA5), std::vector<uint8_t>(buffer, buffer + 1024));
}

// The module, not the converter, keeps the settings. A block from the open setup therefore also
// reaches a save, which has no setup of its own here, and an open by a second converter on the
// same module.
TEST_F(ConverterTest, SettingsFromASuccessfulSetupReachEveryLaterConversionAsAFreshCopy) {
  Capabilities capabilities;
  capabilities.openHasSetup = true;
  MakeConverter(capabilities);
  const std::vector<uint8_t> settings = Pattern(20, 42);
  mPlugin->SetSetupData(1, settings);

  ASSERT_EQ(0, Open());
  EXPECT_EQ(1, mPlugin->LastSetupDataHandedBack(1));
  EXPECT_EQ(20, mPlugin->LastIncomingSetupSize(2));
  EXPECT_EQ(settings, mPlugin->LastIncomingSetupData(2));

  // Later setups hand nothing back; the module keeps what it has. The
  // plug-in disposes of each block it receives, so a block handed over
  // twice, or freed by the host as well, would fail there.
  mPlugin->ClearSetupData(1);
  ASSERT_EQ(0, Open());
  EXPECT_EQ(settings, mPlugin->LastIncomingSetupData(2));
  ASSERT_EQ(0, Save(WriteSourceFile("source", Pattern(5))));
  EXPECT_EQ(20, mPlugin->LastIncomingSetupSize(4));
  EXPECT_EQ(settings, mPlugin->LastIncomingSetupData(4));

  ML::IProjectConverterRef other = ML::ProjectConverter::Create(mModule);
  UTF16String otherError;
  ASSERT_EQ(0, other->OpenProject(nullptr, kForeignPath, otherError, false));
  EXPECT_EQ(settings, mPlugin->LastIncomingSetupData(2));
}

// Results 0 and 2 count as success, so the 8 offered bytes replace the 20 earlier ones. After 1,
// -1 or -5 the module keeps the 20 bytes and the offered block stays with the plug-in.
TEST_F(ConverterTest, OnlyASuccessfulSetupReplacesTheSettings) {
  struct Case {
    int32_t result;
    bool taken;
  };
  const Case cases[] = {{0, true}, {2, true}, {1, false}, {-1, false}, {-5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Capabilities capabilities;
    capabilities.openHasSetup = true;
    MakeConverter(capabilities);
    const std::vector<uint8_t> earlier = Pattern(20, 1);
    const std::vector<uint8_t> offered = Pattern(8, 99);
    mPlugin->SetSetupData(1, earlier);
    ASSERT_EQ(0, Open());

    mPlugin->SetSetupData(1, offered);
    mPlugin->SetResult(1, c.result);
    EXPECT_EQ(c.taken ? 0 : (c.result == 1 ? kCancelled : -1), Open());
    // This has to come before the next open: it relies on the offered block being the only live
    // one above the baseline, and it disposes of that block.
    if (!c.taken) ExpectSetupBlockLeftToPlugin(1);

    // A further open with a setup that offers nothing makes visible which settings the module
    // holds now.
    mPlugin->ClearSetupData(1);
    mPlugin->SetResult(1, 0);
    ASSERT_EQ(0, Open());
    EXPECT_EQ(c.taken ? offered : earlier, mPlugin->LastIncomingSetupData(2));
  }
}

// When the memory library can't supply blocks, the steps are still sent, but without host
// functions and without settings. The first open stores 20 bytes in the module, so the missing
// settings of the second open come from the failed allocation and not from an empty module.
TEST_F(ConverterTest, WithoutMemoryLibraryBlocksTheConversionGoesAheadBare) {
  Capabilities capabilities;
  capabilities.openHasSetup = true;
  MakeConverter(capabilities);
  mPlugin->SetSetupData(1, Pattern(20));
  ASSERT_EQ(0, Open());
  mPlugin->ClearSetupData(1);

  refhost::SetMemoryLibraryFails(true);
  EXPECT_EQ(0, Open());
  refhost::SetMemoryLibraryFails(false);

  // The extra parentheses keep the preprocessor from splitting the braced list at its commas. The
  // second 1, 2 is the open made while allocation failed.
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 1, 2}), mPlugin->Selectors());
  ProjectConverterHostFuncs funcs;
  uint32_t blockSize = 0;
  EXPECT_FALSE(mPlugin->LastHostFuncs(1, funcs, blockSize));
  EXPECT_FALSE(mPlugin->LastHostFuncs(2, funcs, blockSize));
  EXPECT_EQ(-1, mPlugin->LastIncomingSetupSize(2));
}

TEST_F(ConverterTest, AnExceptionInTheModuleCallLeavesNothingBehind) {
  // A module bound to no library raises when asked to call its plug-in.
  ML::ProjectConverterModuleRef bare = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  mConverter = ML::ProjectConverter::Create(bare);

  // The same converter is used for both calls, so the save also shows that the exception from the
  // open left it in a state where it can be called again.
  EXPECT_THROW(Open(), Quor::NullInterfaceException);
  EXPECT_THROW(Save(WriteSourceFile("source", Pattern(10))), Quor::NullInterfaceException);

  // The suite's window closed with the exception: nothing is taken or given.
  uint8_t buffer[1024];
  uint8_t more = 0xEE;
  int32_t count = -5;
  EXPECT_EQ(PROJECT_CONVERTER_SUITE_BAD_PARAMETER, ML::ReadProjectData(Handle(), &more, &count, buffer));
  EXPECT_EQ(-5, count);
  EXPECT_EQ(0xEE, more);
}

}  // namespace
}  // namespace keelson_test

// The converter in a process whose C locale writes numbers with a decimal
// comma, as a GTK or Qt host sets it (setlocale(LC_ALL, "")): it reads the
// same speeds and colour decisions and writes the same bytes as in the "C"
// locale. The locale is built with localedef in the test's own folder.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "EdlReader.h"
#include "EdlWriter.h"
#include "HostProcess.h"
#include "TimelineJson.h"

namespace {

// Speeds and colour values with decimals, a freeze frame, a locator.
const char kList[] =
    "TITLE: numbers\n"
    "001  R1       V     C        01:00:00:00 01:00:02:00 00:00:00:00 00:00:01:00\n"
    "M2   R1             048.0                01:00:00:00\n"
    "* ASC_SOP (0.1 0.25 1.5) (-0.0122 0.0 0.0305) (1.0 0.9 1.125)\n"
    "* ASC_SAT 0.75\n"
    "002  R2       V     C        02:00:00:00 02:00:00:12 00:00:01:00 00:00:02:00\n"
    "M2   R2             012.5                02:00:00:00\n"
    "003  R3       V     C        03:00:00:00 03:00:00:01 00:00:02:00 00:00:03:00\n"
    "M2   R3             000.0                03:00:00:00\n"
    "* LOC: 00:00:02:12 RED     half way\n";

struct Results {
  std::string json, edl, again;
};

// The reader gets 24/1 outright, so both passes count frames alike. The writer works from the JSON
// text, not from the reader's own object, so numbers are also formatted to JSON and parsed back
// under whichever locale is set at the call.
Results Convert(const std::string& inList) {
  Results results;
  results.json = cmx3600::TimelineJson::Write(cmx3600::EdlReader(otio::Rate(24, 1)).Read(inList));
  results.edl = cmx3600::EdlWriter::Write(cmx3600::TimelineJson::Read(results.json));
  results.again = cmx3600::TimelineJson::Write(cmx3600::EdlReader(otio::Rate(24, 1)).Read(results.edl));
  return results;
}

// Puts de_DE.UTF-8 into a folder of its own and points LOCPATH there, so the test does not depend
// on which locales the machine has installed.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = MakeTestFolder("keelson-locale-");
    // Must come before the command: with an empty root the shell would be told to build at
    // /de_DE.UTF-8.
    ASSERT_FALSE(mRoot.empty());
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + mRoot + "/de_DE.UTF-8' >'" + mRoot + "/localedef.log' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << "localedef (Debian's locales package) could not build de_DE.UTF-8: " << ReadFile(mRoot + "/localedef.log");
    ::setenv("LOCPATH", mRoot.c_str(), 1);
  }
  // googletest runs this even after a fatal assertion, so a test that stops while the comma locale
  // is set does not leave it to the tests that follow in the same process.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
  }
  std::string mRoot;
};

TEST_F(CommaLocale, OpenAndSaveGiveTheSameBytesAsInTheCLocale) {
  const std::string speeds = ReadFile(std::string(CMX_SAMPLES_DIR) + "/speed_effects_small.edl");
  const std::string cdl = ReadFile(std::string(CMX_SAMPLES_DIR) + "/cdl.edl");
  std::setlocale(LC_ALL, "C");
  // The reference results, made before the switch. Both locales go through the same Convert, so a
  // difference can come only from the locale.
  const Results plain = Convert(kList), plainSpeeds = Convert(speeds), plainCdl = Convert(cdl);

  // Fatal on purpose: if the locale did not load, the process would stay in "C", and the
  // comparisons below would pass without testing a decimal comma.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  const Results comma = Convert(kList), commaSpeeds = Convert(speeds), commaCdl = Convert(cdl);
  std::setlocale(LC_ALL, "C");

  EXPECT_EQ(comma.json, plain.json);
  EXPECT_EQ(comma.edl, plain.edl);
  EXPECT_EQ(comma.again, plain.again);
  EXPECT_EQ(commaSpeeds.json, plainSpeeds.json);
  EXPECT_EQ(commaSpeeds.edl, plainSpeeds.edl);
  EXPECT_EQ(commaCdl.json, plainCdl.json);
  EXPECT_EQ(commaCdl.edl, plainCdl.edl);

  // What the list says, read: three speeds, the colour decision.
  const nlohmann::json timeline = nlohmann::json::parse(comma.json);
  const nlohmann::json& clips = timeline["tracks"]["children"][0]["children"];
  EXPECT_EQ(clips[0]["effects"][0]["time_scalar"], 2.0);
  // 12.5 has a fraction that matters: a parser that stopped at the dot would give 12 / 24 = 0.5
  // instead of about 0.5208.
  EXPECT_EQ(clips[1]["effects"][0]["time_scalar"], 12.5 / 24.0);
  EXPECT_EQ(clips[2]["effects"][0]["OTIO_SCHEMA"], "FreezeFrame.1");
  EXPECT_EQ(clips[0]["metadata"]["cdl"]["asc_sop"]["slope"], nlohmann::json({0.1, 0.25, 1.5}));
  EXPECT_EQ(clips[0]["metadata"]["cdl"]["asc_sat"], 0.75);
  EXPECT_NE(comma.edl.find("M2   R2             012.5"), std::string::npos) << comma.edl;
  // The writer puts no space between the three groups, though kList has one there, so this looks
  // for the written form and not for the input line.
  EXPECT_NE(comma.edl.find("* ASC_SOP (0.1 0.25 1.5)(-0.0122 0.0 0.0305)(1.0 0.9 1.125)"), std::string::npos)
      << comma.edl;
  size_t speedEffects = 0;
  // "TimeWarp.1" also matches inside "LinearTimeWarp.1", while "FreezeFrame.1" does not contain
  // it, so the two loops count no effect twice.
  for (size_t at = commaSpeeds.json.find("TimeWarp.1"); at != std::string::npos;
       at = commaSpeeds.json.find("TimeWarp.1", at + 1)) {
    ++speedEffects;
  }
  for (size_t at = commaSpeeds.json.find("FreezeFrame.1"); at != std::string::npos;
       at = commaSpeeds.json.find("FreezeFrame.1", at + 1)) {
    ++speedEffects;
  }
  EXPECT_EQ(speedEffects, 3u);
}

}  // namespace

#endif  // _WIN32

// The optional plug-in helper header, compiled as C++ here (the example
// plug-in compiles it as C11).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProjectConverterPluginHelpers.h"

namespace {

using Units = std::vector<ProjectConverterChar16>;

// Takes its argument by value so that braced lists can be passed directly; the appended 0 is the
// terminator the helpers stop at.
Units WithNul(Units inUnits) {
  inUnits.push_back(0);
  return inUnits;
}

#if !defined(_WIN32)
// Units 0xDC80 to 0xDCFF standing alone carry raw bytes 0x80 to 0xFF, so 0xDC80 becomes byte 0x80.
// After a high surrogate the same unit is half of a pair instead: 0xDBFF, 0xDCFF is U+10FCFF, four
// bytes. Any other unpaired surrogate in the table is refused.
TEST(PluginHelpers, PathToNativeIsLosslessForEveryNameTheHostCanPass) {
  const struct {
    const char* name;
    Units path;
    int status;
    std::string bytes;
  } cases[] = {
      {"ascii", {'/', 't', 'm', 'p'}, kProjectConverterHelperOK, "/tmp"},
      {"two-byte", {0xE9}, kProjectConverterHelperOK, "\xC3\xA9"},
      {"three-byte", {0x20AC}, kProjectConverterHelperOK, "\xE2\x82\xAC"},
      {"pair", {0xD83D, 0xDE00}, kProjectConverterHelperOK, "\xF0\x9F\x98\x80"},
      {"escaped bytes",
       {'a', 0xDC80, 0xDCFF, 'b'},
       kProjectConverterHelperOK,
       "a\x80\xFF"
       "b"},
      {"pair ending in an escape-range unit", {0xDBFF, 0xDCFF}, kProjectConverterHelperOK, "\xF4\x8F\xB3\xBF"},
      {"low surrogate below the escapes", {0xDC7F}, kProjectConverterHelperInvalid, ""},
      {"low surrogate above the escapes", {0xDD00}, kProjectConverterHelperInvalid, ""},
      {"high surrogate at the end", {'a', 0xD800}, kProjectConverterHelperInvalid, ""},
      {"high surrogate before a letter", {0xD800, 'a'}, kProjectConverterHelperInvalid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Units path = WithNul(c.path);
    char out[32];
    // A non-NUL start shows that a refused path still leaves an empty string, written by the
    // helper itself.
    out[0] = 'x';
    EXPECT_EQ(ProjectConverterPathToNative(path.data(), out, sizeof out), c.status);
    EXPECT_EQ(std::string(out), c.bytes);
    // The count includes the terminator, so "/tmp" gives 5, and 0 marks a path that cannot be
    // converted.
    EXPECT_EQ(ProjectConverterNativePathUnits(path.data()), c.status == 0 ? c.bytes.size() + 1 : 0u);
  }
}

TEST(PluginHelpers, PathToNativeNeverWritesPastTheBuffer) {
  const Units path = WithNul({'a', 0x20AC, 'b'});  // 5 bytes and the NUL
  char out[8] = "zzzzzzz";
  // One char short: the text would fit, but not its NUL.
  EXPECT_EQ(ProjectConverterPathToNative(path.data(), out, 5), kProjectConverterHelperTooLong);
  EXPECT_STREQ(out, "");
  // On failure only out[0] is changed; no partial path is left behind it.
  EXPECT_EQ(out[1], 'z');
  EXPECT_EQ(ProjectConverterPathToNative(path.data(), out, 6), kProjectConverterHelperOK);
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit.
  EXPECT_STREQ(out,
               "a\xE2\x82\xAC"
               "b");
  EXPECT_EQ(ProjectConverterPathToNative(nullptr, out, sizeof out), kProjectConverterHelperInvalid);
}
#else
TEST(PluginHelpers, PathToNativeKeepsTheUnitsOnWindows) {
  const Units path = WithNul({'C', ':', 0xD800, 0xDC80});
  wchar_t out[8];
  ASSERT_EQ(ProjectConverterPathToNative(path.data(), out, 8), kProjectConverterHelperOK);
  // path.size() counts the appended 0, so the terminator is compared too.
  for (size_t i = 0; i < path.size(); ++i) EXPECT_EQ(static_cast<ProjectConverterChar16>(out[i]), path[i]);
  // Four units plus the NUL need 5.
  EXPECT_EQ(ProjectConverterPathToNative(path.data(), out, 4), kProjectConverterHelperTooLong);
}
#endif

TEST(PluginHelpers, TextsAreCutAtWholeCharactersWithinTheirBound) {
  // The field holds 29 units and a NUL. With 28 letters one unit is still free, but a surrogate
  // pair needs two, so it is dropped whole rather than halved.
  const std::string a28(28, 'a'), a29(29, 'a');
  const struct {
    const char* name;
    std::string utf8;
    Units expected;
  } cases[] = {
      {"fits", "Exchange", {'E', 'x', 'c', 'h', 'a', 'n', 'g', 'e'}},
      {"one too many", a29 + "b", Units(a29.begin(), a29.end())},
      {"pair that would be split", a28 + "\xF0\x9F\x98\x80", Units(a28.begin(), a28.end())},
      {"bad bytes", "\xC0\x80\xFF", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"truncated sequence", "x\xE2\x82", {'x', 0xFFFD, 0xFFFD}},
      {"pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectConverterInfoRec info{};
    // Non-zero markers, so that even a stray terminator written past the name would show.
    info.openHasSetup = 0x5A;
    info.canSave = 0x5A;
    const size_t written = ProjectConverterCopyText(info.openDisplayName, c.utf8.c_str());
    EXPECT_EQ(written, c.expected.size());
    EXPECT_EQ(Units(info.openDisplayName, info.openDisplayName + written), c.expected);
    EXPECT_EQ(info.openDisplayName[written], 0);
    // The fields after it are untouched.
    EXPECT_EQ(info.openHasSetup, 0x5A);
    EXPECT_EQ(info.canSave, 0x5A);
  }
  ProjectConverterInfoRec info{};
  PROJECT_CONVERTER_SET_TEXT(info.saveDisplayName, "K\xC3\xA9lson");
  // Seven units are the six characters, with the two-byte é as one unit, plus the NUL.
  EXPECT_EQ(Units(info.saveDisplayName, info.saveDisplayName + 7), WithNul({'K', 0xE9, 'l', 's', 'o', 'n'}));
}

std::vector<Units> gErrorTexts;
// The host callback receives only the text and no context pointer, so the result has to go into a
// global.
void CaptureErrorText(const ProjectConverterChar16* inText) {
  Units text;
  for (const ProjectConverterChar16* u = inText; *u != 0; ++u) text.push_back(*u);
  gErrorTexts.push_back(text);
}

TEST(PluginHelpers, ErrorTextReachesTheHostWithinItsBound) {
  ProjectConverterHostFuncs funcs{};
  ProjectConverterServicesRec services{};
  // Three missing links are tried in turn: a null hostFuncs, a null function pointer and null
  // services. Each call must return quietly.
  ProjectConverterSetErrorText(&services, "no host functions: nothing happens");
  services.hostFuncs = &funcs;
  ProjectConverterSetErrorText(&services, "no SetSDKErrorString: nothing happens");
  ProjectConverterSetErrorText(nullptr, "no services");
  EXPECT_TRUE(gErrorTexts.empty());

  // services already points at funcs, so the callback takes effect without setting hostFuncs
  // again.
  funcs.SetSDKErrorString = CaptureErrorText;
  ProjectConverterSetErrorText(&services, "caf\xC3\xA9 is damaged");
  ProjectConverterSetErrorText(&services, std::string(2000, 'x').c_str());
  // Stops here on a wrong count, as the next lines index both entries.
  ASSERT_EQ(gErrorTexts.size(), 2u);
  EXPECT_EQ(gErrorTexts[0], (Units{'c', 'a', 'f', 0xE9, ' ', 'i', 's', ' ', 'd', 'a', 'm', 'a', 'g', 'e', 'd'}));
  // The bound includes the NUL, hence one less. Parentheses select the count-and-value
  // constructor; braces would build a two-element list.
  EXPECT_EQ(gErrorTexts[1], Units(kProjectConverterErrorTextUnits - 1, 'x'));
}

}  // namespace

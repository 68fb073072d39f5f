/*
 * Compares what a module answers through its getters with an expected record, so that a test can
 * check the whole state in one call.
 */
#include "ModuleFixture.h"

namespace moduletest {

// The checks are EXPECTs, so one call reports all the fields that differ. Only the two valid kinds
// are asked for, which leaves no contract reports behind. The filters are compared without U
// because Capabilities already holds them as UTF16String.
void ExpectCapabilities(ML::ProjectConverterModule& inModule, const Capabilities& inExpected) {
  EXPECT_EQ(inModule.CanOpen(), inExpected.canOpen);
  EXPECT_EQ(inModule.OpenHasSetup(), inExpected.openHasSetup);
  EXPECT_EQ(inModule.GetDisplayName(kCanOpen), U(inExpected.openDisplayName));
  EXPECT_EQ(inModule.GetSupportedExtensions(kCanOpen), U(inExpected.openExtensions));
  EXPECT_EQ(inModule.GetFileFilterString(kCanOpen), inExpected.openFilter);
  EXPECT_EQ(inModule.CanSave(), inExpected.canSave);
  EXPECT_EQ(inModule.SaveHasSetup(), inExpected.saveHasSetup);
  EXPECT_EQ(inModule.GetDisplayName(kCanSave), U(inExpected.saveDisplayName));
  EXPECT_EQ(inModule.GetSupportedExtensions(kCanSave), U(inExpected.saveExtensions));
  EXPECT_EQ(inModule.GetFileFilterString(kCanSave), inExpected.saveFilter);
  EXPECT_EQ(inModule.GetPriority(), inExpected.priority);
  EXPECT_EQ(inModule.IsUnusable(), inExpected.unusable);
}

}  // namespace moduletest

// Everything a converter module answers about itself, taken at one moment,
// for comparing modules and moments in the fuzz targets.
#pragma once

#include <cstdint>

#include "Keelson/IProjectConverterModule.h"
#include "ProjectConverterModule.h"
#include "velmar/utility/UTF16String.h"

namespace fuzz {

using velmar::utility::UTF16String;

// Everything a module answers about itself.
struct ModuleState {
  // The fuzz checks hold this to be the negation of canOpen || canSave.
  bool unusable;
  bool canOpen;
  bool openHasSetup;
  // Can be filled while canOpen is false, when a record sets its open flag but lacks another
  // required text.
  UTF16String openDisplayName;
  UTF16String openExtensions;
  // Holds embedded NULs when built from a record: description "A" with extensions "*.a" gives 1 +
  // 3 + 2 = 6 units.
  UTF16String openFilter;
  // Belongs to opening alone, so there is no save counterpart; 0 when no open direction was
  // flagged.
  int32_t priority;
  bool canSave;
  bool saveHasSetup;
  // May be empty even when canSave is true, since saving requires only description and extensions.
  UTF16String saveDisplayName;
  UTF16String saveExtensions;
  UTF16String saveFilter;

  // A field left out here would let two differing states pass as equal.
  bool operator==(const ModuleState& inOther) const {
    return unusable == inOther.unusable && canOpen == inOther.canOpen && openHasSetup == inOther.openHasSetup &&
           openDisplayName == inOther.openDisplayName && openExtensions == inOther.openExtensions &&
           openFilter == inOther.openFilter && priority == inOther.priority && canSave == inOther.canSave &&
           saveHasSetup == inOther.saveHasSetup && saveDisplayName == inOther.saveDisplayName &&
           saveExtensions == inOther.saveExtensions && saveFilter == inOther.saveFilter;
  }
};

// The flags and priority have no initialisers, so each must be assigned here before a state is
// compared.
inline ModuleState Capture(ML::ProjectConverterModule& inModule) {
  ModuleState state;
  state.unusable = inModule.IsUnusable();
  state.canOpen = inModule.CanOpen();
  state.openHasSetup = inModule.OpenHasSetup();
  state.openDisplayName = inModule.GetDisplayName(ML::kCanOpen);
  state.openExtensions = inModule.GetSupportedExtensions(ML::kCanOpen);
  state.openFilter = inModule.GetFileFilterString(ML::kCanOpen);
  state.priority = inModule.GetPriority();
  state.canSave = inModule.CanSave();
  state.saveHasSetup = inModule.SaveHasSetup();
  // The same getters serve both directions; only the kind passed tells them apart.
  state.saveDisplayName = inModule.GetDisplayName(ML::kCanSave);
  state.saveExtensions = inModule.GetSupportedExtensions(ML::kCanSave);
  state.saveFilter = inModule.GetFileFilterString(ML::kCanSave);
  return state;
}

}  // namespace fuzz

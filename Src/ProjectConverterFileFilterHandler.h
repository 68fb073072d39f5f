// The importer's file-filter handler: the filter pairs of every converter
// that can open, and their extensions in capitals. Installed by
// ML::Keelson::Initialize, withdrawn by the last Shutdown.
#pragma once

#include "Gantry.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// Overwrites outFilterString with the open filter pairs of every converter
// module that can open, joined with their NULs; adds to outExtensions the
// normalised text between the parentheses of each pair. inUnused is not
// read. Runs on the importer's thread; must not run while plug-ins are
// being added to the factory.
void ProjectConverterFileFilterHandler(bool inUnused, velmar::utility::UTF16String& outFilterString,
                                       ImportableFileTypeUtils::ExtensionSet& outExtensions);

// inText without its first two units when "*." occurs anywhere in it, with
// a to z turned into A to Z.
velmar::utility::UTF16String NormalizeFilterExtension(const velmar::utility::UTF16String& inText);

}  // namespace ML

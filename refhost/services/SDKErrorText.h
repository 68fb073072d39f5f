// The SDK error text: what a plug-in last set through entry 4 of the host
// function table, kept for each thread on its own. A plug-in sets it during
// an entry-point call and the module reads it on the same thread right after
// the call returns, so conversions that run at the same time on other
// threads, through other modules, never see each other's text. Each thread
// touches only its own text, so no lock is taken.
#pragma once

#include "velmar/utility/UTF16String.h"

namespace refhost {

// A copy of the calling thread's text; empty when it set none.
velmar::utility::UTF16String ThreadSDKErrorText();
// Replaces the calling thread's text.
void SetThreadSDKErrorText(velmar::utility::UTF16String&& inText);

}  // namespace refhost

#include "SDKErrorText.h"

#include <utility>

namespace refhost {
namespace {

// The thread's text, made on its first use. The pointer is plain
// thread-local data with no destructor of its own, so it stays readable
// when code at thread or process exit (a module's static destructor sending
// its plug-in the shutdown selector) sets or reads a text after the owner
// below has gone: it is null then, and a text made after that is left to
// the end of the process.
thread_local velmar::utility::UTF16String* tText = nullptr;

// Frees the thread's text when the thread ends.
struct TextOwner {
  ~TextOwner() {
    delete tText;
    tText = nullptr;
  }
};
thread_local TextOwner tOwner;

velmar::utility::UTF16String& Text() {
  if (tText == nullptr) {
    static_cast<void>(&tOwner);  // registers the owner's destructor for this thread
    tText = new velmar::utility::UTF16String();
  }
  return *tText;
}

}  // namespace

velmar::utility::UTF16String ThreadSDKErrorText() { return tText == nullptr ? velmar::utility::UTF16String() : *tText; }

void SetThreadSDKErrorText(velmar::utility::UTF16String&& inText) { Text().swap(inText); }

}  // namespace refhost

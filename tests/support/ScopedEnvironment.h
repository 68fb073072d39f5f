/*
 * Saves a variable's old value on construction and restores it on destruction, with mHad telling
 * an unset variable from an empty one.
 */
#pragma once

#include <cstdlib>
#include <string>

// Sets or clears an environment variable for one test, and puts it back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* inName, const char* inValue) : mName(inName) {
    const char* old = std::getenv(inName);
    mHad = old != nullptr;
    // Copied before Set, since changing the environment can invalidate the pointer from getenv.
    if (mHad) mOld = old;
    Set(inValue);
  }
  ~ScopedEnvironment() { Set(mHad ? mOld.c_str() : nullptr); }

 private:
  void Set(const char* inValue) {
#if defined(_WIN32)
    _putenv_s(mName.c_str(), inValue != nullptr ? inValue : "");
#else
    if (inValue != nullptr) {
      setenv(mName.c_str(), inValue, 1);
    } else {
      unsetenv(mName.c_str());
    }
#endif
  }
  std::string mName;
  bool mHad = false;
  std::string mOld;
};

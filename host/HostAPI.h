// Visibility of the host libraries' entry points. The host's libraries are
// separate shared libraries; the module links against them and must see
// their functions and the type information of their exception classes
// even though the module itself hides everything but its two exports.
#pragma once

#if defined(_WIN32)
#if defined(REFHOST_BUILDING)
#define HOST_API __declspec(dllexport)
#else
#define HOST_API __declspec(dllimport)
#endif
#else
#define HOST_API __attribute__((visibility("default")))
#endif

// The module's two exports. Call Initialize before using any converter
// service and Shutdown when done, in balanced pairs, from any thread.
#pragma once

#if defined(_WIN32)
#if defined(KEELSON_BUILDING)
#define KEELSON_API __declspec(dllexport)
#else
#define KEELSON_API __declspec(dllimport)
#endif
#else
#define KEELSON_API __attribute__((visibility("default")))
#endif

namespace ML {
namespace Keelson {
// The first call registers the converter factory class, the converter
// suite, the plug-in module factory and the importer's file-filter handler.
// Always 0.
KEELSON_API int Initialize();
// The call that balances the last Initialize withdraws the file-filter
// handler. Always 0.
KEELSON_API int Shutdown();
}  // namespace Keelson
}  // namespace ML

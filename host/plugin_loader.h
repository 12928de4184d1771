// Finding and loading plugins: every "*.so" regular file in the folder
// "plugins" beside the executable, in directory-listing order. Names whose
// lower-cased form begins with "videzodu" go to the front of the table (each
// before those found earlier), the rest are appended.
//
// Runs on the start-up thread, before the worker threads exist. A plugin's
// IOCTL operation-1 call, started right after its Load, runs concurrently
// with the rest of the pass and may already post.
#pragma once

#include <string>
#include <string_view>

namespace zv {

struct Core;

inline constexpr const char* kPluginFolderName = "plugins";
inline constexpr std::string_view kFrontPlacementPrefix = "videzodu";

// What one pass saw: every entry of the folder but "." and ".." is
// considered; those that made it into the table are loaded.
struct LoadCounts {
    unsigned considered = 0;
    unsigned loaded = 0;
};

// False when the plugin folder cannot be opened; true otherwise, whatever
// happened to single files. A folder that cannot be opened or holds nothing
// is a warning; every file considered is logged at the verbose level, with
// why it stays out of the table or its ID and load time. counts, when
// given, receives the figures.
bool LoadPlugins(Core& core, LoadCounts* counts = nullptr);

// The name filter: "*.so", matched case-sensitively against the whole name;
// hidden names (a leading dot) never match.
bool IsPluginFileName(std::string_view name);

// A to Z become a to z; every other byte stays, whatever the locale.
std::string LowerAsciiLetters(std::string_view name);

}  // namespace zv

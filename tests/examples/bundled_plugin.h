// The bundled example plugins as the tests use them: copied from the
// build's plugins folder into a test's own folder, next to a probe.
#pragma once

#include <string>

#include "plugins/example_bus_plan.h"
#include "support/plugin_folder.h"
#include "zizuvavizav_plugin.h"

// The probe's ID in these tests: "PROB".
inline constexpr uint32_t kProbeId = 0x50524F42u;

// Copies <build>/bin/plugins/<file> into folder's plugins/ and returns the
// copy's path.
std::string InstallBundled(const PluginFolder& folder, const std::string& file);

// "%p" of a pointer, as the examples print addresses.
std::string PointerText(const void* pointer);

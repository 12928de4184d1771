// The statistics extension of the plugin interface (the header's "core
// statistics" section): the one function the executable exports, which
// plugins look up at run time under ZIZUVAVIZAV_STATISTICS_SYMBOL.
//
// Any thread, any time: while no Core runs (before Start has begun, after
// Stop has unloaded the plugins, with no Core at all) it returns -1. It
// takes no lock the delivery thread takes and never waits for a plugin
// call; it may wait for the plugin table's guard while the loader inserts
// a plugin or Stop clears the table. The figures come from the bus's and
// the plugins' counters (bus/bus_figures.h, bus/plugin_figures.h), read
// one by one.
#pragma once

#include <cstdint>

#include "zizuvavizav_plugin.h"

extern "C" ZIZUVAVIZAV_EXPORT int32_t ZizuvavizavReadStatistics(CoreStatistics* core, PluginStatistics* plugins,
                                                                uint32_t capacity);

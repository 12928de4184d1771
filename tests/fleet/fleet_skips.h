// When the fleet tests cannot or should not run: without the bridge plugin
// (a build that found no libmosquitto); the large ones in the sanitizer and
// i386 builds, where the native build already runs them and a score of
// instrumented cores would take minutes; the small ones in the sanitizer
// builds, which the bridge's own two-core tests cover.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "fleet/fleet_core.h"

#define ZV_SKIP_WITHOUT_BRIDGE()                                                             \
    do {                                                                                     \
        if (BridgePluginPath().empty())                                                      \
            GTEST_SKIP() << "the mqtt_bridge plugin was not built (libmosquitto not found)"; \
    } while (0)

#if defined(ZV_SANITIZED)
#define ZV_SKIP_OUTSIDE_NATIVE_BUILD() GTEST_SKIP() << "fleet-scale test: run by the native build only"
#define ZV_SKIP_IN_SANITIZED_BUILD() GTEST_SKIP() << "several cores and brokers: run by the unsanitized builds only"
#else
#define ZV_SKIP_IN_SANITIZED_BUILD() \
    do {                             \
    } while (0)
#endif

#if defined(ZV_SANITIZED)
#elif UINTPTR_MAX == 0xFFFFFFFFu
#define ZV_SKIP_OUTSIDE_NATIVE_BUILD() GTEST_SKIP() << "fleet-scale test: run by the x86_64 build only"
#else
#define ZV_SKIP_OUTSIDE_NATIVE_BUILD() \
    do {                               \
    } while (0)
#endif

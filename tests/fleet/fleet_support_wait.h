// The template part of fleet_support.h.
#pragma once

#include <thread>

// Reads the logs afresh every 50 ms. The deadline is checked after the logs, so even a zero limit
// gets one look; a core found ended fails the wait, whatever its log says.
template <class Done>
bool WaitForNodes(std::vector<FleetCore*> cores, Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool all = true;
        for (FleetCore* core : cores) {
            if (!core->Running()) return false;
            if (!done(ReadNodeLog(core->logPath()))) {
                all = false;
                break;
            }
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

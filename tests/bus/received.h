// What one probe received of the records carrying a given payload text.
#pragma once

#include <string>
#include <vector>

#include "fixtures/probe_control.h"
#include "support/records.h"

// Reduces a probe's recorded calls to one word about how a payload text reached it. CallsCarrying
// keeps the Write and IOCTL calls with exactly that text, Received classifies what is left, and
// Name turns the result into words for messages.
enum class Got { Nothing, Write, Notify2, Notify3, Several };

inline std::vector<ProbeCall> CallsCarrying(ProbeControl& probe, const std::string& text) {
    std::vector<ProbeCall> calls;
    for (const ProbeCall& call : probe.Calls())
        if ((call.entryKind == ENTRY_KIND_WRITE || call.entryKind == ENTRY_KIND_IOCTL) && AsText(call.payload) == text)
            calls.push_back(call);
    return calls;
}

inline Got Received(ProbeControl& probe, const std::string& text) {
    const std::vector<ProbeCall> calls = CallsCarrying(probe, text);
    if (calls.empty()) return Got::Nothing;
    // Two matching calls of either kind end here, so a test expecting Write also proves there was
    // no duplicate.
    if (calls.size() > 1) return Got::Several;
    if (calls[0].entryKind == ENTRY_KIND_WRITE) return Got::Write;
    // An IOCTL with another operation than IOCTL_NOTIFY_OTHERS counts as Notify3.
    return calls[0].operation == IOCTL_NOTIFY_OTHERS ? Got::Notify2 : Got::Notify3;
}

inline const char* Name(Got got) {
    switch (got) {
        case Got::Nothing: return "nothing";
        case Got::Write: return "Write";
        case Got::Notify2: return "IOCTL 2";
        case Got::Notify3: return "IOCTL 3";
        case Got::Several: return "several calls";
    }
    return "?";
}

// The host callback: the one way onto the bus.
//
// Four kinds of record, told apart in this order: Flags exactly
// EVENT_RELEASE is a release (whatever Source holds); else a nonzero Source
// is an event (an answer when Handle is nonzero); else Flags exactly
// EVENT_CANCEL is a cancellation; else a request.
//
// An event's payload is copied (one malloc) and the record queued by value;
// the poster keeps its record and buffer. Outside the window from Start to
// the end of Stop every post is refused with POST_DROPPED and nothing is
// touched. Any thread may post at any time; the call may block only while
// a request handle's previous answer is in flight, and never on the
// delivery thread.
#pragma once

#include <cstdint>

#include "zizuvavizav_plugin.h"

struct Core;

// The routine behind HostCallback; the core's own posts call it directly.
// Writes result.Result only.
void PostRecord(Core& core, const EventRecord& record, PostResult& result);

// What plugins receive in HostInfo: forwards to hostCore. Always returns 0.
extern "C" int32_t HostCallback(EventRecord* record, PostResult* result);

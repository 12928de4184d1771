// Requests, answers, cancellations and releases: the steps the host
// callback runs for the records that are not plain events.
//
// Handle states: unregistered (no group), free, in flight (an answer's
// payload is queued, being delivered or held), cancelled. Answers for one
// handle pass one at a time; a poster blocks while the previous answer is in
// flight, except on the delivery thread, which only the delivery thread can
// release: there an answer is refused at once and a request does not wait.
#pragma once

#include <cstdint>

#include "zizuvavizav_plugin.h"

struct Core;

// A request: registers its handle, waits while an answer for it is in
// flight, then starts one Read call per matching plugin that takes
// requests, each on its own thread with its own copy of the payload.
void FanOutRequest(Core& core, const EventRecord& request);

// Before an answer is queued: false (refused) when the handle is
// unregistered or cancelled. Otherwise takes the handle, blocking while an
// earlier answer is in flight, and marks payload as the one in flight.
bool AdmitAnswer(Core& core, uint32_t handle, void* payload);

// Marks the handle cancelled for good and wakes every poster blocked on it.
// An unregistered handle is left alone.
void CancelHandle(Core& core, uint32_t handle);

// Drops the poster's holds on the payload; the last hold frees the payload
// and the handle whose answer it was.
void ReleasePayload(Core& core, const EventRecord& release);

// The bus's notices, logged through the framework's log target from
// whatever thread they come: the framework would otherwise hold lines from
// threads other than the main one until an event loop flushes them, which
// this program never runs.
//
// Lines from other threads go to the target that was active on the main
// thread when InstallNoticeLog last ran; whoever replaces the active target
// while a core runs calls it again.
#pragma once

namespace zv {

// Main thread. Makes sure a log target exists (created here rather than on
// demand on another thread) and routes notices to it.
void InstallNoticeLog();

// Main thread. Notices go to standard error again; returns once no thread
// uses the target any more, so that it may be deleted.
void RemoveNoticeLog();

}  // namespace zv

// Lock annotations for clang's thread-safety analysis (-Wthread-safety).
//
// Every lock is a capability; every member a lock protects says so with
// GUARDED_BY, and every function that expects a lock held (or not held) says
// so with REQUIRES (or EXCLUDES). The clang build of CI turns a broken rule
// into an error; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define ZV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZV_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ANNOTATION(no_thread_safety_analysis)

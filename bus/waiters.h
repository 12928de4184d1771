// Request handles and the one-answer-at-a-time rule.
//
// Each handle ever requested has a WaiterGroup: a cancelled mark and one
// Waiter, a semaphore of count 1 when the handle is free and 0 while an
// answer is in flight, with that answer's payload copy. Groups live as long
// as the Core: a handle once used is never forgotten, and once cancelled
// stays cancelled.
//
// waiterLock guards the table, every group's cancelled mark and every
// waiter's payload. It is never held while a waiter is taken (that may
// block), and holdLock is never taken under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "threads/mutex.h"
#include "threads/semaphore.h"

struct Waiter {
    threads::semaphore semaphore{1};
    void* payload = nullptr;  // the in-flight answer's payload copy
};

struct WaiterGroup {
    Waiter waiter;  // the one waiter of the handle
    bool cancelled = false;
};

struct WaiterTable {
    threads::mutex waiterLock;
    std::map<uint32_t, std::unique_ptr<WaiterGroup>> groups;

    // The group of handle, or null. Caller holds waiterLock.
    WaiterGroup* Find(uint32_t handle);
    // The group of handle, created on first use. Caller holds waiterLock.
    WaiterGroup& FindOrCreate(uint32_t handle);
};

// Frees the handle: forgets the payload and posts the semaphore, waking one
// blocked taker. Caller holds waiterLock (posting never blocks).
void ReleaseWaiter(Waiter& waiter);

// Frees handle if its in-flight answer is the one with payload (null
// matches null): the end of an answer's life. Takes waiterLock, except for
// handle 0, which answers nothing and so never holds a waiter (a request
// for handle 0 must not see its waiter posted by every plain event).
void ReleaseAnswer(WaiterTable& table, uint32_t handle, void* payload);

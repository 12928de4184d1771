// Guards the parts of the bus that Stop destroys (the wake-up event and the
// queue) against posts from threads that outlive the core's run: call
// threads still inside a plugin, or a plugin's own threads after Close.
//
// Posters pass the gate only around the short, non-blocking step that
// appends and wakes; Close() shuts the gate and waits for those already
// inside. Lock-free on the posting path: two sequentially consistent atomics
// make sure that either a poster sees the gate shut or Close() sees the
// poster inside.
#pragma once

#include <atomic>

class PostGate {
public:
    void Open() { open_.store(true); }
    // Shuts the gate and returns once no poster is inside.
    void Close();
    bool IsOpen() const { return open_.load(); }

    class Pass {
    public:
        explicit Pass(PostGate& gate) : gate_(gate) {
            gate_.inside_.fetch_add(1);
            admitted_ = gate_.open_.load();
        }
        ~Pass() { gate_.inside_.fetch_sub(1); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        PostGate& gate_;
        bool admitted_;
    };

private:
    std::atomic<bool> open_{false};
    std::atomic<int> inside_{0};
};

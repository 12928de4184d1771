/*
 * Carries event records over ZeroMQ from posting threads to one thread per receiver. The
 * constructor starts the subscriber threads, then the posting threads, which run MakeSender to
 * bind a socket and repeat a greeting. Subscribe raises greeted_, the counter both sides share,
 * once it has heard each poster; when that equals the number of receivers, the posters stop
 * greeting and return the senders that Post then drives.
 */
#include "zmq_peer.h"

#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "clock.h"

namespace zv::bench {

namespace {

// Source of the greetings; Handle carries the PUB's index.
constexpr uint32_t kGreetingSource = 0x48454C4Fu;  // "HELO"
// A PUB discards what it sends before a subscription has reached it, so greetings repeat at this
// pace until they are heard.
constexpr int64_t kGreetingPeriodNs = 100 * kNsPerUs;

std::atomic<unsigned> instances{0};

void SetInt(void* socket, int option, int value) {
    if (zmq_setsockopt(socket, option, &value, sizeof value) != 0)
        throw std::runtime_error(std::string("zmq_setsockopt: ") + zmq_strerror(zmq_errno()));
}

bool SendRecord(void* socket, const EventRecord& record) {
    zmq_msg_t message;
    if (zmq_msg_init_size(&message, sizeof record + record.Length) != 0) return false;
    auto* bytes = static_cast<uint8_t*>(zmq_msg_data(&message));
    std::memcpy(bytes, &record, sizeof record);
    if (record.Length != 0) std::memcpy(bytes + sizeof record, record.Data, record.Length);
    // A successful send hands the message over to ZeroMQ; only after a failure does it still need
    // closing here.
    if (zmq_msg_send(&message, socket, 0) < 0) {
        zmq_msg_close(&message);
        return false;
    }
    return true;
}

// A PUB socket owned by one posting thread.
struct Publisher {
    explicit Publisher(void* context) : socket(zmq_socket(context, ZMQ_PUB)) {
        if (socket == nullptr) throw std::runtime_error("zmq_socket(PUB) failed");
    }
    ~Publisher() { zmq_close(socket); }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    void* socket;
};

}  // namespace

ZmqEventBench::ZmqEventBench(unsigned posters, unsigned receivers)
    : posterCount_(posters), instance_(instances.fetch_add(1)), context_(zmq_ctx_new()) {
    if (context_ == nullptr) throw std::runtime_error("zmq_ctx_new failed");
    // receivers_ is complete before any thread starts, since MakeSender reads its size without a
    // lock.
    for (unsigned i = 0; i < receivers; ++i) {
        states_.push_back(std::make_unique<BenchReceiver>());
        receivers_.push_back(states_.back().get());
    }
    for (BenchReceiver* state : receivers_) subscribers_.emplace_back(&ZmqEventBench::Subscribe, this, state);
    posters_ = std::make_unique<PostingThreads>(posters, [this](unsigned index) { return MakeSender(index); });
}

ZmqEventBench::~ZmqEventBench() {
    posters_.reset();            // closes the PUB sockets on their threads
    zmq_ctx_shutdown(context_);  // ends every blocking receive with ETERM
    for (std::thread& subscriber : subscribers_) subscriber.join();
    // Blocks until the context's sockets are all closed, so it follows the joins: each Subscribe
    // closes its own on the way out.
    zmq_ctx_term(context_);
}

std::string ZmqEventBench::Endpoint(unsigned index) const {
    return "inproc://zv-bench-" + std::to_string(instance_) + "-" + std::to_string(index);
}

PostingThreads::Sender ZmqEventBench::MakeSender(unsigned index) {
    auto publisher = std::make_shared<Publisher>(context_);
    // Set before the bind, because ZeroMQ applies a high-water mark only to later binds and
    // connects.
    SetInt(publisher->socket, ZMQ_SNDHWM, 0);
    SetInt(publisher->socket, ZMQ_LINGER, 0);
    if (zmq_bind(publisher->socket, Endpoint(index).c_str()) != 0)
        throw std::runtime_error(std::string("zmq_bind: ") + zmq_strerror(zmq_errno()));

    EventRecord greeting;
    std::memset(&greeting, 0, sizeof greeting);
    greeting.Size = sizeof greeting;
    greeting.Version = 1;
    greeting.Source = kGreetingSource;
    greeting.Handle = index;
    while (greeted_.load(std::memory_order_acquire) < receivers_.size()) {
        SendRecord(publisher->socket, greeting);
        SleepForNs(kGreetingPeriodNs);
    }
    return [publisher](EventRecord& record) { return SendRecord(publisher->socket, record); };
}

void ZmqEventBench::Subscribe(BenchReceiver* state) {
    void* socket = zmq_socket(context_, ZMQ_SUB);
    SetInt(socket, ZMQ_RCVHWM, 0);
    SetInt(socket, ZMQ_LINGER, 0);
    zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
    // Connecting before the bind is allowed for inproc endpoints.
    for (unsigned i = 0; i < posterCount_; ++i) zmq_connect(socket, Endpoint(i).c_str());

    std::vector<bool> heard(posterCount_, false);
    unsigned heardCount = 0;
    zmq_msg_t message;
    zmq_msg_init(&message);
    for (;;) {
        if (zmq_msg_recv(&message, socket, 0) < 0) {
            if (zmq_errno() == EINTR) continue;
            break;  // ETERM: the context is shutting down
        }
        const auto* bytes = static_cast<const uint8_t*>(zmq_msg_data(&message));
        uint32_t source;
        std::memcpy(&source, bytes + offsetof(EventRecord, Source), sizeof source);
        // Greetings still queued when the rounds begin are skipped here too, so bench_receive is
        // not given them as events.
        if (source == kGreetingSource) {
            uint32_t index;
            std::memcpy(&index, bytes + offsetof(EventRecord, Handle), sizeof index);
            // Repeats count once: with 4 posters, greetings 0, 0, 2, 1, 3 take heardCount through
            // 1, 1, 2, 3, 4, and greeted_ rises by one at the last.
            if (index < posterCount_ && !heard[index]) {
                heard[index] = true;
                if (++heardCount == posterCount_) greeted_.fetch_add(1, std::memory_order_release);
            }
            continue;
        }
        // The pointer leads into message and holds only until the next zmq_msg_recv replaces its
        // content.
        bench_receive(state, bytes + offsetof(EventRecord, Body));
    }
    zmq_msg_close(&message);
    zmq_close(socket);
}

}  // namespace zv::bench

/*
 * mqtt_bridge: joins the buses of several cores through an MQTT 5 broker.
 *
 * Local events that match the outbound rules are published; events of other
 * servers are posted here as the bridge's own; requests travel to the other
 * servers and their answers come back for the original handle.
 *
 * Threads. Write (delivery thread) and Read (a call thread) copy what they
 * get into the outbound queue and return: they never wait for the network
 * and only ever try the publish lock. The network thread runs libmosquitto's
 * loop, which does all I/O and calls back on connect, message,
 * acknowledgement and disconnect; when a connection fails it tries each
 * broker in turn, with back-off. (libmosquitto's own loop thread stops for
 * good after some failures, a refused login or a TLS error among them,
 * without a sign to the outside; this thread never gives up.) The post
 * thread posts everything that came from the broker onto the local bus, in
 * order, so that an answer that must wait for its handle never holds up
 * anything but that thread; it also ends requests that got no answer in
 * time. Close stops and joins both.
 */
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_config.h"
#include "bridge_log.h"
#include "outbound_queue.h"
#include "wire.h"
#include "zizuvavizav_plugin.h"

namespace mqttbridge {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kConfigEnvironment = "ZIZUVAVIZAV_MQTT_BRIDGE_CONF";
constexpr const char* kDefaultConfigPath = "/etc/zizuvavizav/mqtt-bridge.conf";
constexpr size_t kMaxInFlight = 1000;
// Payloads from this size on wait in the outbound queue in the core's own
// buffer (Keep) rather than in a copy; a release costs more than copying a
// small payload.
constexpr uint32_t kKeepFrom = 16 * 1024;
constexpr int kSessionExpirySeconds = 3600;
constexpr int kReconnectMinSeconds = 1;
constexpr int kReconnectMaxSeconds = 30;
constexpr int kLoopMillis = 100;
constexpr int kCloseTurns = 20;  // at most about a second to say goodbye
// Handles the bridge requests under here for requests of other servers.
constexpr uint32_t kHandleBase = 0x4D510000u;

constexpr uint32_t kClassBit[9] = {0x001u, 0x002u, 0x004u, 0x008u, 0x010u, 0x020u, 0x040u, 0x080u, 0x400u};

constexpr uint32_t DeliveryPattern(uint32_t a) { return ((a & 0xFF000000u) << 1) | (a & 0x00FFFFFFu); }

bool RuleMatches(const OutboundRule& rule, uint32_t flags, uint32_t pattern) {
    return (flags & rule.classBits) != 0 && (pattern & rule.mask) == pattern;
}

// Counters, logged at Close.
struct Counters {
    std::atomic<uint64_t> published{0};         // taken by the broker
    std::atomic<uint64_t> received{0};          // from the broker, posted here
    std::atomic<uint64_t> tooLargeOut{0};       // local events over max_payload
    std::atomic<uint64_t> tooLargeIn{0};        // remote messages over max_payload
    std::atomic<uint64_t> queueFull{0};         // dropped oldest while the broker was away
    std::atomic<uint64_t> badTopic{0};          // topic of none of our forms
    std::atomic<uint64_t> badProperties{0};     // properties missing or malformed
    std::atomic<uint64_t> notInbound{0};        // from a server inbound does not list
    std::atomic<uint64_t> unknownHandle{0};     // answers or cancels nobody here asked for
    std::atomic<uint64_t> postRefused{0};       // the local bus refused the post
    std::atomic<uint64_t> brokerRefused{0};     // the broker acknowledged with an error
    std::atomic<uint64_t> requestsTimedOut{0};  // forwarded requests with no answer
};

// One message from the broker, checked, waiting to be posted here.
struct Inbound {
    TopicKind kind = TopicKind::kEvent;
    std::string server;
    uint32_t number = 0;  // address of an event, handle otherwise
    uint32_t flags = 0, address = 0;
    uint8_t body[kBodyBytes] = {};
    std::vector<uint8_t> payload;
};

// A request of a local plugin that went out, keyed by its handle.
struct Pending {
    Clock::time_point deadline;
    bool answered = false;
};

struct Bridge {
    BridgeConfig config;
    HostCallbackFunction post = nullptr;
    Counters counters;
    mosquitto* client = nullptr;

    // Held by whoever hands messages to the client, from taking one off the
    // queue until it is recorded under its mid, so that messages go in
    // order, one call at a time. Writers and readers only ever try it; the
    // acknowledgement callback never takes it (the queue keeps what is
    // acknowledged while a message is being handed over).
    std::mutex publishLock;
    // Guards queue and the episode below; held for list work only.
    std::mutex queueLock;
    OutboundQueue queue{10000};
    bool queueEpisode = false;  // dropping since the queue was last below half
    uint64_t episodeDrops = 0;
    std::atomic<bool> pumpAgain{false};
    std::atomic<bool> connected{false};

    // Guards everything below it.
    std::mutex stateLock;
    std::condition_variable stateChanged;
    bool stopping = false;
    std::deque<Inbound> inbox;
    // A thread is posting something that came from the broker: the post
    // thread, or the network thread with an event that found the inbox
    // empty. One at a time, so that everything is posted in arrival order.
    bool posting = false;
    // The network thread asks the post thread to refill the client's
    // queue, so that copying payloads into it stays off the network thread.
    bool pumpRequested = false;
    std::map<uint32_t, Pending> pending;                                 // our requests out there
    std::set<uint32_t> forwarded;                                        // every handle we sent out
    std::set<uint32_t> cancelSent;                                       // handles whose cancel went out
    std::map<std::pair<std::string, uint32_t>, uint32_t> remoteToLocal;  // their request, our handle
    std::map<uint32_t, std::pair<std::string, uint32_t>> localToRemote;
    uint32_t nextHandle = kHandleBase;
    std::string modules;  // the module status document
    // A document came that the network thread has not published on this
    // connection yet. Only that thread publishes presence, so the broker
    // always keeps the newest document.
    bool modulesNew = false;
    std::string lastError;  // the last connection error logged in this episode
    bool everConnected = false;
    int subscriptionsPending = 0;  // SUBACKs still to come on this connection

    std::thread networkThread;
    std::thread postThread;
    bool connectedSinceStart = false;  // a connect succeeded since the last back-off
};

// Set by Load, cleared by Unload; the core orders every other entry point
// between the two, but not its Read threads, which it does not join: they
// are counted, and Unload lets each one finish first.
std::atomic<Bridge*> theBridge{nullptr};
std::atomic<int> readsRunning{0};
constexpr int kUnloadWaitMillis = 2000;

struct ReadCall {
    ReadCall() { readsRunning.fetch_add(1); }
    ~ReadCall() { readsRunning.fetch_sub(1); }
};

// ------------------------------------------------------------- posting here

int32_t PostRecord(Bridge& bridge, EventRecord& record) {
    PostResult result;
    std::memset(&result, 0, sizeof result);
    result.Size = sizeof result;
    result.Version = 1;
    record.Size = sizeof record;
    record.Version = 1;
    bridge.post(&record, &result);
    return result.Result;
}

// Gives back a payload Write kept; any thread may.
void ReleaseKept(Bridge& bridge, void* kept) {
    if (kept == nullptr) return;
    EventRecord release;
    std::memset(&release, 0, sizeof release);
    release.Flags = EVENT_RELEASE;
    release.Data = kept;
    release.Source = bridge.config.pluginId;
    PostRecord(bridge, release);
}

uint32_t Remapped(const Bridge& bridge, const std::string& server, uint32_t address) {
    for (const Remap& remap : bridge.config.remaps)
        if (remap.server == server) return (address & ~remap.mask) | remap.base;
    return address;
}

// An event of another server, with the payload given apart from item.
void PostEvent(Bridge& bridge, const Inbound& item, const void* data, uint32_t length) {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.Data = const_cast<void*>(data);  // the core only copies from it
    record.Length = length;
    record.Source = bridge.config.pluginId;
    record.Flags = item.flags;
    record.Address = Remapped(bridge, item.server, item.address);
    std::memcpy(record.Body, item.body, kBodyBytes);
    if (PostRecord(bridge, record) == POST_OK)
        ++bridge.counters.received;
    else
        ++bridge.counters.postRefused;
}

// ------------------------------------------------------------- publishing

// Ends a drop episode once the queue is down to half; returns how many
// were dropped in it, or -1 while it goes on (queueLock held).
long long EndEpisodeIfRoom(Bridge& bridge) {
    if (!bridge.queueEpisode || bridge.queue.size() > bridge.queue.limit() / 2) return -1;
    bridge.queueEpisode = false;
    const long long drops = static_cast<long long>(bridge.episodeDrops);
    bridge.episodeDrops = 0;
    return drops;
}

// The client library copies the payload; message's own, or the caller's
// buffer when message has none yet.
int PublishNowLocked(Bridge& bridge, const OutboundMessage& message, const uint8_t* payload, size_t length, int* mid) {
    mosquitto_property* properties = nullptr;
    for (const auto& [name, value] : message.properties)
        mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, name.c_str(), value.c_str());
    const int rc = mosquitto_publish_v5(bridge.client, mid, message.topic.c_str(), static_cast<int>(length),
                                        length > 0 ? payload : nullptr, bridge.config.qos, message.retain, properties);
    mosquitto_property_free_all(&properties);
    return rc;
}

void CountAcknowledged(Bridge& bridge, int reason) {
    if (reason < 128)
        ++bridge.counters.published;
    else
        ++bridge.counters.brokerRefused;
}

// Records a message the client library took (queueLock held, after
// BeginHanding); returns as EndEpisodeIfRoom does.
long long HandedLocked(Bridge& bridge, int mid) {
    if (bridge.config.qos == 0) {
        bridge.queue.NotHanded();  // at QoS 0 written is delivered
        ++bridge.counters.published;
        return EndEpisodeIfRoom(bridge);
    }
    const int early = bridge.queue.Handed(mid);
    if (early < 0) return -1;
    CountAcknowledged(bridge, early);
    return EndEpisodeIfRoom(bridge);
}

void LogRoomAgain(long long drops) {
    if (drops >= 0) Log(LOG_INFO, "outbound queue has room again: %lld messages were dropped", drops);
}

// Hands waiting messages to the client library while connected. Never
// waits for the publish lock: whoever holds it pumps again before it lets
// go.
void Pump(Bridge& bridge) {
    for (;;) {
        std::unique_lock<std::mutex> publishing(bridge.publishLock, std::try_to_lock);
        if (!publishing.owns_lock()) {
            bridge.pumpAgain = true;
            return;
        }
        bridge.pumpAgain = false;
        long long drops = -1;
        while (bridge.connected) {
            std::shared_ptr<OutboundMessage> next;
            {
                std::lock_guard<std::mutex> lock(bridge.queueLock);
                next = bridge.queue.TakeNext(kMaxInFlight);
                if (next) bridge.queue.BeginHanding();
            }
            if (!next) break;
            int mid = 0;
            const int rc =
                next->kept != nullptr
                    ? PublishNowLocked(bridge, *next, static_cast<const uint8_t*>(next->kept), next->keptLength, &mid)
                    : PublishNowLocked(bridge, *next, next->payload.data(), next->payload.size(), &mid);
            {
                std::lock_guard<std::mutex> lock(bridge.queueLock);
                if (rc != MOSQ_ERR_SUCCESS) {
                    bridge.queue.Return(std::move(next));
                    break;
                }
                const long long ended = HandedLocked(bridge, mid);
                if (drops < 0) drops = ended;
            }
            ReleaseKept(bridge, next->kept);  // libmosquitto has its copy
        }
        publishing.unlock();
        LogRoomAgain(drops);
        if (!bridge.pumpAgain) return;
    }
}

void Enqueue(Bridge& bridge, std::shared_ptr<OutboundMessage> message) {
    bool episodeBegins = false;
    size_t limit = 0;
    std::shared_ptr<OutboundMessage> dropped;
    {
        std::lock_guard<std::mutex> lock(bridge.queueLock);
        dropped = bridge.queue.Push(std::move(message));
        if (dropped) {
            ++bridge.counters.queueFull;
            ++bridge.episodeDrops;
            episodeBegins = !bridge.queueEpisode;
            bridge.queueEpisode = true;
            limit = bridge.queue.limit();
        }
    }
    if (dropped) ReleaseKept(bridge, dropped->kept);
    if (episodeBegins)
        Log(LOG_WARNING, "outbound queue full (%zu messages): the oldest are dropped until the broker takes them",
            limit);
    Pump(bridge);
}

// Hands message to the client library at once, its payload copied there
// straight from the caller's buffer, when nothing waits before it and the
// publish lock is free; otherwise queues it with a copy of the payload, or,
// when keep is given (Write's result) and the payload is large, with the
// caller's buffer itself, kept.
void Submit(Bridge& bridge, std::shared_ptr<OutboundMessage> message, void* data, uint32_t length, uint32_t* keep) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bridge.connected) {
        std::unique_lock<std::mutex> publishing(bridge.publishLock, std::try_to_lock);
        bool first = false;
        if (publishing.owns_lock()) {
            std::lock_guard<std::mutex> lock(bridge.queueLock);
            first = bridge.queue.waiting() == 0 && bridge.queue.inFlight() < kMaxInFlight;
            if (first) bridge.queue.BeginHanding();
        }
        if (first) {
            int mid = 0;
            const int rc = PublishNowLocked(bridge, *message, bytes, length, &mid);
            if (rc == MOSQ_ERR_SUCCESS) {
                long long drops = -1;
                {
                    std::lock_guard<std::mutex> lock(bridge.queueLock);
                    drops = HandedLocked(bridge, mid);
                }
                publishing.unlock();
                LogRoomAgain(drops);
                if (bridge.pumpAgain) Pump(bridge);
                return;
            }
            std::lock_guard<std::mutex> lock(bridge.queueLock);
            bridge.queue.NotHanded();
        }
    }
    if (keep != nullptr && length >= kKeepFrom) {
        message->kept = data;
        message->keptLength = length;
        *keep = 1;
    } else if (length > 0) {
        message->payload.assign(bytes, bytes + length);
    }
    Enqueue(bridge, std::move(message));
}

std::vector<std::pair<std::string, std::string>> RecordProperties(uint32_t source, uint32_t flags, uint32_t handle,
                                                                  const uint8_t* body) {
    return {{kPropertySource, Hex32(source)},
            {kPropertyFlags, Hex32(flags)},
            {kPropertyHandle, Hex32(handle)},
            {kPropertyBody, BodyHex(body, kBodyBytes)}};
}

// Publishes the module status document, retained: at a connect whatever
// document the bridge has; otherwise (onlyNew) one that came since it was
// last published. The network thread's own, so that the broker always
// keeps the newest.
void PublishModules(Bridge& bridge, bool onlyNew) {
    std::string modules;
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        if (onlyNew && !bridge.modulesNew) return;
        modules = bridge.modules;
        bridge.modulesNew = false;
    }
    if (modules.empty()) return;
    const std::string topic = ModulesTopic(bridge.config.topicPrefix, bridge.config.server);
    mosquitto_publish_v5(bridge.client, nullptr, topic.c_str(), static_cast<int>(modules.size()), modules.data(), 1,
                         true, nullptr);
}

void PublishPresence(Bridge& bridge) {
    const std::string status = StatusTopic(bridge.config.topicPrefix, bridge.config.server);
    mosquitto_publish_v5(bridge.client, nullptr, status.c_str(), 6, "online", 1, true, nullptr);
    PublishModules(bridge, /*onlyNew=*/false);
}

// ------------------------------------------------------------- connection

// Logs a connection problem once per episode (until the next connect).
void ConnectionError(Bridge& bridge, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        if (!bridge.lastError.empty()) return;
        bridge.lastError = text;
    }
    Log(LOG_ERR, "%s", text.c_str());
}

void OnLog(mosquitto* client, void* object, int level, const char* text);

void OnConnect(mosquitto* client, void* object, int rc, int flags, const mosquitto_property* properties) {
    (void)flags;
    (void)properties;
    Bridge& bridge = *static_cast<Bridge*>(object);
    if (rc != 0) {
        ConnectionError(bridge, std::string("broker refused the connection: ") + mosquitto_reason_string(rc) +
                                    " (reason " + std::to_string(rc) + "); retrying");
        return;
    }
    // libmosquitto formats a line for every packet while a log callback is
    // set, and the bridge only wants the errors of getting connected (a TLS
    // failure says more there than the disconnect does): none while
    // connected, until NetworkLoop's next attempt sets it again.
    mosquitto_log_callback_set(client, nullptr);
    const std::string prefix = bridge.config.topicPrefix;
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        bridge.subscriptionsPending = 4;
    }
    for (const std::string& topic : {prefix + "/+/event/+", prefix + "/+/request/+", prefix + "/+/cancel/+",
                                     prefix + "/" + bridge.config.server + "/answer/+/+"})
        mosquitto_subscribe_v5(client, nullptr, topic.c_str(), bridge.config.qos, MQTT_SUB_OPT_NO_LOCAL, nullptr);
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        bridge.lastError.clear();
        bridge.everConnected = true;
        bridge.connectedSinceStart = true;
    }
    if (!bridge.config.verify && bridge.config.UsesTls())
        Log(LOG_WARNING, "connected without verifying the broker's certificate ([tls] verify = no)");
    Log(LOG_INFO, "connected to the broker as %s (server %s)", bridge.config.clientId.c_str(),
        bridge.config.server.c_str());
    PublishPresence(bridge);
    bridge.connected = true;
    Pump(bridge);
}

void OnDisconnect(mosquitto* client, void* object, int rc, const mosquitto_property* properties) {
    (void)client;
    (void)properties;
    Bridge& bridge = *static_cast<Bridge*>(object);
    const bool was = bridge.connected.exchange(false);
    if (rc != 0 && was)
        ConnectionError(bridge, std::string("lost the broker: ") + mosquitto_strerror(rc) + "; reconnecting");
}

void OnSubscribe(mosquitto* client, void* object, int mid, int count, const int* granted,
                 const mosquitto_property* properties) {
    (void)client;
    (void)mid;
    (void)properties;
    Bridge& bridge = *static_cast<Bridge*>(object);
    bool refused = false;
    for (int i = 0; i < count; ++i) refused = refused || granted[i] >= 128;
    bool all = false;
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        all = --bridge.subscriptionsPending == 0;
    }
    if (refused)
        Log(LOG_ERR, "the broker refused a subscription: nothing of other servers arrives");
    else if (all)
        Log(LOG_INFO, "subscribed: receiving from other servers");
}

void OnPublish(mosquitto* client, void* object, int mid, int reason, const mosquitto_property* properties) {
    (void)client;
    (void)properties;
    Bridge& bridge = *static_cast<Bridge*>(object);
    if (bridge.config.qos == 0) return;
    long long drops = -1;
    bool refill = false;
    {
        std::lock_guard<std::mutex> lock(bridge.queueLock);
        if (bridge.queue.Acknowledged(mid, reason)) CountAcknowledged(bridge, reason);
        drops = EndEpisodeIfRoom(bridge);
        // libmosquitto sends at most the broker's receive maximum at once
        // and keeps the rest of the window queued: it has plenty to send
        // until the window is half empty, then gets it refilled in one go.
        refill = bridge.queue.waiting() > 0 && bridge.queue.inFlight() <= kMaxInFlight / 2;
    }
    LogRoomAgain(drops);
    if (!refill) return;
    // By the post thread, unless it is busy posting: a post there may wait
    // for its handle, and the window must not wait with it.
    bool handedOver = false;
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        if (!bridge.posting) {
            bridge.pumpRequested = true;
            handedOver = true;
        }
    }
    if (handedOver)
        bridge.stateChanged.notify_one();
    else
        Pump(bridge);
}

void OnLog(mosquitto* client, void* object, int level, const char* text) {
    (void)client;
    if (level == MOSQ_LOG_ERR) ConnectionError(*static_cast<Bridge*>(object), std::string("MQTT client: ") + text);
}

// ------------------------------------------------------------- from the broker

// A record's fields as user properties carry them, by name.
enum Field { kSource, kFlags, kHandle, kBody, kAddress, kFieldCount };
constexpr const char* kFieldNames[kFieldCount] = {kPropertySource, kPropertyFlags, kPropertyHandle, kPropertyBody,
                                                  kPropertyAddress};

struct RecordFields {
    std::string values[kFieldCount];
    bool given[kFieldCount] = {};

    bool Number(Field field, uint32_t& value) const { return given[field] && ParseHex32(values[field], value); }
};

// Reads the user properties; false when a name is given twice, one of
// ours or not.
bool ReadProperties(const mosquitto_property* properties, RecordFields& fields) {
    std::vector<std::string> others;  // names that are not ours
    char* name = nullptr;
    char* value = nullptr;
    bool ok = true;
    for (const mosquitto_property* at =
             mosquitto_property_read_string_pair(properties, MQTT_PROP_USER_PROPERTY, &name, &value, false);
         at != nullptr; at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name, &value, true)) {
        int field = 0;
        while (field < kFieldCount && std::strcmp(name, kFieldNames[field]) != 0) ++field;
        if (field < kFieldCount) {
            ok = ok && !fields.given[field];
            fields.given[field] = true;
            fields.values[field] = value;
        } else {
            for (const std::string& other : others) ok = ok && other != name;
            others.emplace_back(name);
        }
        std::free(name);
        std::free(value);
        name = value = nullptr;
    }
    return ok;
}

void OnMessage(mosquitto* client, void* object, const mosquitto_message* message,
               const mosquitto_property* properties) {
    (void)client;
    Bridge& bridge = *static_cast<Bridge*>(object);
    const BridgeConfig& config = bridge.config;
    const std::optional<ParsedTopic> topic =
        ParseTopic(config.topicPrefix, config.server, std::string_view(message->topic));
    if (!topic) {
        ++bridge.counters.badTopic;
        return;
    }
    if (!config.Accepts(topic->server)) {
        ++bridge.counters.notInbound;
        return;
    }
    if (message->payloadlen < 0 || static_cast<uint32_t>(message->payloadlen) > config.maxPayload) {
        ++bridge.counters.tooLargeIn;
        return;
    }
    Inbound item;
    item.kind = topic->kind;
    item.server = topic->server;
    item.number = topic->number;
    if (item.kind == TopicKind::kEvent || item.kind == TopicKind::kAnswer) {
        RecordFields fields;
        uint32_t source = 0, handle = 0;
        bool ok = ReadProperties(properties, fields) && fields.Number(kSource, source) &&
                  fields.Number(kFlags, item.flags) && fields.Number(kHandle, handle) && fields.given[kBody] &&
                  ParseBodyHex(fields.values[kBody], item.body, kBodyBytes);
        if (ok && item.kind == TopicKind::kAnswer) ok = fields.Number(kAddress, item.address);
        // Records the bus would not treat as events: releases, and a Source
        // of 0 (a request or a cancellation).
        if (ok) ok = source != 0 && item.flags != EVENT_RELEASE;
        if (!ok) {
            ++bridge.counters.badProperties;
            return;
        }
        if (item.kind == TopicKind::kEvent) item.address = item.number;
    }
    const auto* bytes = static_cast<const uint8_t*>(message->payload);
    const auto length = static_cast<uint32_t>(message->payloadlen);
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        // An event is posted from here, straight from the client's buffer,
        // when nothing that came before it waits: posting an event never
        // blocks, and it saves a copy and a hand-off. Everything else goes
        // through the post thread, whose posts may wait.
        const bool postHere = item.kind == TopicKind::kEvent && bridge.inbox.empty() && !bridge.posting;
        if (!postHere) {
            if (length > 0) item.payload.assign(bytes, bytes + length);
            if (bridge.inbox.size() >= config.queueLimit) {
                bridge.inbox.pop_front();
                ++bridge.counters.queueFull;
            }
            bridge.inbox.push_back(std::move(item));
            bridge.stateChanged.notify_one();
            return;
        }
        bridge.posting = true;
    }
    PostEvent(bridge, item, length > 0 ? bytes : nullptr, length);
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        bridge.posting = false;
        waiting = !bridge.inbox.empty();
    }
    if (waiting) bridge.stateChanged.notify_one();
}

// ------------------------------------------------------------- the post thread

void PostInbound(Bridge& bridge, Inbound& item) {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.Data = item.payload.empty() ? nullptr : item.payload.data();
    record.Length = static_cast<uint32_t>(item.payload.size());
    const uint32_t ownId = bridge.config.pluginId;
    switch (item.kind) {
        case TopicKind::kEvent: PostEvent(bridge, item, record.Data, record.Length); return;
        case TopicKind::kRequest: {
            uint32_t handle = 0;
            {
                std::lock_guard<std::mutex> lock(bridge.stateLock);
                const auto key = std::make_pair(item.server, item.number);
                const auto found = bridge.remoteToLocal.find(key);
                if (found != bridge.remoteToLocal.end()) {
                    handle = found->second;
                } else {
                    handle = bridge.nextHandle++;
                    bridge.remoteToLocal[key] = handle;
                    bridge.localToRemote[handle] = key;
                }
            }
            record.Source = 0;
            record.Handle = handle;
            record.Flags = bridge.config.requestClassBits;
            record.Address = bridge.config.requestAddress;
            if (PostRecord(bridge, record) == POST_OK)
                ++bridge.counters.received;
            else
                ++bridge.counters.postRefused;
            return;
        }
        case TopicKind::kCancel: {
            uint32_t handle = 0;
            {
                std::lock_guard<std::mutex> lock(bridge.stateLock);
                const auto found = bridge.remoteToLocal.find(std::make_pair(item.server, item.number));
                if (found != bridge.remoteToLocal.end()) handle = found->second;
            }
            if (handle == 0) {
                ++bridge.counters.unknownHandle;
                return;
            }
            record.Source = 0;
            record.Handle = handle;
            record.Flags = EVENT_CANCEL;
            record.Data = nullptr;
            record.Length = 0;
            PostRecord(bridge, record);
            ++bridge.counters.received;
            return;
        }
        case TopicKind::kAnswer: {
            bool known = false, cancelled = false;
            {
                std::lock_guard<std::mutex> lock(bridge.stateLock);
                known = bridge.forwarded.count(item.number) > 0;
                cancelled = bridge.cancelSent.count(item.number) > 0;
                const auto found = bridge.pending.find(item.number);
                if (found != bridge.pending.end()) {
                    found->second.answered = true;
                    found->second.deadline = Clock::now() + std::chrono::seconds(bridge.config.requestTimeout);
                }
            }
            if (!known) {
                ++bridge.counters.unknownHandle;
                return;
            }
            if (cancelled) return;
            record.Source = ownId;
            record.Handle = item.number;
            record.Flags = item.flags;
            record.Address = item.address;
            std::memcpy(record.Body, item.body, kBodyBytes);
            // May wait until the previous answer for this handle is let go:
            // this thread is ours, so nothing else waits with it.
            const int32_t result = PostRecord(bridge, record);
            if (result == POST_OK) {
                ++bridge.counters.received;
                return;
            }
            ++bridge.counters.postRefused;
            if (result != POST_DROPPED) return;
            // Dropped: the requester cancelled its handle. Tell the others.
            {
                std::lock_guard<std::mutex> lock(bridge.stateLock);
                if (!bridge.cancelSent.insert(item.number).second) return;
                bridge.pending.erase(item.number);
            }
            auto cancel = std::make_shared<OutboundMessage>();
            cancel->topic = CancelTopic(bridge.config.topicPrefix, bridge.config.server, item.number);
            Enqueue(bridge, std::move(cancel));
            return;
        }
    }
}

void PostLoop(Bridge& bridge) {
    std::unique_lock<std::mutex> lock(bridge.stateLock);
    while (!bridge.stopping) {
        // Requests that have had no answer for request_timeout.
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::milliseconds(250);
        for (auto it = bridge.pending.begin(); it != bridge.pending.end();) {
            if (it->second.deadline <= now) {
                if (!it->second.answered) {
                    ++bridge.counters.requestsTimedOut;
                    Log(LOG_WARNING, "request 0x%08x got no answer from any server within %u s", it->first,
                        bridge.config.requestTimeout);
                }
                it = bridge.pending.erase(it);
            } else {
                if (it->second.deadline < next) next = it->second.deadline;
                ++it;
            }
        }
        // Checked in the same hold of the lock as taking an item, so that
        // OnPublish sees this thread either about to pump or posting.
        if (bridge.pumpRequested) {
            bridge.pumpRequested = false;
            lock.unlock();
            Pump(bridge);
            lock.lock();
            continue;
        }
        if (bridge.inbox.empty() || bridge.posting) {
            bridge.stateChanged.wait_until(lock, next);
            if (bridge.inbox.empty()) {
                // A pump another thread could not take the lock for.
                lock.unlock();
                if (bridge.connected) Pump(bridge);
                lock.lock();
            }
            continue;
        }
        Inbound item = std::move(bridge.inbox.front());
        bridge.inbox.pop_front();
        bridge.posting = true;
        lock.unlock();
        PostInbound(bridge, item);
        lock.lock();
        bridge.posting = false;
    }
}

// ------------------------------------------------------------- the link thread

// Waits before the next attempt; false when the bridge stops meanwhile.
bool BackOff(Bridge& bridge, int& delay) {
    std::unique_lock<std::mutex> lock(bridge.stateLock);
    if (bridge.connectedSinceStart) delay = kReconnectMinSeconds;
    bridge.connectedSinceStart = false;
    const bool stopping =
        bridge.stateChanged.wait_for(lock, std::chrono::seconds(delay), [&] { return bridge.stopping; });
    delay = delay * 2 > kReconnectMaxSeconds ? kReconnectMaxSeconds : delay * 2;
    return !stopping;
}

bool Stopping(Bridge& bridge) {
    std::lock_guard<std::mutex> lock(bridge.stateLock);
    return bridge.stopping;
}

// The network thread: connects to each broker in turn until one takes us,
// then runs libmosquitto's loop (reads, writes, keep-alive, callbacks)
// until the connection fails, and starts over after a back-off. The loop
// wakes for every message queued by another thread, and at least every
// kLoopMillis to see whether the bridge stops.
void NetworkLoop(Bridge& bridge) {
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpirySeconds);
    int delay = kReconnectMinSeconds;
    while (!Stopping(bridge)) {
        bool up = false;
        for (const BrokerAddress& broker : bridge.config.brokers) {
            mosquitto_log_callback_set(bridge.client, OnLog);
            const int rc = mosquitto_connect_bind_v5(bridge.client, broker.host.c_str(), broker.port,
                                                     bridge.config.keepalive, nullptr, properties);
            if (rc == MOSQ_ERR_SUCCESS) {
                up = true;
                break;
            }
            ConnectionError(bridge, "cannot reach the broker " + broker.host + ":" + std::to_string(broker.port) +
                                        ": " + (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) +
                                        "; retrying");
            if (Stopping(bridge)) break;
        }
        while (up && !Stopping(bridge)) {
            up = mosquitto_loop(bridge.client, kLoopMillis, 1) == MOSQ_ERR_SUCCESS;
            if (up && bridge.connected) PublishModules(bridge, /*onlyNew=*/true);
        }
        if (Stopping(bridge) || !BackOff(bridge, delay)) break;
    }
    mosquitto_property_free_all(&properties);
}

// ------------------------------------------------------------- set-up

int32_t SetUpClient(Bridge& bridge) {
    const BridgeConfig& config = bridge.config;
    bridge.client = mosquitto_new(config.clientId.c_str(), false, &bridge);
    if (bridge.client == nullptr) return kClientSetup;
    mosquitto_int_option(bridge.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Small packets (PUBACKs, small events) go out at once instead of
    // waiting for the acknowledgement of what was sent before.
    mosquitto_int_option(bridge.client, MOSQ_OPT_TCP_NODELAY, 1);
    // Other threads publish while ours runs the loop.
    mosquitto_threaded_set(bridge.client, true);
    mosquitto_connect_v5_callback_set(bridge.client, OnConnect);
    mosquitto_disconnect_v5_callback_set(bridge.client, OnDisconnect);
    mosquitto_publish_v5_callback_set(bridge.client, OnPublish);
    mosquitto_message_v5_callback_set(bridge.client, OnMessage);
    mosquitto_subscribe_v5_callback_set(bridge.client, OnSubscribe);
    mosquitto_log_callback_set(bridge.client, OnLog);
    const std::string status = StatusTopic(config.topicPrefix, config.server);
    int rc = mosquitto_will_set_v5(bridge.client, status.c_str(), 7, "offline", 1, true, nullptr);
    if (rc == MOSQ_ERR_SUCCESS && !config.username.empty())
        rc = mosquitto_username_pw_set(bridge.client, config.username.c_str(),
                                       config.passwordFile.empty() ? nullptr : config.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && config.UsesTls()) {
        rc = mosquitto_tls_set(bridge.client, config.caFile.c_str(), nullptr,
                               config.certFile.empty() ? nullptr : config.certFile.c_str(),
                               config.keyFile.empty() ? nullptr : config.keyFile.c_str(), nullptr);
        if (rc == MOSQ_ERR_SUCCESS && !config.verify) {
            rc = mosquitto_tls_opts_set(bridge.client, 0, nullptr, nullptr);
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(bridge.client, true);
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        Log(LOG_ERR, "%s: the MQTT client refused the settings: %s (LoadError %d: client setup)", config.path.c_str(),
            mosquitto_strerror(rc), kClientSetup);
        mosquitto_destroy(bridge.client);
        bridge.client = nullptr;
        return kClientSetup;
    }
    return 0;
}

void LogCounters(const Bridge& bridge) {
    const Counters& c = bridge.counters;
    Log(LOG_INFO,
        "counters: published %llu, received %llu, dropped: too large out %llu, too large in %llu, queue full %llu, "
        "bad topic %llu, bad properties %llu, not inbound %llu, unknown handle %llu, refused here %llu, "
        "refused by the broker %llu; "
        "requests timed out %llu",
        (unsigned long long)c.published, (unsigned long long)c.received, (unsigned long long)c.tooLargeOut,
        (unsigned long long)c.tooLargeIn, (unsigned long long)c.queueFull, (unsigned long long)c.badTopic,
        (unsigned long long)c.badProperties, (unsigned long long)c.notInbound, (unsigned long long)c.unknownHandle,
        (unsigned long long)c.postRefused, (unsigned long long)c.brokerRefused, (unsigned long long)c.requestsTimedOut);
}

}  // namespace
}  // namespace mqttbridge

using namespace mqttbridge;

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo* host, PluginInfo* info) {
    ChooseLogTarget();
    const char* path = std::getenv(kConfigEnvironment);
    auto bridge = std::make_unique<Bridge>();
    const ConfigResult read =
        ReadBridgeConfig(path != nullptr && *path != '\0' ? path : kDefaultConfigPath, bridge->config);
    if (read.code != 0) {
        Log(LOG_ERR, "%s", read.message.c_str());
        info->LoadError = read.code;
        return read.code;
    }
    bridge->post = host->Callback;
    bridge->queue = OutboundQueue(bridge->config.queueLimit);
    info->ID = bridge->config.pluginId;
    for (const OutboundRule& rule : bridge->config.outbound)
        for (int k = 0; k < 9; ++k)
            if (rule.classBits & kClassBit[k]) info->SubscriptionMasks[k] |= rule.mask;
    info->TakesEvents = 1;
    info->TakesRequests = 1;
    mosquitto_lib_init();
    const int32_t setup = SetUpClient(*bridge);
    if (setup != 0) {
        mosquitto_lib_cleanup();
        info->LoadError = setup;
        return setup;
    }
    theBridge.store(bridge.release());
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    Bridge& bridge = *theBridge.load();
    bridge.postThread = std::thread(PostLoop, std::ref(bridge));
    bridge.networkThread = std::thread(NetworkLoop, std::ref(bridge));
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Write(WriteRequest* request, WriteResult* result) {
    Bridge& bridge = *theBridge.load();
    if (request->Source == bridge.config.pluginId) return 0;  // what we posted ourselves
    if (request->Handle != 0) {
        std::pair<std::string, uint32_t> requester;
        {
            std::lock_guard<std::mutex> lock(bridge.stateLock);
            const auto found = bridge.localToRemote.find(request->Handle);
            if (found != bridge.localToRemote.end()) requester = found->second;
        }
        if (!requester.first.empty()) {
            // An answer to a request another server sent us: back it goes.
            if (request->Length > bridge.config.maxPayload) {
                ++bridge.counters.tooLargeOut;
                return 0;
            }
            auto answer = std::make_shared<OutboundMessage>();
            answer->topic =
                AnswerTopic(bridge.config.topicPrefix, requester.first, bridge.config.server, requester.second);
            answer->properties = RecordProperties(request->Source, request->Flags, requester.second, request->Body);
            answer->properties.emplace_back(kPropertyAddress, Hex32(request->Address));
            Submit(bridge, std::move(answer), request->Data, request->Length, &result->Keep);
            return 0;
        }
    }
    const uint32_t pattern = DeliveryPattern(request->Address);
    bool matches = false;
    for (const OutboundRule& rule : bridge.config.outbound)
        matches = matches || RuleMatches(rule, request->Flags, pattern);
    if (!matches) return 0;
    if (request->Length > bridge.config.maxPayload) {
        ++bridge.counters.tooLargeOut;
        return 0;
    }
    auto event = std::make_shared<OutboundMessage>();
    event->topic = EventTopic(bridge.config.topicPrefix, bridge.config.server, request->Address);
    event->properties = RecordProperties(request->Source, request->Flags, request->Handle, request->Body);
    Submit(bridge, std::move(event), request->Data, request->Length, &result->Keep);
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Read(ReadRequest* request, ReadResult* result) {
    (void)result;
    const ReadCall counted;
    Bridge* const running = theBridge.load();
    if (running == nullptr) return 0;
    Bridge& bridge = *running;
    if (request->Handle == 0) return 0;  // the core's initial call
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        // A request we posted for another server: not ours to send out.
        if (bridge.localToRemote.count(request->Handle) > 0) return 0;
        if (bridge.stopping) return 0;
        bridge.forwarded.insert(request->Handle);
        Pending& pending = bridge.pending[request->Handle];
        pending.deadline = Clock::now() + std::chrono::seconds(bridge.config.requestTimeout);
        pending.answered = false;
    }
    bridge.stateChanged.notify_one();
    if (request->Length > bridge.config.maxPayload) {
        ++bridge.counters.tooLargeOut;
        return 0;
    }
    auto message = std::make_shared<OutboundMessage>();
    message->topic = RequestTopic(bridge.config.topicPrefix, bridge.config.server, request->Handle);
    Submit(bridge, std::move(message), request->Data, request->Length, nullptr);
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t IOCTL(IoctlRequest* request, IoctlResult* result) {
    (void)result;
    Bridge& bridge = *theBridge.load();
    if (request->Operation != IOCTL_NOTIFY_OTHERS || request->IoctlData.Data == nullptr) return 0;
    const std::string text(static_cast<const char*>(request->IoctlData.Data), request->IoctlData.Length);
    // The core's module status document; other broadcasts are not ours.
    if (text.compare(0, 5, "<?xml") != 0 || text.find("<Modules") == std::string::npos) return 0;
    // Published by the network thread within a turn of its loop, or at the
    // next connect. Published here, a document stored after the connect had
    // looked for one, but before the connection counted as up, would never
    // go out.
    std::lock_guard<std::mutex> lock(bridge.stateLock);
    bridge.modules = text;
    bridge.modulesNew = true;
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Close(CloseRequest* request, CloseResult* result) {
    (void)request;
    (void)result;
    Bridge& bridge = *theBridge.load();
    {
        std::lock_guard<std::mutex> lock(bridge.stateLock);
        bridge.stopping = true;
    }
    bridge.stateChanged.notify_all();
    if (bridge.networkThread.joinable()) bridge.networkThread.join();
    if (bridge.postThread.joinable()) bridge.postThread.join();
    // Our own goodbye (a clean disconnect does not send the will), written
    // out by a few last turns of the loop on this thread.
    if (bridge.connected) {
        const std::string status = StatusTopic(bridge.config.topicPrefix, bridge.config.server);
        mosquitto_publish_v5(bridge.client, nullptr, status.c_str(), 7, "offline", 1, true, nullptr);
        mosquitto_disconnect_v5(bridge.client, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        for (int turn = 0; turn < kCloseTurns && mosquitto_loop(bridge.client, 50, 1) == MOSQ_ERR_SUCCESS; ++turn) {
        }
        bridge.connected = false;
    }
    size_t left = 0;
    std::deque<std::shared_ptr<OutboundMessage>> unsent;
    {
        std::lock_guard<std::mutex> lock(bridge.queueLock);
        left = bridge.queue.size();
        unsent = bridge.queue.TakeWaiting();
    }
    for (const auto& message : unsent) ReleaseKept(bridge, message->kept);
    if (left > 0) Log(LOG_WARNING, "stopping with %zu messages the broker has not taken", left);
    LogCounters(bridge);
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Unload(UnloadRequest* request, UnloadResult* result) {
    (void)request;
    (void)result;
    Bridge* const bridge = theBridge.exchange(nullptr);
    if (bridge == nullptr) return 0;
    // A Read that has begun may still be inside the bridge: it returns at
    // once, never waiting for anything.
    for (int waited = 0; readsRunning.load() > 0 && waited < kUnloadWaitMillis; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (bridge->client != nullptr) mosquitto_destroy(bridge->client);
    delete bridge;
    mosquitto_lib_cleanup();
    return 0;
}

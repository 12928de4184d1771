/*
 * Measures how fast events cross two core processes joined through a broker, and sets the figures
 * beside raw client pairs on the same broker. For each QoS, MeasureBridge builds one bridge pair
 * and two raw pairs, runs rounds payload by payload and gathers the rows in two lists, which
 * become two table sections. The benchmark steers the cores through a control block in a mapped
 * file: TryRound clears the results, writes the orders, then raises the round number and polls for
 * completion. ProfileBridge repeats a single throughput row on one implementation. The scratch
 * folder has to outlive the processes running in it.
 */
#include "bridge_rows.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "broker_process.h"
#include "clock.h"
#include "core_process.h"
#include "plugin_folder.h"
#include "plugins/mqtt_control.h"
#include "raw_mqtt_pair.h"
#include "stats.h"

namespace zv::bench {

namespace {

constexpr uint32_t kPayloads[] = {0, 1024, 64 * 1024};
constexpr int kQos[] = {0, 1};
// The latency labels say "1 ms apart" in plain text, so they have to change together with this
// value.
constexpr int64_t kLatencyPacingNs = kNsPerMs;
constexpr double kRawClientShare = 0.8;

// Zero has its own case because the division would call it "0KiB". Other payloads should be whole
// multiples of 1024 to get distinct names: 65536 / 1024 gives "64KiB".
std::string PayloadName(uint32_t payload) { return payload == 0 ? "0B" : std::to_string(payload / 1024) + "KiB"; }
std::string PayloadLabel(uint32_t payload) { return payload == 0 ? "0 B" : std::to_string(payload / 1024) + " KiB"; }
// Selection and the finished row both take their id from here, so the two cannot drift apart.
// Example: 1024 at QoS 1 gives "mqtt/throughput/1KiB/qos1".
std::string ThroughputId(uint32_t payload, int qos) {
    return "mqtt/throughput/" + PayloadName(payload) + "/qos" + std::to_string(qos);
}
std::string LatencyId(uint32_t payload, int qos, int percentile) {
    return "mqtt/latency/" + PayloadName(payload) + "/qos" + std::to_string(qos) + "/p" + std::to_string(percentile);
}

// 64 KiB rounds are smaller because 4000 such events already carry 250 MiB. Short mode takes a
// twentieth: 200 events there, 1000 for the smaller payloads. The bridge refuses counts above
// MQTT_BENCH_MAX_SAMPLES.
uint32_t ThroughputEvents(const Plan& plan, uint32_t payload) {
    const uint32_t full = payload >= 64 * 1024 ? 4000 : 20000;
    return plan.shortMode ? full / 20 : full;
}
// At one post per millisecond, a full round spends about a second posting and a short one about 50
// ms.
uint32_t LatencySamples(const Plan& plan) { return plan.shortMode ? 50 : 1000; }

// A temporary folder, removed with everything in it.
class Scratch {
public:
    Scratch() {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X characters.
        char pattern[] = "/tmp/zv-bench-mqtt-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Scratch() {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string Sub(const std::string& name) const {
        std::filesystem::create_directories(path_ + "/" + name);
        return path_ + "/" + name;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The control block, in a file both cores map.
class SharedControl {
public:
    explicit SharedControl(const std::string& path) : path_(path) {
        // Truncating and then growing the file leaves it filled with zeros, so the round number
        // starts at 0 and the first round ordered is 1.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, sizeof(MqttBenchControl)) != 0) throw std::runtime_error("control file");
        void* block = mmap(nullptr, sizeof(MqttBenchControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid without the descriptor.
        close(fd);
        if (block == MAP_FAILED) throw std::runtime_error("control mapping");
        block_ = static_cast<MqttBenchControl*>(block);
    }
    ~SharedControl() { munmap(block_, sizeof(MqttBenchControl)); }
    MqttBenchControl* operator->() const { return block_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    MqttBenchControl* block_;
};

constexpr const char* kTopicPrefix = "zizuvavizav";

// The server names of the cores at one QoS; side is 'a' (the poster's) or
// 'b' (the sink's).
std::string ServerName(int qos, char side) { return "bench-qos" + std::to_string(qos) + side; }

// How long the topic of core A's events is: <prefix>/<server>/event/<8 hex
// digits>. The dressed raw pair publishes on topics as long.
size_t EventTopicLength(int qos) {
    // For QoS 0: 11 for the prefix, 1 for the slash, 11 for "bench-qos0a", 7 for "/event/" and 8
    // digits make 38.
    return std::string(kTopicPrefix).size() + 1 + ServerName(qos, 'a').size() + std::string("/event/").size() + 8;
}

std::string BridgeConfiguration(int port, const std::string& server, int qos) {
    // The two cores of a pair differ only in the server name. The queue limit lies far above the
    // 20000 events of the largest round, and the payload limit is sixteen times the largest
    // payload.
    return "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(port) + "\n[bridge]\nserver = " + server +
           "\ntopic_prefix = " + kTopicPrefix + "\nqos = " + std::to_string(qos) +
           "\noutbound = 0:0xffffffff\ninbound = all\nqueue_limit = 1000000\nmax_payload = 1048576\n";
}

struct RoundResult {
    double perSecond = 0;
    std::vector<int64_t> latencies;
};

// Two cores joined by the bridge at one QoS: A with the poster, B with the
// sink.
class BridgePair {
public:
    // The control file carries the QoS in its name, so pairs built in the same scratch folder do
    // not share a block. The constructor returns only after one complete round has crossed the
    // bridge, otherwise it throws.
    BridgePair(const Scratch& scratch, int port, int qos)
        : control_(scratch.path() + "/control-qos" + std::to_string(qos)) {
        const std::string plugins = BenchPluginDirectory();
        const std::string name = "qos" + std::to_string(qos);
        // The sink's core is started before the poster's.
        for (const char side : {'b', 'a'}) {
            const std::string folder = scratch.Sub(name + side);
            const std::string configuration = folder + "/mqtt-bridge.conf";
            // The stream is a temporary, closed at the end of this statement, so the configuration
            // is written out before the core that reads it starts.
            std::ofstream(configuration) << BridgeConfiguration(port, ServerName(qos, side), qos);
            const std::string own = plugins + (side == 'a' ? "/bench_mqtt_poster.so" : "/bench_mqtt_sink.so");
            // Both cores receive the same control path but their own bridge configuration, each
            // through its environment.
            auto core = std::make_unique<CoreProcess>(
                folder, std::vector<std::string>{ZV_BENCH_BRIDGE_PLUGIN, own},
                std::vector<std::string>{"ZIZUVAVIZAV_MQTT_BRIDGE_CONF=" + configuration,
                                         std::string(MQTT_BENCH_CONTROL_ENV) + "=" + control_.path()});
            (side == 'a' ? a_ : b_) = std::move(core);
        }
        // The first events may go before B's bridge has subscribed: warm up
        // until a whole round arrives.
        for (int attempt = 0;; ++attempt) {
            // Fifty empty events, 2 ms apart, with 3 s to arrive. Attempts 0 to 10 make eleven
            // tries, about 33 s at worst; a core that has exited ends the wait after the current
            // try.
            if (TryRound(50, 0, 2 * kNsPerMs, 3 * kNsPerSecond, nullptr)) break;
            if (attempt == 10 || !a_->Running() || !b_->Running())
                throw std::runtime_error("the bridge carried no complete round at QoS " + std::to_string(qos) +
                                         "\ncore A: " + a_->Error() + "\ncore B: " + b_->Error());
        }
    }

    RoundResult Run(uint32_t events, uint32_t payload, int64_t pacingNs) {
        RoundResult result;
        // The allowance grows with the posting time: 1000 events at 1 ms give 31 s, while unpaced
        // rounds get 30 s.
        const int64_t limit = 30 * kNsPerSecond + static_cast<int64_t>(events) * pacingNs;
        // A timed-out round leaves the received count in place, so the message can still report
        // how far it got.
        if (!TryRound(events, payload, pacingNs, limit, &result))
            throw std::runtime_error("the bridge delivered " + std::to_string(Load(control_->received)) + " of " +
                                     std::to_string(events) + " events of " + std::to_string(payload) + " B");
        return result;
    }

private:
    template <class T>
    static T Load(T& field) {
        // Other processes write these fields. Acquire also makes visible what the writer stored
        // before its release store of the same field.
        return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
    }

    bool TryRound(uint32_t events, uint32_t payload, int64_t pacingNs, int64_t limitNs, RoundResult* result) {
        // Each event has its own latency slot, so the count is checked before anything in the
        // block is touched.
        if (events > MQTT_BENCH_MAX_SAMPLES) throw std::invalid_argument("too many events for one round");
        // Numbers are not reused after a timeout: if round 3 expires, 4 is stored to end it and
        // the next round is 5, so a late report for 3 matches nothing.
        const uint32_t round = Load(control_->round) + 1;
        __atomic_store_n(&control_->events, events, __ATOMIC_RELEASE);
        __atomic_store_n(&control_->payload, payload, __ATOMIC_RELEASE);
        __atomic_store_n(&control_->pacingNs, pacingNs, __ATOMIC_RELEASE);
        // The results of the previous round must go first; a leftover receive time would satisfy
        // the wait below at once.
        __atomic_store_n(&control_->received, uint64_t{0}, __ATOMIC_RELEASE);
        __atomic_store_n(&control_->lastReceiveNs, int64_t{0}, __ATOMIC_RELEASE);
        for (uint32_t i = 0; i < events; ++i) __atomic_store_n(&control_->latencyNs[i], int64_t{0}, __ATOMIC_RELAXED);
        // The round number is stored last, with release, so a core that reads it with acquire also
        // sees the orders and the cleared results. That is why relaxed stores are enough for the
        // latency slots.
        __atomic_store_n(&control_->round, round, __ATOMIC_RELEASE);
        const int64_t deadline = NowNs() + limitNs;
        // Both ends must report: the posting side by repeating the round number, the receiving
        // side by a nonzero time. The polling interval does not enter the rate, which comes from
        // the stamped times.
        while (Load(control_->postedRound) != round || Load(control_->lastReceiveNs) == 0) {
            if (NowNs() > deadline) {
                // Whatever is still under way belongs to a round nobody
                // waits for.
                __atomic_store_n(&control_->round, round + 1, __ATOMIC_RELEASE);
                return false;
            }
            SleepForNs(kRoundLookNs);
        }
        if (Load(control_->refused) != 0)
            throw std::runtime_error(std::to_string(Load(control_->refused)) + " posts refused on core A");
        if (result != nullptr) {
            // The span runs from the first post to the last arrival: 20000 events in 50,000,000 ns
            // give 400,000 per second. Warm-up rounds pass null and skip this.
            const int64_t span = Load(control_->lastReceiveNs) - Load(control_->firstPostNs);
            result->perSecond = static_cast<double>(events) * kNsPerSecond / static_cast<double>(span);
            for (uint32_t i = 0; i < events; ++i) result->latencies.push_back(Load(control_->latencyNs[i]));
        }
        return true;
    }

    // The order of these members matters. They are destroyed in reverse: the posting core stops
    // first, then the receiving one, and the control block is unmapped after both.
    SharedControl control_;
    std::unique_ptr<CoreProcess> b_;
    std::unique_ptr<CoreProcess> a_;
};

// An empty result means the rows can be measured; otherwise it is the reason they cannot.
std::string Missing() {
    if (!std::filesystem::exists(ZV_BENCH_BRIDGE_PLUGIN)) return "the mqtt_bridge plugin was not built";
    if (access(kBrokerProgram, X_OK) != 0) return std::string(kBrokerProgram) + " is not installed";
    return "";
}

}  // namespace

// Two QoS levels, three payloads and three ids for each combination make 18.
std::vector<std::string> BridgeRowIds() {
    std::vector<std::string> ids;
    for (int qos : kQos)
        for (uint32_t payload : kPayloads) {
            ids.push_back(ThroughputId(payload, qos));
            ids.push_back(LatencyId(payload, qos, 50));
            ids.push_back(LatencyId(payload, qos, 99));
        }
    return ids;
}

void MeasureBridge(const Plan& plan, Table& table) {
    // Asked first, so a run without bridge rows starts no broker or core and prints no note about
    // missing programs.
    if (!plan.AnySelected(BridgeRowIds())) return;
    if (const std::string missing = Missing(); !missing.empty()) {
        std::fprintf(stderr, "mqtt bridge rows left out: %s\n", missing.c_str());
        return;
    }
    // Declared before the broker and the pairs, so its folder is removed only after their
    // destructors have run.
    Scratch scratch;
    BrokerProcess broker(scratch.Sub("broker"));
    std::vector<Row> throughput, latency;
    for (int qos : kQos) {
        std::fprintf(stderr, "mqtt bridge: QoS %d\n", qos);
        BridgePair bridge(scratch, broker.port(), qos);
        RawMqttPair raw(broker.port(), qos, 0);
        // Same as the raw pair except for the topic length, which is 0 there and 38 here.
        RawMqttPair dressed(broker.port(), qos, EventTopicLength(qos));
        for (uint32_t payload : kPayloads) {
            const std::string what = PayloadLabel(payload) + ", QoS " + std::to_string(qos);
            if (plan.Selected(ThroughputId(payload, qos))) {
                const uint32_t events = ThroughputEvents(plan, payload);
                // A tenth of the round goes through each pair first and is not recorded: 2000
                // events for a full round of 20000.
                bridge.Run(events / 10, payload, 0);
                raw.Run(events / 10, payload, 0, nullptr);
                dressed.Run(events / 10, payload, 0, nullptr);
                Row row;
                row.id = ThroughputId(payload, qos);
                row.label = what;
                row.targets = {{Target::Against::kPeer, true, kRawClientShare}};
                // The three pairs take turns within each repeat, so a slow spell of the machine
                // does not fall on one column alone.
                for (int run = 0; run < plan.repeats; ++run) {
                    row.core.push_back(bridge.Run(events, payload, 0).perSecond);
                    row.peer.push_back(raw.Run(events, payload, 0, nullptr));
                    row.reference.push_back(dressed.Run(events, payload, 0, nullptr));
                }
                throughput.push_back(std::move(row));
            }
            // Both percentiles come from the same rounds, so one selected id is enough to measure,
            // and the unselected row is dropped at the end.
            const bool p50 = plan.Selected(LatencyId(payload, qos, 50));
            const bool p99 = plan.Selected(LatencyId(payload, qos, 99));
            if (!p50 && !p99) continue;
            Row low, high;
            for (int run = 0; run < plan.repeats; ++run) {
                const uint32_t samples = LatencySamples(plan);
                std::vector<int64_t> core = bridge.Run(samples, payload, kLatencyPacingNs).latencies;
                std::vector<int64_t> peer;
                raw.Run(samples, payload, kLatencyPacingNs, &peer);
                low.core.push_back(Percentile(core, 50));
                high.core.push_back(Percentile(core, 99));
                low.peer.push_back(Percentile(peer, 50));
                high.peer.push_back(Percentile(peer, 99));
            }
            low.id = LatencyId(payload, qos, 50);
            low.label = "p50, " + what + ", 1 ms apart";
            high.id = LatencyId(payload, qos, 99);
            high.label = "p99, " + what + ", 1 ms apart";
            low.unit = high.unit = Unit::kNanoseconds;
            if (p50) latency.push_back(std::move(low));
            if (p99) latency.push_back(std::move(high));
        }
    }
    // Rows were held back until both QoS levels were done, which keeps each section in one piece.
    // An empty list prints no heading.
    if (!throughput.empty()) {
        table.Section(
            "MQTT bridge: events per second from a post on core A to the Write on core B through a loopback broker "
            "(peer: raw libmosquitto publisher to subscriber, MQTT 5; reference: the same raw pair with the bridge's "
            "topic length and user properties on each message)");
        for (Row& row : throughput) table.Add(std::move(row));
    }
    if (!latency.empty()) {
        table.Section("MQTT bridge latency, post on core A to Write on core B (peer: raw publish to arrival)");
        for (Row& row : latency) table.Add(std::move(row));
    }
}

bool ProfileBridge(const Plan& plan, const std::string& id, const std::string& impl, const ProfileSpan& span) {
    for (int qos : kQos)
        for (uint32_t payload : kPayloads) {
            // Latency ids match nothing here and end in false, before anything is started.
            if (id != ThroughputId(payload, qos)) continue;
            // Unlike in the table run, a missing program is an error here, because this one row
            // was asked for by name.
            if (const std::string missing = Missing(); !missing.empty()) throw std::runtime_error(missing);
            Scratch scratch;
            BrokerProcess broker(scratch.Sub("broker"));
            const uint32_t events = ThroughputEvents(plan, payload);
            std::unique_ptr<BridgePair> bridge;
            std::unique_ptr<RawMqttPair> raw;
            // Any name other than "core" gets a raw pair, and "reference" gives it the bridge's
            // topic length.
            if (impl == "core")
                bridge = std::make_unique<BridgePair>(scratch, broker.port(), qos);
            else
                raw =
                    std::make_unique<RawMqttPair>(broker.port(), qos, impl == "reference" ? EventTopicLength(qos) : 0);
            // Taken after the setup, so starting the processes and warming up the bridge do not
            // use up the span.
            const int64_t started = NowNs();
            double sum = 0;
            int rounds = 0;
            while (span.More(rounds, started)) {
                const double rate =
                    bridge ? bridge->Run(events, payload, 0).perSecond : raw->Run(events, payload, 0, nullptr);
                std::fprintf(stderr, "round %d: %.4g events/s\n", rounds + 1, rate);
                sum += rate;
                ++rounds;
            }
            // The figure is the mean of the round rates, not total events over total time; without
            // a finished round it is 0.
            std::printf("%s on %s: %d rounds, %.4g events/s (mean of rounds)\n", id.c_str(),
                        bridge                ? "the bridge"
                        : impl == "reference" ? "the dressed raw client"
                                              : "the raw client",
                        rounds, rounds > 0 ? sum / rounds : 0.0);
            return true;
        }
    return false;
}

}  // namespace zv::bench

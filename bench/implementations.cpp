/*
 * Turns a bus name into a newly built bench that the caller owns; the match is exact and
 * case-sensitive, and an unknown name throws instead of giving null.
 */
#include "implementations.h"

#include <stdexcept>

#include "core_driver.h"
#include "reference_bench.h"
#include "zmq_peer.h"

namespace zv::bench {

std::unique_ptr<EventBench> MakeEventBench(const std::string& impl, unsigned posters, unsigned receivers) {
    if (impl == "core") return std::make_unique<CoreEventBench>(posters, receivers);
    if (impl == "reference") return std::make_unique<ReferenceEventBench>(posters, receivers);
    if (impl == "zmq") return std::make_unique<ZmqEventBench>(posters, receivers);
    throw std::invalid_argument("no bus named " + impl);
}

}  // namespace zv::bench

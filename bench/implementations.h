// The three buses a row can drive, built by name: "core", "reference",
// "zmq".
#pragma once

#include <memory>
#include <string>

#include "event_bench.h"

namespace zv::bench {

std::unique_ptr<EventBench> MakeEventBench(const std::string& impl, unsigned posters, unsigned receivers);

}  // namespace zv::bench

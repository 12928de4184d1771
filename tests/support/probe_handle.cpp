/*
 * Loads the probe, asks its exported function for the ProbeControl that the handle then passes on,
 * and drops the library reference on destruction.
 */
#include "support/probe_handle.h"

#include <dlfcn.h>

#include <stdexcept>

ProbeHandle::ProbeHandle(const std::string& path) : library_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    auto function = reinterpret_cast<ProbeControlFunction>(dlsym(library_, PROBE_CONTROL_SYMBOL));
    if (function == nullptr) throw std::runtime_error("not a probe: " + path);
    control_ = function();
}

ProbeHandle::~ProbeHandle() { dlclose(library_); }

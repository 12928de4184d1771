/*
 * Builds a temporary plugin folder and gives access to the control block inside an installed
 * plugin copy. Install copies from the shared source directory, so that directory must be set
 * before the first copy is made. The returned path is then opened by a ControlHandle, whose block
 * stays usable only while the handle lives.
 */
#include "plugin_folder.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "plugins/bench_control.h"

namespace zv::bench {

namespace {
std::string pluginDirectory = ZV_BENCH_PLUGIN_DIR;
}

void SetBenchPluginDirectory(const std::string& directory) { pluginDirectory = directory; }
const std::string& BenchPluginDirectory() { return pluginDirectory; }

PluginFolder::PluginFolder() {
    char pattern[] = "/tmp/zv-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directory(plugins());
}

PluginFolder::~PluginFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string PluginFolder::Install(const std::string& plugin, const std::string& name) const {
    const std::string target = plugins() + "/" + name;
    std::filesystem::copy_file(pluginDirectory + "/" + plugin + ".so", target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

ControlHandle::ControlHandle(const std::string& path) : library_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    auto control = reinterpret_cast<BenchControlFunction>(dlsym(library_, BENCH_CONTROL_SYMBOL));
    if (control == nullptr) {
        // The destructor does not run when the constructor throws, so the library is closed here.
        dlclose(library_);
        throw std::runtime_error("not a bench plugin: " + path);
    }
    block_ = control();
}

ControlHandle::~ControlHandle() { dlclose(library_); }

}  // namespace zv::bench

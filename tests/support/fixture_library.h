// A test's own reference to a fixture plugin's shared object, for the
// control functions the fixture exports beside its entry points. Opened by
// path, it is the same loaded copy the core opens, so the functions reach
// the plugin the core runs; closed on destruction (the core's reference,
// if any, keeps it mapped).
#pragma once

#include <dlfcn.h>

#include <string>

class FixtureLibrary {
public:
    explicit FixtureLibrary(const std::string& path) : library_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~FixtureLibrary() {
        if (library_ != nullptr) dlclose(library_);
    }
    FixtureLibrary(const FixtureLibrary&) = delete;
    FixtureLibrary& operator=(const FixtureLibrary&) = delete;

    // The exported function name, as Function; null when the library did
    // not open or has no such symbol.
    template <class Function>
    Function* Find(const char* name) const {
        return library_ == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(library_, name));
    }

private:
    void* library_;
};

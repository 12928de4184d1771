/*
 * Wraps the core and the wxWidgets initialiser in hidden state structs, so code using the header
 * needs neither library's declarations.
 */
#include "core_handle.h"

#include <wx/filename.h>
#include <wx/init.h>

#include "host/core.h"

namespace zv::bench {

// The core's type, named once.
using CoreType = zv::Core;

struct CoreFramework::State {
    wxInitializer initializer;
};

CoreFramework::CoreFramework() : state_(std::make_unique<State>()) {}
CoreFramework::~CoreFramework() = default;
bool CoreFramework::ok() const { return state_->initializer.IsOk(); }

// The path is taken as UTF-8, whatever the locale.
struct CoreHandle::State {
    explicit State(const std::string& path) : core(wxFileName(wxString::FromUTF8(path))) {}
    CoreType core;
};

CoreHandle::CoreHandle(const std::string& executablePath) : state_(std::make_unique<State>(executablePath)) {}

CoreHandle::~CoreHandle() { Stop(); }

bool CoreHandle::Start() {
    started_ = state_->core.Start();
    return started_;
}

// Clearing the flag makes a second call harmless, as when the destructor follows an explicit stop.
void CoreHandle::Stop() {
    if (started_) state_->core.Stop();
    started_ = false;
}

}  // namespace zv::bench

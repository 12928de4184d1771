#include "host/plugin_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include <wx/dynlib.h>
#include <wx/log.h>

#include "bus/blocks.h"
#include "bus/entry_call.h"
#include "bus/plugin_thread.h"
#include "host/core.h"
#include "host/elf_check.h"
#include "host/executable_location.h"
#include "host/host_callback.h"
#include "host/id_text.h"
#include "host/name_escaping.h"
#include "host/steady_millis.h"

namespace zv {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string PluginFolder(const Core& core) { return ExecutableFolder(core) + "/" + kPluginFolderName; }

PluginEntryPoint Lookup(const wxDynamicLibrary& library, const char* name) {
    // RawGetSymbol: a missing optional entry is not an error worth a log line.
    return reinterpret_cast<PluginEntryPoint>(library.RawGetSymbol(name));
}

void ResolveEntryPoints(const wxDynamicLibrary& library, PluginRecord& record) {
    record.Load = Lookup(library, ENTRY_NAME_LOAD);
    record.Unload = Lookup(library, ENTRY_NAME_UNLOAD);
    record.Open = Lookup(library, ENTRY_NAME_OPEN);
    record.Close = Lookup(library, ENTRY_NAME_CLOSE);
    record.Read = Lookup(library, ENTRY_NAME_READ);
    record.Write = Lookup(library, ENTRY_NAME_WRITE);
    record.Seek = Lookup(library, ENTRY_NAME_SEEK);
    record.IOCTL = Lookup(library, ENTRY_NAME_IOCTL);
}

void StartAfterLoadCall(PluginRecord& record) {
    IoctlRequest request;
    IoctlResult result;
    PrepareIoctl(request, result, IOCTL_AFTER_LOAD);
    record.ioctlThread = StartPluginCall(record.IOCTL, request, result, record.calls);
}

}  // namespace

bool IsPluginFileName(std::string_view name) {
    constexpr std::string_view suffix = ".so";
    if (name.empty() || name.front() == '.') return false;
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

std::string LowerAsciiLetters(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

namespace {

// Verbose: why a file of the folder is not in the table. Errors and
// warnings of their own come before it where the reason deserves one.
void Skipped(const std::string& name, const wxString& why) {
    wxLogVerbose("plugin file '%s' skipped: %s", LoggedName(name), why);
}

// Whether the name, the kind of file, the library check, the dynamic loader
// and Load let the file into the table. Every file that stays out is logged
// (verbose) with its reason.
void LoadPluginFile(Core& core, const std::string& folder, const std::string& name, std::set<uint32_t>& acceptedIds,
                    LoadCounts& tally) {
    if (!IsPluginFileName(name)) {
        Skipped(name, name.front() == '.' ? "hidden name" : "not named *.so");
        return;
    }
    const std::string path = folder + "/" + name;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        const int error = errno;
        Skipped(name, wxString::Format("cannot be examined (%s)", wxString::FromUTF8(std::strerror(error))));
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        Skipped(name, "not a regular file");
        return;
    }

    PluginRecord record;
    record.fileName = name;
    // A file the dynamic loader would fault on (cut short) never reaches it.
    if (const ElfRefusal refusal = CheckElfFile(path)) {
        wxLogError("Failed to load shared library '%s': %s", LoggedName(path), wxString::FromUTF8(*refusal));
        Skipped(name, "not a library this core can load");
        return;
    }
    // The path exactly as built, byte for byte; immediate binding and
    // local symbols, so one plugin's symbols never resolve another's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        wxLogError("Failed to load shared library '%s': %s", LoggedName(path), LoggedName(why ? why : ""));
        Skipped(name, "the dynamic loader refused it");
        return;
    }
    auto library = std::make_unique<wxDynamicLibrary>();
    library->Attach(handle);
    ResolveEntryPoints(*library, record);
    if (record.Load == nullptr) {
        Skipped(name, "no Load entry point");
        return;
    }

    const wxString listedName = LoggedName(name);
    record.calls = std::make_shared<PluginCalls>(EscapedName(name));

    HostInfo host;
    PluginInfo info;
    PrepareBlock(host, 2);
    host.Host = &core;
    host.Callback = &HostCallback;
    PrepareBlock(info);

    const int64_t before = SteadyMillis();
    // A Load that throws has failed; the exception is reported.
    const EntryOutcome loaded = CallEntry(record.Load, record.calls->name.c_str(), ENTRY_NAME_LOAD, &host, &info);
    record.loadTime = SteadyMillis() - before;
    record.calls->figures.CountLifecycleCall(ENTRY_KIND_LOAD);
    record.calls->figures.SetLoadMillis(record.loadTime);

    wxString rejection;
    if (!loaded.returned) {
        rejection = "Load threw";
    } else if (loaded.value != 0 || info.LoadError != 0) {
        wxLogError("plugin %s load returned %d error %d", listedName, loaded.value, info.LoadError);
        rejection = wxString::Format("Load returned %d, LoadError %d", loaded.value, info.LoadError);
    } else if (!acceptedIds.insert(info.ID).second) {
        wxLogWarning("plugin %s ID 0x%08lX already loaded", listedName, static_cast<unsigned long>(info.ID));
        rejection = "its ID " + wxString::FromUTF8(IdText(info.ID)) + " is taken";
    }
    if (!rejection.empty()) {
        // Load may have started threads that run the library's code
        // after it returned: unmapping it would crash the process, so
        // it stays mapped for the process's lifetime.
        wxLogWarning("plugin %s was rejected after its Load ran; its library stays loaded", listedName);
        Skipped(name, rejection);
        library->Detach();
        return;
    }

    wxLogVerbose("plugin file '%s' loaded: ID %s, Load took %lld ms", listedName, wxString::FromUTF8(IdText(info.ID)),
                 static_cast<long long>(record.loadTime));
    ++tally.loaded;
    record.library = std::move(library);
    record.info = info;
    if (info.RunsIoctlThread) StartAfterLoadCall(record);

    record.fileName = LowerAsciiLetters(record.fileName);
    const bool front = record.fileName.compare(0, kFrontPlacementPrefix.size(), kFrontPlacementPrefix) == 0;
    core.plugins.Insert(std::move(record), front);
}

bool LoadPluginFiles(Core& core, LoadCounts& tally) {
    const std::string folder = PluginFolder(core);
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
        const int error = errno;
        // At every level: a core without plugins does nothing at all.
        wxLogWarning("plugins folder '%s' cannot be opened (%s): no plugin is loaded", LoggedName(folder),
                     wxString::FromUTF8(std::strerror(error)));
        return false;
    }

    std::set<uint32_t> acceptedIds;
    while (dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        ++tally.considered;
        LoadPluginFile(core, folder, name, acceptedIds, tally);
    }
    if (tally.considered == 0) wxLogWarning("plugins folder '%s' is empty: no plugin is loaded", LoggedName(folder));
    return true;
}

}  // namespace

bool LoadPlugins(Core& core, LoadCounts* counts) {
    LoadCounts tally;
    const bool listed = LoadPluginFiles(core, tally);
    if (counts != nullptr) *counts = tally;
    return listed;
}

}  // namespace zv

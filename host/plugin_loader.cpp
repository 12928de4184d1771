#include "host/plugin_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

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

bool LoadPlugins(Core& core) {
    const std::string folder = PluginFolder(core);
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return false;

    std::set<uint32_t> acceptedIds;
    while (dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!IsPluginFileName(name)) continue;
        const std::string path = folder + "/" + name;
        struct stat status;
        if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;

        PluginRecord record;
        record.fileName = name;
        // A file the dynamic loader would fault on (cut short) never reaches it.
        if (const ElfRefusal refusal = CheckElfFile(path)) {
            wxLogError("Failed to load shared library '%s': %s", LoggedName(path), wxString::FromUTF8(*refusal));
            continue;
        }
        // The path exactly as built, byte for byte; immediate binding and
        // local symbols, so one plugin's symbols never resolve another's.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            wxLogError("Failed to load shared library '%s': %s", LoggedName(path), LoggedName(why ? why : ""));
            continue;
        }
        auto library = std::make_unique<wxDynamicLibrary>();
        library->Attach(handle);
        ResolveEntryPoints(*library, record);
        if (record.Load == nullptr) continue;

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

        bool rejected = !loaded.returned;
        if (loaded.returned && (loaded.value != 0 || info.LoadError != 0)) {
            wxLogError("plugin %s load returned %d error %d", listedName, loaded.value, info.LoadError);
            rejected = true;
        } else if (loaded.returned && !acceptedIds.insert(info.ID).second) {
            wxLogWarning("plugin %s ID 0x%08lX already loaded", listedName, static_cast<unsigned long>(info.ID));
            rejected = true;
        }
        if (rejected) {
            // Load may have started threads that run the library's code
            // after it returned: unmapping it would crash the process, so
            // it stays mapped for the process's lifetime.
            wxLogWarning("plugin %s was rejected after its Load ran; its library stays loaded", listedName);
            library->Detach();
            continue;
        }

        record.library = std::move(library);
        record.info = info;
        if (info.RunsIoctlThread) StartAfterLoadCall(record);

        record.fileName = LowerAsciiLetters(record.fileName);
        const bool front = record.fileName.compare(0, kFrontPlacementPrefix.size(), kFrontPlacementPrefix) == 0;
        core.plugins.Insert(std::move(record), front);
    }
    return true;
}

}  // namespace zv

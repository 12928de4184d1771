#include "host/plugin_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include <wx/dynlib.h>
#include <wx/log.h>

#include "bus/blocks.h"
#include "bus/plugin_call_mark.h"
#include "bus/posting.h"
#include "host/core.h"
#include "host/display_name.h"
#include "host/wall_millis.h"

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string PluginFolder(const Core& core) {
    wxString folder = core.executablePath.GetPath(wxPATH_GET_VOLUME);
    return std::string(folder.fn_str()) + "/" + kPluginFolderName;
}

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
    record.ioctlThread = StartPluginCall(record.IOCTL, request, result, record.deferredCalls);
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
        // The path exactly as built, byte for byte; immediate binding and
        // local symbols, so one plugin's symbols never resolve another's.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            wxLogError("Failed to load shared library '%s': %s", DisplayName(path), wxString(dlerror()));
            continue;
        }
        auto library = std::make_unique<wxDynamicLibrary>();
        library->Attach(handle);
        ResolveEntryPoints(*library, record);
        if (record.Load == nullptr) continue;

        HostInfo host;
        PluginInfo info;
        PrepareBlock(host, 2);
        host.Host = &core;
        host.Callback = &HostCallback;
        PrepareBlock(info);

        const int64_t before = WallMillis();
        int32_t loaded;
        {
            zv::PluginCallScope scope(record.fileName.c_str(), "Load");
            loaded = record.Load(&host, &info);
        }
        record.loadTime = WallMillis() - before;

        const wxString listedName = DisplayName(name);
        if (loaded != 0 || info.LoadError != 0) {
            wxLogError("plugin %s load returned %d error %d", listedName, loaded, info.LoadError);
            continue;
        }
        if (!acceptedIds.insert(info.ID).second) {
            wxLogWarning("plugin %s ID 0x%08lX already loaded", listedName, static_cast<unsigned long>(info.ID));
            continue;
        }

        record.library = std::move(library);
        record.info = info;
        if (info.RunsIoctlThread) StartAfterLoadCall(record);

        record.fileName = LowerAsciiLetters(record.fileName);
        const bool front = record.fileName.compare(0, kFrontPlacementPrefix.size(), kFrontPlacementPrefix) == 0;
        std::unique_lock<threads::shared_mutex> table(core.pluginsGuard);
        core.plugins.insert(front ? core.plugins.begin() : core.plugins.end(), std::move(record));
    }
    return true;
}

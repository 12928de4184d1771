// libFuzzer target: the host callback with arbitrary records, against a
// core started over two copies of fuzz_plugin.so (which keep nothing and
// block nowhere, so that a forged release or a second answer on a kept
// handle, which are the plugins' own contract, cannot arise).
//
// An input is a sequence of 24-byte records. Each gives the flag word (one
// of the words that mean something, or raw bits), the source, the handle
// (from a small set, so that requests, answers and cancellations meet),
// the address, the payload (none, a stretch of a readable buffer the target
// owns, or for a release a payload a plugin was handed) and its length,
// and the start of the Body. A Data pointer is always readable for Length
// bytes; without Data the Length is arbitrary. After the records a fence
// (a NOTIFY_ALL broadcast) must reach both plugins: a core that stopped
// delivering is a finding, as is any result but the three codes.
//
// Run, from a build configured with -DZIZUVAVIZAV_FUZZ=ON (clang):
//   build-fuzz/tests/fuzz/host_callback_fuzz -max_total_time=60 tests/fuzz/corpus/host_callback
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <wx/init.h>
#include <wx/log.h>

#include "host/core.h"
#include "host/host_callback.h"

namespace {

constexpr uint32_t kFenceMagic = 0xFE4CE000u;  // as fuzz_plugin.c
constexpr uint32_t kPluginIds[] = {0xF0A1u, 0xF0B2u};
constexpr size_t kRecordBytes = 24;
constexpr size_t kBufferBytes = 256 * 1024;  // reaches the mapped payload sizes
constexpr auto kFenceTimeout = std::chrono::seconds(20);

// What the plugins are handed is never taken for a fence: consecutive
// bytes differ by 7, and the fence's first four do not.
uint8_t buffer[kBufferBytes];

class QuietLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

struct Plugin {
    void* library = nullptr;
    void* (*received)(unsigned) = nullptr;
    unsigned (*lastFence)() = nullptr;
};

std::string root;
zv::Core* core = nullptr;
Plugin plugins[2];
uint32_t fences = 0;

int32_t Post(EventRecord record) {
    PostResult result{sizeof(PostResult), 1, 12345};
    HostCallback(&record, &result);
    return result.Result;
}

void StopCore() {
    if (core == nullptr) return;
    core->Stop();
    delete core;
    core = nullptr;
    for (Plugin& plugin : plugins) dlclose(plugin.library);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "host callback fuzz: %s\n", what);
    std::abort();
}

uint32_t Word(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

EventRecord Decode(const uint8_t* in, unsigned index) {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;

    static constexpr uint32_t kWords[] = {EVENT_RELEASE,
                                          EVENT_CANCEL,
                                          EVENT_NOTIFY_OTHERS,
                                          EVENT_NOTIFY_ALL,
                                          EVENT_RELEASE | EVENT_CANCEL,
                                          0,
                                          EVENT_CLASS_0,
                                          EVENT_NOTIFY_OTHERS | EVENT_NOTIFY_ALL};
    const uint16_t flags = static_cast<uint16_t>(in[0] | in[1] << 8);
    record.Flags = (flags & 0x8000) != 0 ? kWords[flags & 7] : flags & 0x1FFF;

    switch (in[2] % 8) {
        case 0:
        case 1: record.Source = 0; break;
        case 2: record.Source = CORE_ID; break;
        case 3: record.Source = kPluginIds[0]; break;
        case 4: record.Source = kPluginIds[1]; break;
        case 5: record.Source = 9; break;
        default: record.Source = Word(in + 4); break;
    }

    // Mostly a handful of handles, so that they meet; now and then any.
    if (in[3] < 64)
        record.Handle = 0;
    else if (in[3] < 240)
        record.Handle = 1 + in[3] % 12;
    else
        record.Handle = Word(in + 8);

    record.Address = Word(in + 8);

    const uint32_t offset = Word(in + 12) % kBufferBytes;
    uint32_t length = Word(in + 16);
    switch (in[20] % 6) {
        case 0: record.Data = nullptr; break;  // Length as given, however large
        case 1: length %= 64; [[fallthrough]];
        case 2:
        case 3:
            length %= kBufferBytes - offset + 1;
            record.Data = buffer + offset;
            break;
        case 4:
            // A payload a plugin was handed: only a release may name it, since
            // it may be freed by now.
            record.Data = plugins[in[21] % 2].received(in[22]);
            if (record.Flags != EVENT_RELEASE) record.Data = nullptr;
            break;
        default: record.Data = buffer + offset, length = 0; break;  // Data without Length
    }
    record.Length = length;
    std::memcpy(record.Body, in + 20, 4);
    record.Body[151] = static_cast<uint8_t>(index);
    return record;
}

void Fence() {
    const uint32_t number = ++fences;
    const uint32_t words[2] = {kFenceMagic, number};
    EventRecord fence;
    std::memset(&fence, 0, sizeof fence);
    fence.Size = sizeof fence;
    fence.Version = 1;
    fence.Source = kPluginIds[0];
    fence.Flags = EVENT_NOTIFY_ALL;
    fence.Data = const_cast<uint32_t*>(words);
    fence.Length = sizeof words;
    const auto deadline = std::chrono::steady_clock::now() + kFenceTimeout;
    // The queue may be full for a moment: the fence waits its turn.
    while (Post(fence) != POST_OK) {
        if (std::chrono::steady_clock::now() > deadline) Finding("the fence was never accepted");
        std::this_thread::yield();
    }
    for (const Plugin& plugin : plugins) {
        while (plugin.lastFence() != number) {
            if (std::chrono::steady_clock::now() > deadline) Finding("delivery stopped: the fence never arrived");
            std::this_thread::yield();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (size_t i = 0; i < kBufferBytes; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
    static wxInitializer framework;
    if (!framework.IsOk()) Finding("no framework");
    wxLog::SetActiveTarget(new QuietLog);

    char pattern[] = "/tmp/zv-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Finding("no scratch folder");
    root = pattern;
    std::filesystem::create_directory(root + "/plugins");
    const char* names[] = {"fuzz_plugin_a", "fuzz_plugin_b"};
    for (int i = 0; i < 2; ++i) {
        const std::string path = root + "/plugins/" + names[i] + ".so";
        std::filesystem::copy_file(std::string(ZV_FIXTURE_DIR) + "/" + names[i] + ".so", path);
        plugins[i].library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (plugins[i].library == nullptr) Finding("a fixture does not load");
        plugins[i].received = reinterpret_cast<void* (*)(unsigned)>(dlsym(plugins[i].library, "FuzzReceivedPayload"));
        plugins[i].lastFence = reinterpret_cast<unsigned (*)()>(dlsym(plugins[i].library, "FuzzLastFence"));
        if (plugins[i].received == nullptr || plugins[i].lastFence == nullptr) Finding("not the fuzz fixture");
    }

    core = new zv::Core(wxFileName(wxString::FromUTF8(root + "/zizuvavizav")));
    // Low, so that large payloads meet the bound too.
    core->bus.SetLimits({uint64_t{8} << 20, "fuzz"});
    core->Start();
    if (core->plugins.size() != 2) Finding("the fixtures were not loaded");
    std::atexit(StopCore);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned index = 0;
    for (size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes, ++index) {
        const int32_t result = Post(Decode(data + at, index));
        if (result != POST_OK && result != POST_DROPPED && result != POST_NO_MEMORY) Finding("an unknown result");
    }
    Fence();
    return 0;
}

// Finding and loading plugins: which files are visited, the table order,
// rejections with their log lines, the blocks Load receives, and deferred
// calls started at load time.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_callback.h"
#include "host/plugin_loader.h"
#include "support/core_harness.h"
#include "support/log_capture.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

// Names the core will visit, in the order the directory lists them.
std::vector<std::string> ListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    // readdir gives no sorted order, and it can differ between file systems, so tests derive their
    // expectations from this listing instead of fixing an order. Only names are judged here, so a
    // folder with a matching name would be listed too.
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = readdir(dir))
        if (IsPluginFileName(entry->d_name)) names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

// The names are the recorded ones, already lower-cased, in table order.
std::vector<std::string> TableNames(Core& core) {
    std::vector<std::string> names;
    for (const PluginRecord& plugin : core.plugins.Records()) names.push_back(plugin.fileName);
    return names;
}

// Holds every recorded call in sequence, so comparing it with a single entry also proves that
// nothing else was called.
std::vector<uint32_t> EntryKinds(ProbeControl& probe) {
    std::vector<uint32_t> kinds;
    for (const ProbeCall& call : probe.Calls()) kinds.push_back(call.entryKind);
    return kinds;
}

// Copies the recorded bytes into a typed block. The size check is an EXPECT because gtest's ASSERT
// macros can only be used in functions that return void.
template <class Block>
Block BlockOf(const std::vector<uint8_t>& bytes) {
    Block block;
    EXPECT_EQ(bytes.size(), sizeof block);
    std::memcpy(&block, bytes.data(), sizeof block);
    return block;
}

}  // namespace

TEST(PluginFiles, OnlyRegularFilesNamedStarDotSoAreVisited) {
    CoreHarness bus;
    bus.AddProbe("x.so", 1);
    ProbeControl& numbered = bus.AddProbe("x.so.1", 2);
    ProbeControl& upper = bus.AddProbe("x.SO", 3);
    ProbeControl& hidden = bus.AddProbe(".z.so", 4);
    // The name matches but the entry is a directory, so the name test alone would let it through.
    bus.folder().MakeFolder("y.so");
    // A link to a regular file counts as one: operators enable plugins by
    // linking them into the folder.
    const std::string elsewhere = bus.folder().root() + "/elsewhere.so";
    std::filesystem::copy_file(FixturePath("probe"), elsewhere);
    // The file lies outside the plugin folder, so it can be found only through the link. It gets
    // an ID of its own, as a shared one would have it rejected as a duplicate and hide whether the
    // link was followed.
    ProbeHandle linked(elsewhere);
    linked->info.ID = 5;
    std::filesystem::create_symlink(elsewhere, bus.folder().plugins() + "/link.so");
    std::filesystem::create_symlink(bus.folder().root() + "/nowhere.so", bus.folder().plugins() + "/dangling.so");

    bus.Start();
    std::vector<std::string> names = TableNames(bus.core());
    std::sort(names.begin(), names.end());
    // Had x.SO been loaded, its lower-cased name would show up here as a second x.so, so the exact
    // list catches that as well.
    EXPECT_EQ(names, (std::vector<std::string>{"link.so", "x.so"}));
    EXPECT_TRUE(numbered.Calls().empty());
    EXPECT_TRUE(upper.Calls().empty());
    EXPECT_TRUE(hidden.Calls().empty());
}

// Three kinds of unusable file: a real library that does not export Load, plain text, and no bytes
// at all. None of them may stop the start or keep the good plugin out of the table.
TEST(PluginFiles, FilesThatAreNoPluginsAreSkipped) {
    CoreHarness bus;
    bus.AddProbe("good.so", 1);
    bus.folder().Install("no_load", "no_load.so");
    bus.folder().WriteFile("text.so", "not a shared object\n");
    bus.folder().WriteFile("empty.so", "");
    bus.Start();
    EXPECT_EQ(TableNames(bus.core()), std::vector<std::string>{"good.so"});
}

TEST(PluginTable, VidezoduFilesGoToTheFrontInReverseListingOrder) {
    CoreHarness bus;
    const std::vector<std::string> files = {"videzodu_a.so", "stream.so", "VidezoDu_One.so", "avidezodu.so",
                                            "videzodu_b.so", "other.so",  "videzodu.so"};
    uint32_t id = 100;
    // Each file gets a different ID, so no probe is dropped as a duplicate and the table shows the
    // order of all seven.
    for (const std::string& file : files) bus.AddProbe(file, id++);

    std::vector<std::string> front, back;
    for (const std::string& name : ListingOrder(bus.folder().plugins())) {
        const std::string lowered = LowerAsciiLetters(name);
        // The match is anchored at the start and made on the lower-cased name: VidezoDu_One.so
        // goes to the front, avidezodu.so does not. Inserting at the front reverses the order, so
        // a listing of videzodu_a.so, stream.so, videzodu_b.so gives videzodu_b.so, videzodu_a.so,
        // stream.so.
        if (lowered.rfind("videzodu", 0) == 0)
            front.insert(front.begin(), lowered);
        else
            back.push_back(lowered);
    }
    std::vector<std::string> expected = front;
    expected.insert(expected.end(), back.begin(), back.end());

    bus.Start();
    EXPECT_EQ(TableNames(bus.core()), expected);
    // Checks the expectation itself: four of the seven names carry the prefix, so a mistake in
    // building the front list cannot go unnoticed.
    EXPECT_EQ(front.size(), 4u);
}

// Bytes from 0x80 up must pass through unchanged. A locale-aware conversion could turn 0xC4, a
// capital A umlaut in Latin-1, into 0xE4 and so record a name that differs from the file's in more
// than ASCII case.
TEST(PluginTable, NamesAreLowerCasedLetterByLetterOnlyFromAToZ) {
    struct Case {
        std::string listed, recorded;
    };
    const Case cases[] = {
        {"VidezoDu_One.so", "videzodu_one.so"},
        {"MIXED-Case_09.so", "mixed-case_09.so"},
        {"\xC3\x84RGER.so", "\xC3\x84rger.so"},  // UTF-8 capital A umlaut stays as it is
        {"\xC4Latin1.so", "\xC4latin1.so"},      // a byte that is no letter in UTF-8
    };
    CoreHarness bus;
    uint32_t id = 1;
    for (const Case& c : cases) bus.AddProbe(c.listed, id++);
    bus.Start();
    std::vector<std::string> names = TableNames(bus.core());
    for (const Case& c : cases) {
        // The conversion is checked directly and then through the table, so a loader that
        // lower-cased names in another way would fail too.
        EXPECT_EQ(LowerAsciiLetters(c.listed), c.recorded);
        EXPECT_NE(std::find(names.begin(), names.end(), c.recorded), names.end()) << c.recorded;
    }
}

TEST(PluginRejection, FailedLoadIsLoggedAndNeverUnloaded) {
    CoreHarness bus;
    ProbeControl& flagged = bus.AddProbe("x.so", 1);
    // Both zero and a negative return count as failure. The first probe also sets an error code,
    // and the log line must carry the return value and the code separately.
    flagged.loadReturn = 0;
    flagged.info.LoadError = 5;
    ProbeControl& failing = bus.AddProbe("y.so", 2);
    failing.loadReturn = -3;
    bus.AddProbe("z.so", 3);

    // The capture has to exist before Start, because the rejections are logged while plugins load.
    LogCapture log;
    bus.Start();
    bus.Stop();
    // Sorted because the order of the two lines follows the directory listing.
    std::vector<std::string> errors = log.At(wxLOG_Error);
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{"plugin x.so load returned 0 error 5",
                                                "plugin y.so load returned -3 error 0"}));
    // Read after Stop, so a single Load entry shows that neither plugin got an Unload call at
    // shutdown.
    EXPECT_EQ(EntryKinds(flagged), std::vector<uint32_t>{ENTRY_KIND_LOAD});
    EXPECT_EQ(EntryKinds(failing), std::vector<uint32_t>{ENTRY_KIND_LOAD});
}

TEST(PluginRejection, SecondPluginWithTheSameIdIsRejectedWithAWarning) {
    CoreHarness bus;
    ProbeControl& a = bus.AddProbe("a.so", 42);
    ProbeControl& b = bus.AddProbe("b.so", 42);
    // Whichever file the directory lists first wins the ID, so the roles of the two probes are
    // assigned from the listing.
    const std::vector<std::string> order = ListingOrder(bus.folder().plugins());
    ProbeControl& first = order.front() == "a.so" ? a : b;
    ProbeControl& second = order.front() == "a.so" ? b : a;

    LogCapture log;
    bus.Start();
    EXPECT_EQ(TableNames(bus.core()), std::vector<std::string>{order.front()});
    bus.Stop();
    // The log writes the ID in hexadecimal, so 42 appears as 0x0000002A. The second warning
    // follows because the duplicate is noticed only after its Load has run.
    EXPECT_EQ(log.At(wxLOG_Warning),
              (std::vector<std::string>{
                  "plugin " + order.back() + " ID 0x0000002A already loaded",
                  "plugin " + order.back() + " was rejected after its Load ran; its library stays loaded"}));
    EXPECT_EQ(EntryKinds(second), std::vector<uint32_t>{ENTRY_KIND_LOAD});
    // The accepted plugin is unloaded exactly once, and the rejected one, checked above, not at
    // all.
    EXPECT_EQ(first.CallsOf(ENTRY_KIND_UNLOAD).size(), 1u);
}

TEST(PluginRejection, OnlyLibrariesWhoseLoadRanStayMappedAfterRejection) {
    PluginFolder folder;
    const std::string first = folder.Install("only_load", "first.so");
    const std::string second = folder.Install("only_load", "second.so");  // the same ID
    const std::string noLoad = folder.Install("no_load", "no_load.so");
    const std::vector<std::string> order = ListingOrder(folder.plugins());
    // Compares positions rather than taking the front, since no_load.so is in the same listing and
    // may come first.
    const bool firstListedFirst =
        std::find(order.begin(), order.end(), "first.so") < std::find(order.begin(), order.end(), "second.so");
    const std::string& accepted = firstListedFirst ? first : second;
    const std::string& rejected = firstListedFirst ? second : first;
    {
        Core core(folder.executable());
        ASSERT_TRUE(core.Start());
        // RTLD_NOLOAD never maps anything: it returns a handle only if the library is already in
        // the process. Asking before Stop shows that the file was closed during loading, not
        // merely at shutdown.
        EXPECT_EQ(dlopen(noLoad.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "a file without Load stays open";
        core.Stop();
    }
    EXPECT_EQ(dlopen(accepted.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded at stop";
    void* kept = dlopen(rejected.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(kept, nullptr) << "the rejected plugin's Load ran, yet its library was unmapped";
    // A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back here.
    if (kept != nullptr) dlclose(kept);
}

TEST(PluginLoad, LoadReceivesTheHostBlocksAndIsTimed) {
    CoreHarness bus;
    ProbeControl& probe = bus.AddProbe("timed.so", 9);
    probe.loadDelayMs = 250;
    bus.Start();

    const ProbeCall load = probe.CallsOf(ENTRY_KIND_LOAD).at(0);
    const HostInfo host = BlockOf<HostInfo>(load.request);
    EXPECT_EQ(host.Size, sizeof(HostInfo));
    EXPECT_EQ(host.Version, 2u);
    EXPECT_EQ(host.Host, &bus.core());
    EXPECT_EQ(host.Callback, &HostCallback);

    PluginInfo preset;
    // Zeroed as a whole, padding included, because the comparison below goes byte by byte. It
    // describes the block as Load received it, with only Size and Version filled in.
    std::memset(&preset, 0, sizeof preset);
    preset.Size = 64;
    preset.Version = 1;
    EXPECT_EQ(load.result, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&preset),
                                                reinterpret_cast<uint8_t*>(&preset) + sizeof preset));
    // Load runs on the thread that called Start, not on a worker.
    EXPECT_EQ(load.thread, std::this_thread::get_id());
    // Only a lower bound, in milliseconds, from the probe's delay of 250; a busy machine may take
    // longer.
    EXPECT_GE(bus.core().plugins.Records().at(0).loadTime, 250);
}

TEST(PluginLoad, PluginThatExportsOnlyLoadIsKeptAndNeverCalledOtherwise) {
    CoreHarness bus;
    ProbeControl& witness = bus.AddProbe("witness.so", 1);
    // The witness can take what the other plugin cannot. Its calls show that the traffic really
    // went out, so silence from only_load.so means something.
    witness.info.TakesRequests = 1;
    bus.folder().Install("only_load", "only_load.so");
    bus.Start();
    ASSERT_EQ(bus.core().plugins.size(), 2u);
    for (const PluginRecord& plugin : bus.core().plugins.Records()) {
        if (plugin.fileName == "only_load.so") {
            EXPECT_EQ(plugin.ioctlThread, nullptr);
        }
    }

    // Events, broadcasts and requests that would reach it if it had entries.
    EXPECT_EQ(bus.Post(MakeEvent(7, EVENT_CLASS_0, 0, "event")), POST_OK);
    EXPECT_EQ(bus.Post(MakeEvent(7, EVENT_NOTIFY_OTHERS | EVENT_NOTIFY_ALL, 0, "broadcast")), POST_OK);
    EXPECT_EQ(bus.Post(MakeRequest(5, EVENT_CLASS_0, 0, "request")), POST_OK);
    ASSERT_TRUE(bus.Fence());
    // Waits for deliveries to reach the witness before the counter is read; checking sooner could
    // pass merely because nothing had been sent yet.
    ASSERT_TRUE(WaitUntil([&] { return witness.CallsOf(ENTRY_KIND_READ).size() == 2; }));
    for (const PluginRecord& plugin : bus.core().plugins.Records()) {
        if (plugin.fileName == "only_load.so") {
            // No call may have been started, and left counted as running, for an entry the library
            // does not export.
            EXPECT_EQ(plugin.calls->running.load(), 0);
        }
    }
    bus.Stop();
}

TEST(PluginLoad, AfterLoadIoctlRunsOnItsOwnThreadOnlyWhenAskedFor) {
    CoreHarness bus;
    ProbeControl& asks = bus.AddProbe("asks.so", 1);
    asks.info.RunsIoctlThread = 1;
    ProbeControl& quiet = bus.AddProbe("quiet.so", 2);
    bus.Start();
    // The call runs on a thread of its own, so it may not have been recorded yet when Start
    // returns.
    ASSERT_TRUE(WaitUntil([&] { return asks.CallsOf(ENTRY_KIND_IOCTL, IOCTL_AFTER_LOAD).size() == 1; }));
    EXPECT_TRUE(quiet.CallsOf(ENTRY_KIND_IOCTL, IOCTL_AFTER_LOAD).empty());

    const ProbeCall call = asks.CallsOf(ENTRY_KIND_IOCTL, IOCTL_AFTER_LOAD).at(0);
    EXPECT_NE(call.thread, std::this_thread::get_id());
    IoctlRequest request;
    // Both expected blocks are cleared first because memcmp also compares padding and the fields
    // not set here.
    std::memset(&request, 0, sizeof request);
    request.Size = sizeof request;
    request.Version = 1;
    request.Operation = 1;
    request.IoctlData.Size = 8;
    request.IoctlData.Version = 1;
    IoctlResult result;
    std::memset(&result, 0, sizeof result);
    result.Size = 28;
    result.Version = 1;
    result.Operation = 1;
    result.IoctlData.Size = 8;
    result.IoctlData.Version = 1;
    EXPECT_EQ(BlockOf<IoctlRequest>(call.request).IoctlData.Data, nullptr);
    EXPECT_EQ(0, std::memcmp(call.request.data(), &request, sizeof request));
    EXPECT_EQ(0, std::memcmp(call.result.data(), &result, sizeof result));
}

TEST(PluginLoad, EventsPostedInsideLoadAreDeliveredBeforeTheStatusDocument) {
    CoreHarness bus;
    ProbeControl& poster = bus.AddProbe("poster.so", 1);
    std::atomic<int32_t> posted{99};
    // The post happens while plugins are still loading. The receiver must get the event whether it
    // comes before or after the poster in the listing.
    poster.onLoad = [&] { posted = poster.Post(MakeEvent(1, EVENT_CLASS_0, 0, "from load")); };
    ProbeControl& receiver = bus.AddProbe("receiver.so", 2);
    bus.Start();
    ASSERT_TRUE(bus.Fence());
    EXPECT_EQ(posted.load(), POST_OK);

    std::vector<std::string> seen;
    // Payloads and the notification go into one list, so their relative order can be checked.
    for (const ProbeCall& call : receiver.Calls()) {
        if (call.entryKind == ENTRY_KIND_WRITE) seen.push_back(AsText(call.payload));
        if (call.entryKind == ENTRY_KIND_IOCTL && call.operation == IOCTL_NOTIFY_OTHERS) seen.push_back("document");
    }
    // More entries may follow, so only the first two are fixed. The ASSERT protects the indexing
    // below.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "from load");
    EXPECT_EQ(seen[1], "document");
}

// Requests posted from after-load calls fan out while the table is still
// being filled; ThreadSanitizer watches the table.
TEST(PluginLoad, RequestsFromAfterLoadCallsFanOutWhileLoadingGoesOn) {
    constexpr int kPlugins = 6;
    constexpr int kRequests = 40;
    CoreHarness bus;
    std::atomic<int> posted{0};
    std::vector<ProbeControl*> probes;
    for (int i = 0; i < kPlugins; ++i) {
        ProbeControl& probe = bus.AddProbe("p" + std::to_string(i) + ".so", 10 + i);
        probe.info.RunsIoctlThread = 1;
        probe.info.TakesRequests = 1;
        probe.onIoctl = [&probe, &posted](const IoctlRequest& request) -> uint32_t {
            // Other Ioctl calls return without posting, so the counter ends at exactly 6 * 40 =
            // 240, the value awaited after Start.
            if (request.Operation != IOCTL_AFTER_LOAD) return 0;
            for (int k = 0; k < kRequests; ++k) {
                probe.Post(MakeRequest(1000 + k, EVENT_CLASS_0, 0, "r"));
                ++posted;
            }
            return 0;
        };
        // Each Load takes at least 5 ms, which leaves time for the threads of plugins already
        // loaded to post while later ones are still being added.
        probe.loadDelayMs = 5;
        probes.push_back(&probe);
    }
    bus.Start();
    ASSERT_TRUE(WaitUntil([&] { return posted.load() == kPlugins * kRequests; }));
    // Let every after-load and Read call return before the core stops.
    ASSERT_TRUE(WaitUntil([&] {
        // One pass must find every counter at zero; a single running call makes the wait start
        // over.
        for (const PluginRecord& plugin : bus.core().plugins.Records())
            if (plugin.calls->running.load() != 0) return false;
        return true;
    }));
    bus.Stop();
    // Every request fanned out to the plugins loaded at that moment.
    size_t reads = 0;
    // How many Read calls there are depends on how many plugins were loaded at each post, so the
    // total varies from run to run and only its being above zero is required.
    for (ProbeControl* probe : probes) reads += probe->CallsOf(ENTRY_KIND_READ).size();
    EXPECT_GT(reads, 0u);
}

TEST(DeferredCalls, LibraryStaysMappedWhileItsCallRunsPastStop) {
    PluginFolder folder;
    const std::string lingering = folder.Install("lingering_call", "lingering_call.so");
    const std::string prompt = folder.Install("prompt_call", "prompt_call.so");
    {
        Core core(folder.executable());
        LogCapture log;
        ASSERT_TRUE(core.Start());
        // The prompt call has returned before the stop, however busy the
        // machine: only the lingering one may still run then.
        ASSERT_TRUE(WaitUntil([&] {
            // Only the prompt plugin is waited for. Without this, a slow machine could still be
            // running its call at Stop, and a second warning would break the exact comparison
            // below.
            for (const PluginRecord& plugin : core.plugins.Records())
                if (plugin.fileName == "prompt_call.so" && plugin.calls->running.load() != 0) return false;
            return true;
        }));
        core.Stop();
        EXPECT_EQ(log.At(wxLOG_Warning),
                  std::vector<std::string>{
                      "plugin lingering_call.so still runs 1 deferred call(s); its library stays loaded"});
    }
    // The call that ended in time let its library go; the other kept it.
    EXPECT_EQ(dlopen(prompt.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    // The core is gone by now, so a handle here means that the library was deliberately left
    // mapped. Unmapping it would pull the code from under the running call.
    void* library = dlopen(lingering.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto result = reinterpret_cast<int (*)()>(dlsym(library, "LingerResult"));
    ASSERT_NE(result, nullptr);
    // The call comes back into a stopped core: its post is refused, and the
    // process lives on.
    ASSERT_TRUE(WaitUntil([&] { return result() != -100; }));
    EXPECT_EQ(result(), POST_DROPPED);
    // Releases only the reference taken by this test's own dlopen.
    dlclose(library);
}

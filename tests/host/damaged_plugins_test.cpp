// Plugin folders that would bring the core down if it let them: files cut
// short, which make the dynamic loader fault, and rejected plugins whose
// Load left a thread running their code. The real executable runs in the
// foreground as a child process, so a crash shows as a failed run.
#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_image.h"
#include "host/plugin_loader.h"
#include "support/plugin_folder.h"
#include "support/subprocess.h"

using namespace zv;

namespace {

constexpr const char* kStarted = "press any key to stop the core";
// The identification, type and machine: the header fields the check judges.
constexpr size_t kJudgedHeaderBytes = EI_NIDENT + 4;

// Runs the built executable, copied into the folder's root beside its
// plugins, in the foreground; its input ends once its output holds
// kStarted and every text of waitFor (or after 20 seconds).
ProcessResult RunCore(const PluginFolder& folder, std::vector<std::string> waitFor = {}) {
    const std::string executable = folder.root() + "/zizuvavizav";
    std::filesystem::copy_file(ZV_EXECUTABLE, executable, std::filesystem::copy_options::overwrite_existing);
    ProcessOptions options;
    options.workingDirectory = folder.root();
    options.environment = {"HOME=" + folder.root()};
    options.inputDelayMs = 20000;
    options.timeoutMs = 60000;
    waitFor.push_back(kStarted);
    options.closeInputOnceOutputHas = waitFor;
    return RunProcess({executable, "-d"}, options);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The log lines (standard error) that contain every one of texts.
std::vector<std::string> LogLinesWith(const ProcessResult& run, const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(run.err)) {
        bool all = true;
        for (const std::string& text : texts) all = all && line.find(text) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

// Plugin file names in the order the core visits them.
std::vector<std::string> ListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = readdir(dir))
        if (IsPluginFileName(entry->d_name)) names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

std::string Refused(const PluginFolder& folder, const std::string& name) {
    return "Error: Failed to load shared library '" + folder.plugins() + "/" + name + "': ";
}

void ExpectCleanRun(const ProcessResult& run) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << "the core did not end by itself (killed by a signal?)\n" << run.err;
    EXPECT_NE(run.out.find("stopping the core..."), std::string::npos) << run.out;
}

// Cut points past the program header table where the loader, unchecked,
// maps segments from the file and touches whole pages past its end
// (SIGBUS). A cut within the last page of data does not fault; it is
// refused all the same (elf_check_test), as the plugin would run with
// zeros for its missing bytes.
std::vector<uint64_t> FaultingCuts(const ElfBytes& plugin) {
    std::vector<uint64_t> cuts = {ProgramHeadersEnd(plugin) + 1};
    for (size_t index : SegmentsOfType(plugin, PT_LOAD)) {
        const zv::ElfProgramHeader segment = SegmentOf(plugin, index);
        cuts.push_back(segment.p_offset + segment.p_filesz / 2);
    }
    return cuts;
}

TEST(DamagedPlugins, APluginCutShortIsRefusedAndTheOthersLoad) {
    const ElfBytes plugin = ReadAll(FixturePath("announcer_a"));
    for (const uint64_t cut : FaultingCuts(plugin)) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(plugin.size()) + " bytes");
        PluginFolder folder;
        WriteAll(folder.plugins() + "/cut.so", ElfBytes(plugin.begin(), plugin.begin() + static_cast<long>(cut)));
        folder.Install("announcer_b", "whole.so");

        const ProcessResult run = RunCore(folder, {"loaded B2"});
        ExpectCleanRun(run);
        EXPECT_NE(run.out.find("unloaded B2"), std::string::npos) << run.out;
        const std::vector<std::string> refused = LogLinesWith(run, {Refused(folder, "cut.so") + "truncated: "});
        EXPECT_EQ(refused.size(), 1u) << run.err;
    }
}

TEST(DamagedPlugins, HundredsOfFilesThatAreNoPluginsAmongTwoThatAre) {
    PluginFolder folder;
    const ElfBytes plugin = ReadAll(FixturePath("announcer_a"));
    const uint64_t segmentsEnd = SegmentsEnd(plugin);
    std::mt19937 random(20240611);
    std::vector<std::string> bad;
    const auto add = [&](const std::string& name, const ElfBytes& bytes) {
        WriteAll(folder.plugins() + "/" + name, bytes);
        bad.push_back(name);
    };
    for (int i = 0; i < 150; ++i) {
        // Every cut keeps less than the segments need.
        const auto cut = static_cast<long>(uint64_t(i) * segmentsEnd / 150);
        add("cut-" + std::to_string(i) + ".so", ElfBytes(plugin.begin(), plugin.begin() + cut));
    }
    for (int i = 0; i < 50; ++i) add("empty-" + std::to_string(i) + ".so", {});
    for (int i = 0; i < 50; ++i) {
        const std::string text = "not a library, number " + std::to_string(i) + "\n";
        add("text-" + std::to_string(i) + ".so", ElfBytes(text.begin(), text.end()));
    }
    for (int i = 0; i < 50; ++i) {
        // The ELF magic, then noise; and half files with one judged header
        // byte changed.
        ElfBytes noise(16 + random() % 4000);
        for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
        std::copy(ELFMAG, ELFMAG + SELFMAG, noise.begin());
        add("noise-" + std::to_string(i) + ".so", noise);
        ElfBytes flipped(plugin.begin(), plugin.begin() + static_cast<long>(segmentsEnd / 2));
        flipped[random() % kJudgedHeaderBytes] ^= static_cast<uint8_t>(1 + random() % 255);
        add("flipped-" + std::to_string(i) + ".so", flipped);
    }
    for (int i = 0; i < 20; ++i) folder.WriteFile("notes-" + std::to_string(i) + ".txt", "not looked at\n");
    folder.Install("announcer_a", "a.so");
    folder.Install("announcer_b", "b.so");

    const ProcessResult run = RunCore(folder, {"loaded A1", "loaded B2"});
    ExpectCleanRun(run);
    for (const char* text : {"unloaded A1", "unloaded B2"}) EXPECT_NE(run.out.find(text), std::string::npos);
    // One error line for each file that is no plugin, none for the others.
    for (const std::string& name : bad) EXPECT_EQ(LogLinesWith(run, {Refused(folder, name)}).size(), 1u) << name;
    EXPECT_EQ(LogLinesWith(run, {"Error: "}).size(), bad.size());
    EXPECT_TRUE(LogLinesWith(run, {"notes-"}).empty());
}

// A rejected plugin's Load ran; a thread it started goes on running the
// library's code (an operator who leaves cam.so beside cam-old.so), so the
// library must stay mapped.
TEST(DamagedPlugins, APluginRejectedAfterItsLoadRanKeepsItsCodeMapped) {
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> files;  // fixture, name
    };
    const Case cases[] = {
        {"the same ID twice", {{"busy_load", "cam.so"}, {"busy_load", "cam-old.so"}}},
        {"a Load that fails", {{"busy_failing_load", "broken.so"}, {"announcer_a", "other.so"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PluginFolder folder;
        std::vector<std::string> waitFor;
        for (const auto& [fixture, name] : c.files) {
            folder.Install(fixture, name);
            if (fixture != "announcer_a") waitFor.push_back("spun " + folder.plugins() + "/" + name);
        }
        const std::string rejected = c.files.size() == 2 && c.files[0].first == c.files[1].first
                                         ? ListingOrder(folder.plugins()).back()
                                         : "broken.so";

        const ProcessResult run = RunCore(folder, waitFor);
        ExpectCleanRun(run);
        for (const std::string& text : waitFor) EXPECT_NE(run.out.find(text), std::string::npos) << text;
        EXPECT_EQ(LogLinesWith(run, {"Warning: plugin " + rejected +
                                     " was rejected after its Load ran; its library stays loaded"})
                      .size(),
                  1u)
            << run.err;
        if (rejected == "broken.so") {
            EXPECT_EQ(LogLinesWith(run, {"Error: plugin broken.so load returned 0 error 5"}).size(), 1u) << run.err;
        } else {
            EXPECT_EQ(LogLinesWith(run, {"Warning: plugin " + rejected + " ID 0x000000B5 already loaded"}).size(), 1u)
                << run.err;
        }
    }
}

}  // namespace

/*
 * Sets up a throwaway installation under a fresh temporary root and reads back the files a run
 * leaves there. The constructor copies the executable and the fixture into place, so that one root
 * holds the program, the record files and their .pid companions. The .pid files tie a run to its
 * cleanup: LeftRunning looks for one by name, and StopLeftovers scans the root for them to find
 * the processes to kill.
 */
#include "installation.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

Installation::Installation(const std::string& folderName) {
    char pattern[] = "/tmp/zv-shell-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    folder_ = root_ + "/" + folderName;
    fs::create_directories(folder_ + "/plugins");
    fs::create_directory(other());
    fs::copy_file(ZV_EXECUTABLE, executable());
    fs::copy_file(std::string(ZV_FIXTURE_DIR) + "/cwd_recorder.so", folder_ + "/plugins/cwd_recorder.so");
}

Installation::~Installation() {
    // Must come before the removal, which takes away the .pid files that name the processes to
    // stop.
    StopLeftovers();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string Installation::PhysicalFolder() const { return fs::canonical(folder_).string(); }

std::string Installation::RecordVariable(const std::string& name) const {
    return "ZV_TEST_RECORD=" + root_ + "/" + name + ".txt";
}

std::vector<std::string> Installation::Record(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream file(root_ + "/" + name + ".txt");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

bool Installation::HasRecord(const std::string& name) const { return fs::exists(root_ + "/" + name + ".txt"); }

bool Installation::LeftRunning(const std::string& name) const { return fs::exists(root_ + "/" + name + ".txt.pid"); }

void Installation::StopLeftovers() const {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_, error)) {
        const std::string path = entry.path().string();
        // The length check comes first because size() - 8 would wrap round on a shorter path. A
        // path ending in "record.txt.pid" passes, one ending in "record.txt" does not.
        if (path.size() < 8 || path.compare(path.size() - 8, 8, ".txt.pid") != 0) continue;
        long pid = 0;
        std::ifstream(path) >> pid;
        // Still 0 when the file is empty or unreadable; kill() would take 0 or a negative number
        // as a group of processes.
        if (pid <= 0) continue;
        // Only a process running this installation's executable: the PID
        // may have been reused since.
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code unreadable;
        const std::string exe = fs::read_symlink(proc + "/exe", unreadable).string();
        if (unreadable || exe.compare(0, root_.size() + 1, root_ + "/") != 0) continue;
        kill(static_cast<pid_t>(pid), SIGKILL);
        // Gone once its executable can no longer be read (a zombie has none).
        for (int i = 0; i < 500; ++i) {
            (void)fs::read_symlink(proc + "/exe", unreadable);
            if (unreadable) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

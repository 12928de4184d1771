// A copy of the built executable in a folder of its own, with a plugins
// folder beside it holding the cwd_recorder fixture, all under a temporary
// root that also offers an unrelated folder to start from. Removed on
// destruction, after stopping any run of it that is still going.
#pragma once

#include <string>
#include <vector>

class Installation {
public:
    // folderName: the installation folder's name under the root; any bytes
    // a file name may hold.
    explicit Installation(const std::string& folderName = "inst");
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::string& root() const { return root_; }
    const std::string& folder() const { return folder_; }  // <root>/<folderName>
    std::string executable() const { return folder_ + "/zizuvavizav"; }
    std::string other() const { return root_ + "/other"; }  // an empty folder
    // The installation folder as getcwd() reports it when inside it.
    std::string PhysicalFolder() const;

    // "ZV_TEST_RECORD=<file>" for the child's environment, and the lines the
    // fixture wrote there ("load <cwd>", "unload"); one file per name.
    std::string RecordVariable(const std::string& name = "record") const;
    std::vector<std::string> Record(const std::string& name = "record") const;
    bool HasRecord(const std::string& name = "record") const;
    // True while a process that loaded the fixture under this record name
    // has not unloaded it: after a run has ended, one that outlived it.
    bool LeftRunning(const std::string& name = "record") const;

    // Stops (SIGKILL, by PID) every process of this installation that
    // loaded the fixture and is still running; also done on destruction.
    void StopLeftovers() const;

private:
    std::string root_;
    std::string folder_;
};

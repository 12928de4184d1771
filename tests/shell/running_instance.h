// A child process left running with its standard input open until the test
// closes it: for overlapping two runs of the program. Output and error go
// to files. Stopped by its PID (SIGKILL) if it outlives the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/subprocess.h"

class RunningInstance {
public:
    // options: workingDirectory and environment as for RunProcess; output
    // and error are written to outputPrefix + ".out" / ".err".
    RunningInstance(const std::vector<std::string>& argv, const ProcessOptions& options,
                    const std::string& outputPrefix);
    ~RunningInstance();
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    bool Running();
    // End of input for the child.
    void CloseInput();
    // The exit status; -1 when it did not end in time (it is killed then)
    // or did not exit normally.
    int Wait(int timeoutMs = 30000);
    std::string Output() const;

private:
    // True once the child is gone; its status is then in status_.
    bool Reaped();

    pid_t pid_ = -1;
    int status_ = -1;
    int input_ = -1;
    std::string outputPrefix_;
};

// A child process left running with its standard input open until the test
// closes it: for overlapping two runs of the program, and for signalling a
// run. Output and error go to files. Stopped by its PID (SIGKILL) if it
// outlives the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/subprocess.h"

// How the child's standard input and output are set up.
struct StandardStreams {
    enum class Input {
        kPipe,       // a pipe, open until CloseInput()
        kClosed,     // no descriptor 0 at all
        kWriteOnly,  // descriptor 0 open, but not for reading
        kDevNull,    // /dev/null: at its end from the start
    };
    enum class Output {
        kFile,        // <outputPrefix>.out
        kUnreadPipe,  // a pipe whose reading end is closed before the start
    };
    Input input = Input::kPipe;
    Output output = Output::kFile;
};

class RunningInstance {
public:
    // options: workingDirectory and environment as for RunProcess; output
    // and error are written to outputPrefix + ".out" / ".err". The child
    // starts with every signal at its default action and none blocked.
    RunningInstance(const std::vector<std::string>& argv, const ProcessOptions& options,
                    const std::string& outputPrefix, const StandardStreams& streams = {});
    ~RunningInstance();
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    bool Running();
    // Sends signal to the child while it has not been reaped.
    bool Signal(int signal);
    // End of input for the child.
    void CloseInput();
    // The exit status; -1 when it did not end in time (it is killed then)
    // or did not exit normally.
    int Wait(int timeoutMs = 30000);
    std::string Output() const;
    std::string Error() const;
    pid_t pid() const { return pid_; }

private:
    // True once the child is gone; its status is then in status_.
    bool Reaped();

    pid_t pid_ = -1;
    int status_ = -1;
    int input_ = -1;
    std::string outputPrefix_;
};

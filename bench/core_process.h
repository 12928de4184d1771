// A core in a process of its own for the bridge rows: a copy of the built
// executable in a folder with its own plugins folder, run in the
// foreground (-d) with its standard input on a pipe; stopped by closing
// the pipe, or by its PID when it does not end in time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zv::bench {

class CoreProcess {
public:
    // plugins: paths linked into the core's plugins folder.
    CoreProcess(const std::string& folder, const std::vector<std::string>& plugins,
                const std::vector<std::string>& environment);
    ~CoreProcess();
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    bool Running();
    std::string Error() const;

private:
    std::string folder_;
    pid_t pid_ = -1;
    int input_ = -1;
};

}  // namespace zv::bench

// Runs a program to its end with a time limit: its standard input fed from
// a string (then closed), its output and error collected.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;      // exit status, or -1 when killed or timed out
    int waitStatus = -1;  // as waitpid() reported it, for a death by signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string workingDirectory;          // empty: the test's own
    std::vector<std::string> environment;  // "NAME=value" overrides
    std::string input;                     // written to stdin, then closed
    int timeoutMs = 30000;                 // killed (by PID) past this
    int inputDelayMs = 0;                  // stdin stays open this long first
    // When set, stdin closes as soon as standard output holds every one of
    // these texts, and inputDelayMs is only the longest it stays open.
    std::vector<std::string> closeInputOnceOutputHas;
    // From exec on, when set: the user and group ID to run under (the test
    // runs as root), and the most processes and threads that user may have
    // (RLIMIT_NPROC, which binds only users without privileges).
    long userId = -1;
    long processLimit = 0;
};

// argv[0] is the program path (searched on PATH when it has no slash, with
// the PATH of environment when set there); argv is passed as given.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

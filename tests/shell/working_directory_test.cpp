// However the program is started, it moves to its own folder and finds its
// plugins there: shown by the cwd_recorder fixture, which writes the working
// directory it sees in Load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installation.h"
#include "support/subprocess.h"

namespace {

std::string Replaced(std::string text, const std::string& root) {
    for (std::string::size_type at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return text;
}

struct Start {
    const char* how;
    std::string folderName;                // the installation folder under the root
    std::string argv0;                     // '@' stands for the root
    std::string from;                      // working directory under the root; "" = the root
    std::vector<std::string> environment;  // '@' stands for the root
};

const std::string kSystemPath = ":/usr/local/bin:/usr/bin:/bin";

const Start kStarts[] = {
    {"absolute path", "inst", "@/inst/zizuvavizav", "other", {}},
    {"absolute path with dot segments", "inst", "@/other/../inst/./zizuvavizav", "other", {}},
    {"bare name on PATH", "inst", "zizuvavizav", "other", {"PATH=@/inst" + kSystemPath}},
    {"bare name, later PATH entry", "inst", "zizuvavizav", "other", {"PATH=@/other:@/missing:@/inst" + kSystemPath}},
    {"relative path ./sub/name", "inst", "./inst/zizuvavizav", "", {}},
    {"relative path sub/name", "inst", "inst/zizuvavizav", "", {}},
    {"relative path through ..", "inst", "../inst/zizuvavizav", "other", {}},
    {"non-ASCII absolute path, C locale", "Überwachung 1", "@/Überwachung 1/zizuvavizav", "other", {"LC_ALL=C"}},
    {"non-ASCII PATH entry, C locale",
     "Überwachung 1",
     "zizuvavizav",
     "other",
     {"LC_ALL=C", "PATH=@/Überwachung 1" + kSystemPath}},
    {"non-ASCII PATH entry, UTF-8 locale",
     "Überwachung 1",
     "zizuvavizav",
     "other",
     {"LC_ALL=C.UTF-8", "PATH=@/Überwachung 1" + kSystemPath}},
    {"';' in a PATH entry", "a;b", "zizuvavizav", "other", {"PATH=@/a;b" + kSystemPath}},
};

TEST(WorkingDirectory, BecomesTheExecutablesFolderHoweverItIsStarted) {
    for (const Start& start : kStarts) {
        SCOPED_TRACE(start.how);
        Installation install(start.folderName);
        ProcessOptions options;
        options.workingDirectory = install.root() + (start.from.empty() ? "" : "/" + start.from);
        options.input = "";
        options.environment = {install.RecordVariable(), "HOME=" + install.root()};
        for (const std::string& assignment : start.environment)
            options.environment.push_back(Replaced(assignment, install.root()));

        const ProcessResult result = RunProcess({Replaced(start.argv0, install.root()), "-d"}, options);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> record = install.Record();
        // Nothing recorded: the plugin beside the executable was not loaded.
        EXPECT_EQ(record.empty() ? std::string("(nothing)") : record.front(), "load " + install.PhysicalFolder())
            << result.err;
        EXPECT_FALSE(install.LeftRunning()) << "the run left a process behind";
    }
}

}  // namespace

// An installation folder whose name is no UTF-8 (a Latin-1 "é" alone): the
// program still finds and loads the plugins beside it, and runs in that
// folder, however it is started and whatever the locale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installation.h"
#include "support/subprocess.h"

namespace {

TEST(InstallFolderBytes, AFolderNameThatIsNoUtf8StillHasItsPluginsLoaded) {
    struct Start {
        const char* how;
        bool onPath;  // a bare name found on PATH, else the absolute path
        const char* locale;
    };
    const Start starts[] = {
        {"absolute path, C locale", false, "C"},
        {"absolute path, UTF-8 locale", false, "C.UTF-8"},
        {"bare name on PATH, C locale", true, "C"},
        {"bare name on PATH, UTF-8 locale", true, "C.UTF-8"},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.how);
        Installation install("cam\xe9ras");
        ProcessOptions options;
        options.workingDirectory = install.other();
        options.environment = {install.RecordVariable(), "HOME=" + install.root(),
                               std::string("LC_ALL=") + start.locale};
        if (start.onPath) options.environment.push_back("PATH=" + install.folder() + ":/usr/bin:/bin");
        const std::string argv0 = start.onPath ? "zizuvavizav" : install.executable();

        const ProcessResult result = RunProcess({argv0, "-d"}, options);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> record = install.Record();
        ASSERT_EQ(record.size(), 2u) << "the plugin beside the executable was not loaded\n" << result.err;
        EXPECT_EQ(record.front(), "load " + install.PhysicalFolder()) << "not run in its own folder";
        EXPECT_EQ(record.back(), "unload");
        EXPECT_FALSE(install.LeftRunning());
    }
}

}  // namespace

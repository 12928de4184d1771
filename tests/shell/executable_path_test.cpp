// Finding the executable from argv[0] and PATH, in the test process.
#include "shell/executable_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Bytes(const wxFileName& file) { return std::string(file.GetFullPath().fn_str()); }

std::string WorkingDirectory() {
    char folder[4096];
    return getcwd(folder, sizeof folder) != nullptr ? folder : "";
}

// Folders a, b, "ü" and "a;b", each holding a file
// named zizuvavizav, and an empty folder c.
class ExecutablePath : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zv-path-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* name : {"a", "b", "\xc3\xbc", "a;b"}) {
            fs::create_directory(root + "/" + name);
            std::ofstream(root + "/" + name + "/zizuvavizav") << "#!/bin/sh\n";
        }
        fs::create_directory(root + "/c");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // '@' in text stands for the root.
    std::string At(std::string text) const {
        for (std::string::size_type at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
        return text;
    }

    std::string root;
};

TEST_F(ExecutablePath, ResolvesArgumentZeroByItsForm) {
    struct Case {
        const char* what;
        std::string argv0;
        std::string path;
        std::string expected;  // "." + suffix: relative to the working directory
    };
    const Case cases[] = {
        {"absolute: as it stands, no search", "/nowhere/x/zizuvavizav", "@/a", "/nowhere/x/zizuvavizav"},
        {"absolute with dot segments", "@/c/../a/./zizuvavizav", "@/b", "@/a/zizuvavizav"},
        {"bare: first PATH entry that has it", "zizuvavizav", "@/c:@/missing:@/b:@/a", "@/b/zizuvavizav"},
        {"bare: non-ASCII PATH entry", "zizuvavizav", "@/c:@/\xc3\xbc", "@/\xc3\xbc/zizuvavizav"},
        {"bare: ';' belongs to the entry", "zizuvavizav", "@/a;b", "@/a;b/zizuvavizav"},
        {"directory part: the working directory, not PATH", "a/zizuvavizav", "@/b", "./a/zizuvavizav"},
        {"directory part with dot segments", "./x/../a/zizuvavizav", "@/b", "./a/zizuvavizav"},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.what);
        const std::string path = At(run.path);
        std::string expected = At(run.expected);
        if (expected.rfind("./", 0) == 0) expected = WorkingDirectory() + expected.substr(1);
        EXPECT_EQ(Bytes(ResolveExecutable(At(run.argv0), path.c_str())), expected);
    }
}

TEST_F(ExecutablePath, BareNameFoundNowhereGivesAnEmptyName) {
    EXPECT_TRUE(ResolveExecutable("zizuvavizav", At("@/c:@/missing").c_str()).GetFullName().empty());
    EXPECT_TRUE(ResolveExecutable("zizuvavizav", nullptr).GetFullName().empty());
    EXPECT_TRUE(ResolveExecutable("", At("@/a").c_str()).GetFullName().empty());
}

TEST_F(ExecutablePath, EmptyPathEntryMeansTheWorkingDirectory) {
    const std::string previous = WorkingDirectory();
    ASSERT_EQ(chdir(At("@/a").c_str()), 0);
    const std::string resolved = Bytes(ResolveExecutable("zizuvavizav", At("@/c::@/b").c_str()));
    ASSERT_EQ(chdir(previous.c_str()), 0);
    EXPECT_EQ(resolved, At("@/a/zizuvavizav"));
}

}  // namespace

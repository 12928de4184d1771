// Finding the executable from argv[0] and PATH, in the test process.
#include "shell/executable_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace zv;

namespace {

// Expected values are compared as the bytes of the file name, since the tables below spell
// non-ASCII names as bytes, such as \xc3\xbc.
std::string Bytes(const wxFileName& file) { return std::string(file.GetFullPath().fn_str()); }

// Yields an empty string when getcwd fails. The path is copied into the returned string, so the
// local buffer may go out of scope.
std::string WorkingDirectory() {
    char folder[4096];
    return getcwd(folder, sizeof folder) != nullptr ? folder : "";
}

// Folders a, b, "ü", "a;b" and one whose name is the Latin-1 byte for "é"
// (no UTF-8), each holding a file named zizuvavizav; an empty folder c; a
// folder d holding a folder named zizuvavizav.
class ExecutablePath : public testing::Test {
protected:
    // Each test gets a fresh tree. mkdtemp overwrites the X's in place, which is why the pattern
    // is a writable array. If it fails, the test body is skipped and root stays empty, so TearDown
    // has nothing to remove.
    void SetUp() override {
        char pattern[] = "/tmp/zv-path-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* name : {"a", "b", "\xc3\xbc", "a;b", "\xe9"}) {
            fs::create_directory(root + "/" + name);
            // The stream creates the file without execute permission, so the tests that find it
            // also show that the search does not ask for that permission.
            std::ofstream(root + "/" + name + "/zizuvavizav") << "#!/bin/sh\n";
        }
        fs::create_directory(root + "/c");
        fs::create_directories(root + "/d/zizuvavizav");
    }
    void TearDown() override {
        // The overload taking an error code keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // '@' in text stands for the root.
    std::string At(std::string text) const {
        // Each round searches from the start again, which ends only because root itself holds no
        // '@'. "@/c:@/a" takes two rounds, one for each entry.
        for (std::string::size_type at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
        return text;
    }

    std::string root;
};

// The /nowhere file does not exist, yet its path is expected back: an absolute name is not checked
// for existence. In the other rows PATH often points to a folder that also has the file, so a
// wrong search would show as a different result.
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
        // rfind from position 0 is a prefix test. With the working directory /w, "./a/zizuvavizav"
        // loses its dot and becomes "/w/a/zizuvavizav"; absolute expectations stay as they are.
        if (expected.rfind("./", 0) == 0) expected = WorkingDirectory() + expected.substr(1);
        EXPECT_EQ(Bytes(ResolveExecutable(At(run.argv0), path.c_str())), expected);
    }
}

TEST_F(ExecutablePath, TheBytePathAgreesForUtf8NamesAndKeepsTheOthers) {
    struct Case {
        const char* what;
        std::string argv0;
        std::string path;
        std::string expected;  // "." + suffix: relative to the working directory; "" found nowhere
    };
    const Case cases[] = {
        {"absolute: as it stands", "/nowhere/x/zizuvavizav", "@/a", "/nowhere/x/zizuvavizav"},
        {"absolute with dot segments and doubled separators", "@/c/..//a/./zizuvavizav", "@/b", "@/a/zizuvavizav"},
        {"bare: first PATH entry that has it", "zizuvavizav", "@/c:@/missing:@/b:@/a", "@/b/zizuvavizav"},
        {"bare: a folder of that name does not count", "zizuvavizav", "@/d:@/a", "@/a/zizuvavizav"},
        {"bare: UTF-8 PATH entry", "zizuvavizav", "@/c:@/\xc3\xbc", "@/\xc3\xbc/zizuvavizav"},
        {"bare: ';' belongs to the entry", "zizuvavizav", "@/a;b", "@/a;b/zizuvavizav"},
        {"directory part: the working directory, not PATH", "a/zizuvavizav", "@/b", "./a/zizuvavizav"},
        {"directory part with dot segments", "./x/../a/zizuvavizav", "@/b", "./a/zizuvavizav"},
        {"absolute, not UTF-8", "@/\xe9/zizuvavizav", "@/a", "@/\xe9/zizuvavizav"},
        {"bare: PATH entry not UTF-8", "zizuvavizav", "@/c:@/\xe9:@/a", "@/\xe9/zizuvavizav"},
        {"bare: found nowhere", "zizuvavizav", "@/c:@/missing", ""},
        {"empty", "", "@/a", ""},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.what);
        const std::string path = At(run.path);
        std::string expected = At(run.expected);
        if (expected.rfind("./", 0) == 0) expected = WorkingDirectory() + expected.substr(1);
        const std::string bytes = ResolveExecutableBytes(At(run.argv0), path.c_str());
        EXPECT_EQ(bytes, expected);
        // Where the wxFileName can hold the name at all, both say the same.
        const wxFileName file = ResolveExecutable(At(run.argv0), path.c_str());
        // Only the rows with the lone byte 0xE9 are left out. "ü" is \xc3\xbc, so its row is still
        // compared.
        if (expected.find('\xe9') == std::string::npos) {
            // An empty file name means found nowhere, and is turned into "" to match what the byte
            // version returns.
            EXPECT_EQ(file.GetFullName().empty() ? std::string() : Bytes(file), expected);
        }
    }
    // A null PATH, which is what getenv gives for an unset variable, counts as found nowhere.
    EXPECT_EQ(ResolveExecutableBytes("zizuvavizav", nullptr), "");
}

// Callers recognise failure by the empty file name, so only that part is checked. The last case
// has the file within reach in a, but an empty argv[0] must not match it.
TEST_F(ExecutablePath, BareNameFoundNowhereGivesAnEmptyName) {
    EXPECT_TRUE(ResolveExecutable("zizuvavizav", At("@/c:@/missing").c_str()).GetFullName().empty());
    EXPECT_TRUE(ResolveExecutable("zizuvavizav", nullptr).GetFullName().empty());
    EXPECT_TRUE(ResolveExecutable("", At("@/a").c_str()).GetFullName().empty());
}

TEST_F(ExecutablePath, EmptyPathEntryMeansTheWorkingDirectory) {
    const std::string previous = WorkingDirectory();
    ASSERT_EQ(chdir(At("@/a").c_str()), 0);
    // The search passes c, which lacks the file, then takes the empty entry between the two colons
    // as the current folder a, before it gets to b.
    const std::string resolved = Bytes(ResolveExecutable("zizuvavizav", At("@/c::@/b").c_str()));
    // The working directory belongs to the whole process, so it is put back before TearDown
    // deletes the folder and before other tests resolve relative names.
    ASSERT_EQ(chdir(previous.c_str()), 0);
    EXPECT_EQ(resolved, At("@/a/zizuvavizav"));
}

}  // namespace

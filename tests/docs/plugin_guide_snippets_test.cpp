// Every C and C++ block of the plugin author's guide compiles on its own, as
// one translation unit against the public header alone, for the target this
// build is for, with warnings as errors. The guide is read when the test
// runs, so the test follows every edit of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "snippets.h"
#include "support/plugin_folder.h"
#include "support/subprocess.h"

namespace {

std::string ReadPage(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> CompileCommand(const Snippet& snippet, const std::string& source) {
    const bool c = snippet.language == SnippetLanguage::kC;
    std::vector<std::string> command{c ? ZV_SNIPPET_C_COMPILER : ZV_SNIPPET_CXX_COMPILER,
                                     c ? "-std=c99" : "-std=c++17",
                                     "-Wall",
                                     "-Wextra",
                                     "-Werror",
                                     "-fPIC",
                                     "-I" ZV_PUBLIC_HEADER_DIR,
                                     "-c",
                                     source,
                                     "-o",
                                     source + ".o"};
    if (std::string(ZV_SNIPPET_TARGET_FLAG) != "") command.insert(command.begin() + 1, ZV_SNIPPET_TARGET_FLAG);
    return command;
}

class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/zv-snippets-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~Scratch() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(PluginGuide, EveryCodeBlockCompilesOnItsOwn) {
    const std::string page = ReadPage(ZV_PLUGIN_GUIDE);
    ASSERT_FALSE(page.empty()) << "cannot read " << ZV_PLUGIN_GUIDE;
    const PageSnippets found = ExtractSnippets(page);
    EXPECT_EQ(found.unclosedFenceLine, 0) << "a code block of the guide is never closed";

    // The guide's own snippets: the first plugin, posting, releasing, own
    // events, exceptions in C++. Fewer means the extraction lost some.
    int compiled = 0;
    bool cpp = false;
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const Snippet& snippet : found.snippets) {
        if (snippet.fragment) continue;
        SCOPED_TRACE("the block at line " + std::to_string(snippet.line) + " of docs/plugin-guide.md");
        const bool c = snippet.language == SnippetLanguage::kC;
        cpp = cpp || !c;
        const std::string source = scratch.path() + "/line_" + std::to_string(snippet.line) + (c ? ".c" : ".cpp");
        std::ofstream(source) << snippet.code;
        const ProcessResult result = RunProcess(CompileCommand(snippet, source));
        EXPECT_EQ(result.status, 0) << result.out << result.err << "\n--- the block:\n" << snippet.code;
        ++compiled;
    }
    EXPECT_GE(compiled, 5);
    EXPECT_TRUE(cpp) << "no C++ block was compiled";
}

}  // namespace

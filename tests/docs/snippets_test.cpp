// Which blocks of a page count as C or C++ to compile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snippets.h"

namespace {

// Compared field by field, so that a failure shows which part of the snippet differs.
struct Expected {
    int line;
    SnippetLanguage language;
    bool fragment;
    std::string code;
};

TEST(SnippetExtraction, TakesCAndCppBlocksWithTheirLanguageAndFragmentMark) {
    struct Case {
        const char* what;
        std::string page;
        std::vector<Expected> snippets;
    };
    using L = SnippetLanguage;
    const Case cases[] = {
        {"a C block", "text\n```c\nint a;\n```\n", {{2, L::kC, false, "int a;\n"}}},
        {"a C++ block", "```cpp\nint b;\n```\n", {{1, L::kCpp, false, "int b;\n"}}},
        {"c++ spelled out", "```c++\nint b;\n```\n", {{1, L::kCpp, false, "int b;\n"}}},
        {"a fragment", "```c fragment\nx = 1;\n```\n", {{1, L::kC, true, "x = 1;\n"}}},
        {"a fragment, more words", "```cpp  a fragment here\nx();\n```\n", {{1, L::kCpp, true, "x();\n"}}},
        {"other languages and none", "```sh\nls\n```\n```\nplain\n```\n```cmake\nproject(x)\n```\n", {}},
        {"a language word that only begins with c", "```cs\nint c;\n```\n```css\na{}\n```\n", {}},
        {"no final newline", "```c\nint a;\n```", {{1, L::kC, false, "int a;\n"}}},
        {"an empty block", "```c\n```\n", {{1, L::kC, false, ""}}},
        {"backticks inside a block", "````c\n```\nint a;\n````\n", {{1, L::kC, false, "```\nint a;\n"}}},
        {"a closing line with words does not close",
         "```c\n``` c\nint a;\n```\n",
         {{1, L::kC, false, "``` c\nint a;\n"}}},
        {"a fence inside a shell block is no C", "```sh\n```c\n```\nint a;\n", {}},
        {"blocks in page order",
         "```c\n1\n```\ntext\n```cpp\n2\n```\n",
         {{1, L::kC, false, "1\n"}, {5, L::kCpp, false, "2\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PageSnippets found = ExtractSnippets(c.page);
        // Each page in the table closes its last block, including the one that ends without a
        // newline.
        EXPECT_EQ(found.unclosedFenceLine, 0);
        // Must stop the test on a mismatch: the loop below indexes the found snippets by the
        // expected count.
        ASSERT_EQ(found.snippets.size(), c.snippets.size());
        for (size_t i = 0; i < c.snippets.size(); ++i) {
            EXPECT_EQ(found.snippets[i].line, c.snippets[i].line);
            EXPECT_EQ(found.snippets[i].language, c.snippets[i].language);
            EXPECT_EQ(found.snippets[i].fragment, c.snippets[i].fragment);
            EXPECT_EQ(found.snippets[i].code, c.snippets[i].code);
        }
    }
}

TEST(SnippetExtraction, ABlockLeftOpenIsReportedByItsLine) {
    const PageSnippets found = ExtractSnippets("```c\nint a;\n```\n\n```cpp\nint b;\n");
    EXPECT_EQ(found.unclosedFenceLine, 5);
    EXPECT_EQ(found.snippets.size(), 1u);
    // A language that is not collected is still reported when left open.
    EXPECT_EQ(ExtractSnippets("```sh\nls\n").unclosedFenceLine, 1);
}

}  // namespace

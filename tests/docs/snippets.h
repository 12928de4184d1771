// The code blocks of a Markdown page that are meant to compile.
//
// A block opens with a line of three or more backticks at its start and ends
// with a line of at least as many backticks and nothing else. The first word
// after the opening backticks is the block's language: "c" is compiled as C,
// "cpp" (or "c++") as C++; blocks of any other language, or of none, are not
// code to compile. A later word "fragment" marks a C or C++ block that is
// deliberately incomplete: it is listed but not compiled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class SnippetLanguage { kC, kCpp };

struct Snippet {
    int line = 0;  // of the opening fence, from 1
    SnippetLanguage language = SnippetLanguage::kC;
    bool fragment = false;
    std::string code;  // the lines between the fences, each with its newline
};

struct PageSnippets {
    std::vector<Snippet> snippets;  // C and C++ blocks, in page order
    int unclosedFenceLine = 0;      // a block still open at the end: its line
};

PageSnippets ExtractSnippets(std::string_view page);

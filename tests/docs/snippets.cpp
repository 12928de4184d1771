/*
 * Splits a page into its C and C++ blocks in one forward pass over the lines. Outside a block a
 * line can only open one, and inside it can only close it or be content, so blocks never nest.
 * Blocks in other languages are followed to their end as well, but their text is dropped.
 */
#include "snippets.h"

#include <optional>
#include <sstream>

namespace {

size_t LeadingBackticks(std::string_view line) {
    size_t count = 0;
    while (count < line.size() && line[count] == '`') ++count;
    return count;
}

std::vector<std::string> Words(std::string_view text) {
    std::istringstream stream{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

std::optional<SnippetLanguage> LanguageOf(const std::string& word) {
    if (word == "c") return SnippetLanguage::kC;
    if (word == "cpp" || word == "c++") return SnippetLanguage::kCpp;
    return std::nullopt;
}

}  // namespace

PageSnippets ExtractSnippets(std::string_view page) {
    PageSnippets found;
    size_t openFence = 0;  // backticks of the open block; 0: none open
    bool collecting = false;
    Snippet current;
    int lineNumber = 0;
    while (!page.empty()) {
        const size_t end = page.find('\n');
        const std::string_view line = page.substr(0, end);
        // On a last line without a newline the view is emptied here, since npos + 1 wraps to 0 and
        // would yield the same line forever.
        page = end == std::string_view::npos ? std::string_view() : page.substr(end + 1);
        ++lineNumber;

        const size_t backticks = LeadingBackticks(line);
        if (openFence == 0) {
            if (backticks < 3) continue;
            openFence = backticks;
            current = Snippet{};
            current.line = lineNumber;
            const std::vector<std::string> words = Words(line.substr(backticks));
            const std::optional<SnippetLanguage> language = words.empty() ? std::nullopt : LanguageOf(words[0]);
            collecting = language.has_value();
            // openFence stays set for a skipped block, so a C fence shown inside a shell block
            // opens nothing.
            if (!collecting) continue;
            current.language = *language;
            for (size_t i = 1; i < words.size(); ++i) current.fragment = current.fragment || words[i] == "fragment";
            continue;
        }
        // A shorter run is content: after four backticks, a line of three is kept as code.
        // Trailing blanks still close, because Words skips whitespace.
        if (backticks >= openFence && Words(line.substr(backticks)).empty()) {
            if (collecting) found.snippets.push_back(current);
            openFence = 0;
            collecting = false;
            continue;
        }
        if (collecting) current.code.append(line).append("\n");
    }
    // Blocks of any language are reported here, and an unclosed one never reaches the snippets
    // list.
    if (openFence != 0) found.unclosedFenceLine = current.line;
    return found;
}

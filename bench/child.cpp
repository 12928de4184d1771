/*
 * Runs this same program again as a child and turns the last line it prints into a map of numbers.
 * RunChild builds a shell command and parses the output; PrintChildResult writes the matching line
 * on the child's side.
 */
#include "child.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "plugin_folder.h"

namespace zv::bench {

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes, escapes and reopens: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ThisProgram() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    // readlink adds no terminator, so the length decides where the path ends.
    return std::string(path, static_cast<size_t>(length));
}

}  // namespace

ChildResult RunChild(const std::string& name, const ChildValues& values) {
    std::string command =
        Quoted(ThisProgram()) + " --child=" + Quoted(name) + " --plugins=" + Quoted(BenchPluginDirectory());
    for (const auto& [key, value] : values) command += " --" + key + "=" + Quoted(value);
    std::fflush(nullptr);
    std::FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) throw std::runtime_error("cannot run " + command);
    std::string text;
    // Each read replaces the text, so a result line has to fit in 511 characters, newline
    // included.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, output) != nullptr) text = buffer;  // the last line
    const int status = pclose(output);
    if (status != 0) throw std::runtime_error("child " + name + " failed (" + std::to_string(status) + ")");

    ChildResult result;
    std::istringstream pairs(text);
    std::string pair;
    while (pairs >> pair) {
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) result[pair.substr(0, equals)] = std::atof(pair.substr(equals + 1).c_str());
    }
    return result;
}

void PrintChildResult(const ChildResult& result) {
    std::string line;
    for (const auto& [key, value] : result) {
        char text[64];
        // Seventeen significant digits bring a double back unchanged when it is parsed.
        std::snprintf(text, sizeof text, "%.17g", value);
        line += (line.empty() ? "" : " ") + key + "=" + text;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace zv::bench

// Process entry: the framework creates viVozudoApp and runs OnInit, OnRun
// and OnExit; OnRun's result is the exit status, 255 when OnInit refused
// the command line.
#include <csignal>
#include <vector>

#include <wx/app.h>
#include <wx/strconv.h>

#include "shell/app.h"
#include "shell/executable_path.h"

wxIMPLEMENT_APP_NO_MAIN(viVozudoApp);

namespace {

char programNameStandIn[] = "zizuvavizav";
char argumentStandIn[] = "?";

// The framework drops every argument it cannot decode by the locale and
// moves the others up: an executable path with such bytes would make "-d"
// the program name and turn a foreground run into a service. Such an
// argument is handed over as a stand-in that keeps its place instead: the
// program's name for argv[0], for any other a parameter the parser rejects.
std::vector<char*> DecodableArguments(int argc, char** argv) {
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        const bool decodable = argv[i] != nullptr && wxConvLocal.cMB2WC(argv[i]).data() != nullptr;
        arguments.push_back(decodable ? argv[i] : i == 0 ? programNameStandIn : argumentStandIn);
    }
    arguments.push_back(nullptr);
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    // Neither may end the process behind the plugins' backs: a write to a
    // pipe or socket that nobody reads any more fails with EPIPE, and an
    // alarm nobody asked for does nothing. Both stay ignored in programs the
    // process starts, unless they set their own.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGALRM, SIG_IGN);
    wxDISABLE_DEBUG_SUPPORT();
    // The executable is found from argv[0]'s own bytes, not from the
    // framework's decoding of them.
    zv::KeepArgumentZero(argc > 0 ? argv[0] : nullptr);
    std::vector<char*> arguments = DecodableArguments(argc, argv);
    return wxEntry(argc, arguments.data());
}

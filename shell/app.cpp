#include "shell/app.h"

#include <cstdio>
#include <cstdlib>

#include <wx/cmdline.h>
#include <wx/log.h>

#include "host/core.h"
#include "host/core_version.h"
#include "shell/executable_path.h"
#include "shell/foreground_run.h"
#include "shell/service_runner.h"

zv::Core* theCore = nullptr;

wxIMPLEMENT_ABSTRACT_CLASS(viVozudoApp, wxEvtHandler);

namespace {

const wxCmdLineEntryDesc kCommandLine[] = {
    {wxCMD_LINE_SWITCH, "d", "debug", "do not daemonize", wxCMD_LINE_VAL_NONE, wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_SWITCH, "f", "foreground",
     "do not daemonize, stop on SIGINT or SIGTERM only, not on input (for a supervisor; wins over -d)",
     wxCMD_LINE_VAL_NONE, wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_SWITCH, nullptr, "version", "print the version and exit", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, wxCMD_LINE_PARAM_OPTIONAL},
};

}  // namespace

viVozudoApp::viVozudoApp()
    : instanceChecker("viVozudo", wxEmptyString), debugMode(false), foregroundMode(false), versionRequested(false) {
    executableFile.Clear();
}

viVozudoApp::~viVozudoApp() = default;

void viVozudoApp::OnInitCmdLine(wxCmdLineParser& parser) {
    // The framework's help and verbose switches stay in force.
    wxAppConsole::OnInitCmdLine(parser);
    parser.SetDesc(kCommandLine);
}

bool viVozudoApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    if (!wxAppConsole::OnCmdLineParsed(parser)) return false;
    debugMode = parser.Found("debug");
    foregroundMode = parser.Found("foreground");
    versionRequested = parser.Found("version");
    return true;
}

bool viVozudoApp::OnInit() {
    // Parses the command line: a rejected one or a help request ends here,
    // before any core exists.
    if (!wxAppConsole::OnInit()) return false;
    // Answered before anything else is looked at: no core, no plugins.
    if (versionRequested) return true;
    executableFile = zv::ResolveExecutable(zv::ArgumentZero(), std::getenv("PATH"));
    // The same path in its own bytes, which the wxFileName cannot hold when
    // they are not UTF-8: the core finds its plugins folder by it. Resolved
    // before the working directory changes, as the wxFileName is.
    const std::string executableBytes = zv::ResolveExecutableBytes(zv::ArgumentZero(), std::getenv("PATH"));
    // The plugins folder is found beside the executable from here on. A
    // failure is not reported: the core runs on where it is.
    zv::EnterExecutableFolder(executableFile, executableBytes);
    theCore = new zv::Core(executableFile, executableBytes);
    return true;
}

int viVozudoApp::OnRun() {
    if (versionRequested) {
        std::printf("%s %s\n", zv::kProgramName, zv::kCoreVersionText);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // -f wins over -d: a supervisor's command line may carry both.
    if (foregroundMode) return zv::RunInForeground(*theCore, zv::StopOn::kSignalOnly);
    if (debugMode) return zv::RunInForeground(*theCore);
    return zv::RunService(*theCore, executableFile);
}

int viVozudoApp::OnExit() {
    // Both runs have stopped the core by now.
    delete theCore;
    theCore = nullptr;
    return wxAppConsole::OnExit();
}

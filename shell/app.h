// The application object: command line, the program's own path, the one
// Core, and the choice between the foreground run and the service.
#pragma once

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/snglinst.h>

namespace zv {
struct Core;
}

// The process's Core: created by OnInit once the executable is resolved,
// destroyed by OnExit.
extern zv::Core* theCore;

class viVozudoApp : public wxAppConsole {
public:
    viVozudoApp();
    ~viVozudoApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    const wxFileName& ExecutableFile() const { return executableFile; }

private:
    // Marks a running instance; never consulted, so a second copy runs too.
    wxSingleInstanceChecker instanceChecker;
    wxFileName executableFile;
    bool debugMode;         // -d: the foreground run for a terminal
    bool foregroundMode;    // -f: the foreground run for a supervisor
    bool versionRequested;  // --version: print it, exit 0

    wxDECLARE_ABSTRACT_CLASS(viVozudoApp);
};

wxDECLARE_APP(viVozudoApp);

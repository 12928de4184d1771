// Process entry: the framework creates viVozudoApp and runs OnInit, OnRun
// and OnExit; OnRun's result is the exit status, 255 when OnInit refused
// the command line.
#include "shell/app.h"

wxIMPLEMENT_APP_CONSOLE(viVozudoApp);

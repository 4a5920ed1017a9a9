#pragma once

// The program: starts the application object with the title "Quiltrex",
// creates the main window (whose FormCreate lists and glues the frame files
// of the command line) and handles events until the window is closed. An
// exception that reaches this far is shown. Returns the exit code, always 0.
int StartUp();

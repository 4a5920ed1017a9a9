#pragma once
// The command line.

#include <string>
#include <vector>

namespace vcl {

// The number of arguments after the program's own path.
int ParamCount();

// Argument index, 1 <= index <= ParamCount(), exactly as the program received
// it; ParamStr(0) is the full path of the running program file, with links
// resolved. An empty string for any other index.
std::string ParamStr(int index);

// Sets the arguments (main's argv after argv[0], every one kept as given:
// none is read as an option of the window system), and the program path when
// one is given (tests use this to start the window as if from a command line).
void SetCommandLine(std::vector<std::string> arguments, std::string programPath = {});

}  // namespace vcl

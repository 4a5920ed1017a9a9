#pragma once
// Run-time helpers: the command line and number formatting.

#include <string>
#include <vector>

namespace vcl {

// The number of arguments after the program's own path.
int ParamCount();

// Argument index, 1 <= index <= ParamCount(), exactly as the program received
// it; ParamStr(0) is the full path of the running program file, with links
// resolved. An empty string for any other index.
std::string ParamStr(int index);

// Takes the arguments of main. Every argument after argv[0] is kept as given:
// none of them is read as an option of the window system.
void SetCommandLine(int argc, char** argv);

// Replaces the arguments, and the program path when one is given (tests use
// this to start the window as if from a command line).
void SetCommandLine(std::vector<std::string> arguments, std::string programPath = {});

// Decimal text of a number, with a minus sign when negative.
std::string IntToStr(long long value);

}  // namespace vcl

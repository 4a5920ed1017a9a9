// quiltrex: the desktop window. Frame files named on the command line are
// listed, and the save dialog opens before the window is shown; --help and
// --version are answered on the terminal instead.

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/CommandLineInfo.h"
#include "app/StartUp.h"
#include "imaging/FileIO.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

int main(int argc, char* argv[])
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const std::optional<int> answered = AnswerInfoOption(arguments, std::cout))
        return *answered;
    // A glue run that is interrupted removes the new files it was writing.
    quiltrex::RemoveTemporaryFilesOnSignals();
    vcl::SetCommandLine(std::move(arguments));
    const int exitCode = StartUp();
    vcl::Application->Finalize();
    return exitCode;
}

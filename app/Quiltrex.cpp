// quiltrex: the desktop window. Frame files named on the command line are
// listed, and the save dialog opens before the window is shown.

#include <string>
#include <vector>

#include "app/StartUp.h"
#include "imaging/FileIO.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

int main(int argc, char* argv[])
{
    // A glue run that is interrupted removes the new files it was writing.
    quiltrex::RemoveTemporaryFilesOnSignals();
    vcl::SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const int exitCode = StartUp();
    vcl::Application->Finalize();
    return exitCode;
}

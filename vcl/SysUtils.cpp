/*
 * Keeps the command line given to SetCommandLine in two file-local variables that ParamCount and
 * ParamStr read; until it is called, ParamCount is 0.
 */
#include "vcl/SysUtils.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace vcl {
namespace {

std::vector<std::string> theArguments;
std::string theProgramPath;  // empty: the running program's own file

}  // namespace

int ParamCount() { return static_cast<int>(theArguments.size()); }

std::string ParamStr(int index)
{
    if (index == 0 && theProgramPath.empty()) {
        std::error_code error;
        // On failure the non-throwing overload returns an empty path, so the result is an empty
        // string.
        return std::filesystem::read_symlink("/proc/self/exe", error).string();
    }
    if (index == 0)
        return theProgramPath;
    // Argument 1 is theArguments[0], because index 0 stands for the program path.
    return index > 0 && index <= ParamCount() ? theArguments[index - 1] : std::string();
}

void SetCommandLine(std::vector<std::string> arguments, std::string programPath)
{
    theArguments = std::move(arguments);
    theProgramPath = std::move(programPath);
}

}  // namespace vcl

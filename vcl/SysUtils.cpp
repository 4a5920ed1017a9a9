#include "vcl/SysUtils.h"

#include <unistd.h>

#include <climits>
#include <utility>

namespace vcl {
namespace {

struct CommandLine {
    std::vector<std::string> arguments;
    std::string programPath;  // empty: the running program's own file
};

CommandLine& TheCommandLine()
{
    static CommandLine commandLine;
    return commandLine;
}

std::string RunningProgramPath()
{
    std::string path(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

int ParamCount() { return static_cast<int>(TheCommandLine().arguments.size()); }

std::string ParamStr(int index)
{
    const CommandLine& commandLine = TheCommandLine();
    if (index == 0)
        return commandLine.programPath.empty() ? RunningProgramPath() : commandLine.programPath;
    if (index < 0 || index > ParamCount())
        return {};
    return commandLine.arguments[static_cast<std::size_t>(index - 1)];
}

void SetCommandLine(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    SetCommandLine(std::move(arguments));
}

void SetCommandLine(std::vector<std::string> arguments, std::string programPath)
{
    TheCommandLine() = CommandLine{std::move(arguments), std::move(programPath)};
}

std::string IntToStr(long long value) { return std::to_string(value); }

}  // namespace vcl

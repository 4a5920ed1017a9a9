#pragma once
// Running the batch command as a separate process, for the tests that drive
// it from outside: its exit status and both output streams.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

extern char** environ;

namespace quiltrex::test {

struct CliRun {
    int status = -1;  // exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
};

inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the command with args, standard input from /dev/null and both output
// streams captured in files.
inline CliRun RunCli(const std::vector<std::string>& args)
{
    TempDir capture;
    const std::string outPath = capture.Path("stdout");
    const std::string errPath = capture.Path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::string program = QUILTREX_CLI_PATH;
    std::vector<std::string> storage = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    CliRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = AsText(ReadFile(outPath));
    run.err = AsText(ReadFile(errPath));
    return run;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each expected message on a line of its own, in order, and no other line.
inline void ExpectErrorLines(const std::string& err, const std::vector<std::string>& messages)
{
    const std::vector<std::string> lines = Lines(err);
    ASSERT_EQ(lines.size(), messages.size()) << err;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(messages[i]), std::string::npos) << "line " << i << ": " << lines[i];
}

}  // namespace quiltrex::test

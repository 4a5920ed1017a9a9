#pragma once
// Running the batch command as a separate process, for the tests that drive
// it from outside: its exit status and both output streams.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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

// Starts the command with args and the given file actions, with every
// signal's default action and none blocked, whatever this process does with
// them, as it would start from a shell. The process id, or -1.
inline pid_t SpawnCli(const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = QUILTREX_CLI_PATH;
    std::vector<std::string> storage = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Runs the command with args, standard input from /dev/null and both output
// streams captured in files, or standard output on stdoutFd when one is
// given (SpawnCli).
inline CliRun RunCli(const std::vector<std::string>& args, int stdoutFd = -1)
{
    TempDir capture;
    const std::string outPath = capture.Path("stdout");
    const std::string errPath = capture.Path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    CliRun run;
    pid_t pid = SpawnCli(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << QUILTREX_CLI_PATH;
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    if (stdoutFd < 0)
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

#pragma once
// What a run of the batch command says while it builds: each sheet's lines,
// the summary, and, on a terminal, one status line "[k/N] NAME" that is
// redrawn in place as the sheets start, as ninja shows its steps.

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace quiltrex::batch {

enum class Verbosity {
    Quiet,    // errors alone: no status line, no lines of sheets written or up to date, no summary
    Normal,   // each sheet's lines and the summary
    Verbose,  // also, as a sheet starts to be glued, why
};

// The status line for the k-th sheet of n, named name, fitted into a terminal
// width columns wide: "[k/n] name". A name too long for it keeps its start
// and end around "...". Characters that a terminal would act on (C0 and C1
// controls, DEL) and bytes that are not UTF-8 are shown as '?', so that a
// project file cannot move the cursor or clear the screen. Columns are
// counted one per character.
std::string StatusLine(std::size_t k, std::size_t n, const std::string& name, std::size_t width);

// Whether the descriptor is a terminal that can take a status line redrawn
// in place: a terminal, with TERM set and not "dumb".
bool TakesStatusLine(int fd);

// The columns of the terminal on fd, or 80 when it does not say.
std::size_t TerminalWidth(int fd);

// The voice of one run of several sheets. Its calls may come from any
// thread: each one's output comes out whole. On a terminal (statusLine) the
// status line goes to standard error, is taken away before any other line is
// printed and drawn again after it, and is gone once the summary is printed.
class RunReport {
public:
    RunReport(std::size_t total, Verbosity verbosity, bool statusLine);
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // A sheet is being started: the status line counts it and shows its name.
    void Starting(const std::string& name);
    // With Verbosity::Verbose, "NAME: building (REASON)" on standard output.
    void Building(const std::string& name, const std::string& reason);
    // A sheet's lines: on standard error, always, when it failed; on
    // standard output, unless quiet, when it was written or found up to date.
    void Finished(bool failed, const std::string& lines);
    // The last line, on standard output unless quiet, after the status line
    // was taken away.
    void Summary(const std::string& line);

private:
    void Print(std::FILE* stream, const std::string& text);  // with mutex_ held
    void Draw();                                             // with mutex_ held
    void Clear();                                            // with mutex_ held

    std::mutex mutex_;
    const std::size_t total_;
    const Verbosity verbosity_;
    const bool statusLine_;
    std::size_t started_ = 0;
    std::string status_;  // the status line drawn last, empty when none is shown
    bool shown_ = false;
};

}  // namespace quiltrex::batch

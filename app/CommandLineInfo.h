#pragma once
// The window's answers to --help and --version, given on the terminal before
// anything of the window starts, so that they need no display.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// When the first argument is --help or --version, prints its answer to out
// and returns the exit code; otherwise nothing: every argument is a frame file.
std::optional<int> AnswerInfoOption(const std::vector<std::string>& arguments, std::ostream& out);

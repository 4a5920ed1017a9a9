#pragma once
// A project file: many sheets, each with the settings the command line has,
// built by one run of the batch command. The README gives its keys.

#include <string>
#include <vector>

#include "sheet/SheetJob.h"

namespace quiltrex {

struct ProjectSheet {
    std::string name;
    SheetRequest request;  // paths joined to the project file's folder
};

struct Project {
    std::string path;
    std::vector<ProjectSheet> sheets;  // in the file's order
};

// Reads the project file at path and checks every sheet's keys, their types
// and values, and that no two sheets write the same file (by name). Throws
// UsageProblem naming the sheet and the key at fault. Reads no frame.
Project ReadProject(const std::string& path);

// "sheet "hero"", or "sheet 3" (counted from 1) for a sheet without a usable name.
std::string SheetLabel(const Project& project, std::size_t index);

}  // namespace quiltrex

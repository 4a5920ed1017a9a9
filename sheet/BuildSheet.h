#pragma once
// Building one checked sheet: skipped when its fingerprint says it is up to
// date, else glued with its frame data, and its depfile written.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sheet/SheetErrors.h"
#include "sheet/SheetJob.h"

namespace quiltrex {

struct BuildFlags {
    bool force = false;   // build even when up to date
    bool dryRun = false;  // only say what would be built, and why
    // Told why, when the sheet was found out of date and its glue begins.
    std::function<void(const std::string& reason)> onBuild;
};

enum class Outcome { Written, UpToDate, WouldBuild, Failed };

struct BuildResult {
    Outcome outcome = Outcome::Failed;
    std::string reason;  // why it was (or would be) built: "frame walk03.png changed"
    std::vector<SheetFailure> failures;  // in the order they are to be told (FailureTexts)
    // The files of the sheet, as written or found up to date: each page's
    // (SheetOutputs).
    std::vector<std::string> outputs;
};

// Builds the sheet of job unless it is up to date. extraInputs are further
// files its settings came from (the project file), listed in the depfile.
BuildResult BuildSheet(const SheetJob& job, const BuildFlags& flags, const std::vector<std::string>& extraInputs);

// Why the sheet of job must be built, or nothing when its outputs exist and
// the fingerprint in its frame data still matches.
std::optional<std::string> WhyBuild(const SheetJob& job);

// The Makefile rule "TARGETS: PREREQUISITES" that a depfile holds, and an
// empty rule "PREREQUISITE:" for each prerequisite (gcc -MP's), each path
// escaped as GCC escapes its own depfiles, which make, ninja and CMake read:
// a space or "#" after a backslash (its preceding backslashes doubled), and
// "$" as "$$". Ends in a newline.
std::string DepfileText(const std::vector<std::string>& targets, const std::vector<std::string>& prerequisites);

// Writes at path the depfile of the sheets of jobs: their outputs as targets
// (those of results, one for each job, as their builds found them), their
// frames and folders and then extraInputs as prerequisites. The failure when
// it cannot be written.
std::optional<SheetFailure> WriteDepfile(const std::string& path, std::span<const SheetJob> jobs,
                                         std::span<const BuildResult> results,
                                         const std::vector<std::string>& extraInputs);

}  // namespace quiltrex

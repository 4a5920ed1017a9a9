#include "sheet/FrameFolders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "imaging/FrameFile.h"

namespace quiltrex {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of digits or of other bytes that starts at from.
std::string_view RunAt(std::string_view text, std::size_t from)
{
    const bool digits = IsDigit(text[from]);
    std::size_t end = from + 1;
    while (end < text.size() && IsDigit(text[end]) == digits)
        ++end;
    return text.substr(from, end - from);
}

// Two digit runs by their numbers, of any length: without leading zeros the
// longer one is larger, and of equal lengths the bytes decide.
int CompareNumbers(std::string_view a, std::string_view b)
{
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Byte order, the bytes taken as unsigned (std::string_view::compare is, as
// char_traits<char>::compare works like memcmp).
int CompareBytes(std::string_view a, std::string_view b)
{
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int CompareNaturally(std::string_view a, std::string_view b)
{
    // The bytes the two names begin with alike cut both into the same runs
    // up to the last run they share a byte of, and runs alike compare
    // equal: the comparison starts at that run.
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t start = 0;
    while (start < shorter && a[start] == b[start])
        ++start;
    if (start > 0) {
        const bool digits = IsDigit(a[start - 1]);
        while (start > 0 && IsDigit(a[start - 1]) == digits)
            --start;
    }
    std::size_t i = start;
    std::size_t j = start;
    while (i < a.size() && j < b.size()) {
        const std::string_view runA = RunAt(a, i);
        const std::string_view runB = RunAt(b, j);
        const bool digitsA = IsDigit(runA.front());
        const bool digitsB = IsDigit(runB.front());
        int order = 0;
        if (digitsA != digitsB)
            order = digitsA ? -1 : 1;
        else
            order = digitsA ? CompareNumbers(runA, runB) : CompareBytes(runA, runB);
        if (order != 0)
            return order;
        i += runA.size();
        j += runB.size();
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b)
{
    const int order = CompareNaturally(a, b);
    return order != 0 ? order < 0 : CompareBytes(a, b) < 0;
}

FolderFrames ListFrameFolder(const std::string& folder)
{
    FolderFrames listed;
    DIR* const entries = opendir(folder.c_str());
    if (!entries) {
        listed.error = std::error_code(errno, std::generic_category());
        return listed;
    }
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* const entry = readdir(entries);
        if (!entry) {
            if (errno != 0)
                listed.error = std::error_code(errno, std::generic_category());
            break;
        }
        std::string name = entry->d_name;
        if (name.starts_with(".") || !IsBatchFrameFileName(name))
            continue;
        // The entry's own type tells a folder, unless it is a link (followed)
        // or the file system leaves the type to a stat.
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            isFolder = stat((prefix + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        if (!isFolder)
            names.push_back(std::move(name));
    }
    closedir(entries);
    if (listed.error)
        return listed;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    listed.paths.reserve(names.size());
    for (const std::string& name : names)
        listed.paths.push_back(prefix + name);
    return listed;
}

}  // namespace quiltrex

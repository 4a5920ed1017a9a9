#pragma once
// What the floor programs share to make an output durable, as quiltrex-cli
// does: after the file itself, the folder holding its name is synced.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "imaging/PathSplit.h"

// fsync of the folder that holds path ("." for a bare name).
inline bool SyncFolderOf(const std::string& path)
{
    std::string folder(quiltrex::ParentFolderOf(path));
    if (folder.empty())
        folder = ".";
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

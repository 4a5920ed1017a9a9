/*
 * Every splitter works from two positions: where the file name starts, after the last "/", and
 * where the extension's dot stands, the last "." at or after that start. Each result is a
 * substring between them.
 */
#include "imaging/PathSplit.h"

namespace quiltrex {
namespace {

// Where the file name begins.
std::size_t NameStart(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Where the extension's dot stands in path; npos when the file name has no
// extension.
std::size_t ExtensionDot(std::string_view path, LeadingDot leadingDot)
{
    const std::size_t name = NameStart(path);
    const std::size_t dot = path.rfind('.');
    // A dot before the name's start lies in a folder name: "a.b/c" has no extension.
    if (dot == std::string_view::npos || dot < name)
        return std::string_view::npos;
    // For ".profile" the dot at 0 equals the name start 0, so the default rule gives no extension
    // and the stem is the whole name.
    if (dot == name && leadingDot == LeadingDot::StartsNoExtension)
        return std::string_view::npos;
    return dot;
}

}  // namespace

std::string_view FolderOf(std::string_view path) { return path.substr(0, NameStart(path)); }

std::string_view ParentFolderOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // Keeps the root "/" rather than returning an empty folder: "/c" gives "/", not "".
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string_view FileNameOf(std::string_view path) { return path.substr(NameStart(path)); }

bool HasExtension(std::string_view path, LeadingDot leadingDot)
{
    return ExtensionDot(path, leadingDot) != std::string_view::npos;
}

std::string_view ExtensionOf(std::string_view path, LeadingDot leadingDot)
{
    const std::size_t dot = ExtensionDot(path, leadingDot);
    return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

std::string_view StemOf(std::string_view path, LeadingDot leadingDot)
{
    const std::size_t name = NameStart(path);
    const std::size_t dot = ExtensionDot(path, leadingDot);
    // Worked: "a/c.tar.gz" has its name at 2 and its dot at 7, so the stem is substr(2, 5) =
    // "c.tar".
    return path.substr(name, (dot == std::string_view::npos ? path.size() : dot) - name);
}

std::string_view WithoutExtension(std::string_view path, LeadingDot leadingDot)
{
    const std::size_t dot = ExtensionDot(path, leadingDot);
    return dot == std::string_view::npos ? path : path.substr(0, dot);
}

}  // namespace quiltrex

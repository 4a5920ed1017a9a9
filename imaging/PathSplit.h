#pragma once
// Cutting a "/"-separated path into its folder, file name, stem and
// extension, by its bytes alone: nothing is looked up on the disk, and "."
// and ".." are file names like any other. Every function gives a piece of the
// path it is handed, which must outlive the piece.
//
//   path            FolderOf  FileNameOf  StemOf      ExtensionOf
//   "a/b/c.tar.gz"  "a/b/"    "c.tar.gz"  "c.tar"     "gz"
//   "a.b/c"         "a.b/"    "c"         "c"         ""
//   "a/.profile"    "a/"      ".profile"  ".profile"  ""
//   (with LeadingDot::StartsExtension, ".profile" has stem "" and extension "profile")

#include <string_view>

namespace quiltrex {

// The folder part of a path: up to and including its last "/"; "" when it
// has none. FolderOf(path) followed by FileNameOf(path) is the path.
//   "a/b/c" → "a/b/", "/c" → "/", "a/" → "a/", "c" → ""
std::string_view FolderOf(std::string_view path);

// The folder that holds a path's file, as a name of its own: the path before
// its last "/", or "/" when that is its first byte; "" when it has none.
//   "a/b/c" → "a/b", "/c" → "/", "a/" → "a", "a//c" → "a/", "c" → ""
std::string_view ParentFolderOf(std::string_view path);

// The file name: the path after its last "/"; the whole path when it has
// none, "" when it ends in "/".
std::string_view FileNameOf(std::string_view path);

// Whether a dot that begins a file name begins its extension. The rule is
// that it does not: ".profile" is a hidden file's name without an extension,
// and "." has none either. Where a file name was always taken by its last
// dot whatever stands before it (".png" as a PNG file named by its extension
// alone), StartsExtension keeps that.
enum class LeadingDot { StartsNoExtension, StartsExtension };

// Whether the file name has an extension: a "." that is not its first byte
// (or with LeadingDot::StartsExtension any "."). "a." has one, which is empty.
bool HasExtension(std::string_view path, LeadingDot leadingDot = LeadingDot::StartsNoExtension);

// The extension of the file name: what follows the last "." in it, without
// the dot; "" when it has no extension. Only the last dot counts:
// "c.tar.gz" → "gz", ".." → "" (its second dot starts an empty extension).
std::string_view ExtensionOf(std::string_view path, LeadingDot leadingDot = LeadingDot::StartsNoExtension);

// The file name without its extension and the dot before it; the whole file
// name when it has no extension. ".." → ".".
std::string_view StemOf(std::string_view path, LeadingDot leadingDot = LeadingDot::StartsNoExtension);

// The path without the extension of its file name and the dot before it: its
// folder part and stem.
std::string_view WithoutExtension(std::string_view path, LeadingDot leadingDot = LeadingDot::StartsNoExtension);

}  // namespace quiltrex

// Paths cut into folder, file name, stem and extension.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "imaging/PathSplit.h"

namespace quiltrex::test {
namespace {

// Each row gives a path with what FolderOf, ParentFolderOf and FileNameOf must return for it; a
// name of only dots, such as "..", is a file name and not a folder.
TEST(PathSplit, FolderAndFileName)
{
    struct Case {
        std::string_view path;
        // Runs up to and includes the last slash, and is empty when the path has no slash.
        std::string_view folder;  // FolderOf
        // The folder less its one final slash, except that a folder of just "/" stays "/"; so
        // "a//c" gives "a/", and "//c" gives "/".
        std::string_view parent;  // ParentFolderOf
        std::string_view name;    // FileNameOf
    };
    // clang-format off
    const Case cases[] = {
        {"",           "",       "",     ""},
        {"c",          "",       "",     "c"},
        {"c.png",      "",       "",     "c.png"},
        {"a/b/c.png",  "a/b/",   "a/b",  "c.png"},
        {"a.b/c",      "a.b/",   "a.b",  "c"},
        {"/c",         "/",      "/",    "c"},
        {"/",          "/",      "/",    ""},
        {"a/",         "a/",     "a",    ""},
        {"a/b/",       "a/b/",   "a/b",  ""},
        {"a//c",       "a//",    "a/",   "c"},
        {"//c",        "//",     "/",    "c"},
        {"..",         "",       "",     ".."},
        {"../c",       "../",    "..",   "c"},
        {"a/..",       "a/",     "a",    ".."},
        {"./.hidden",  "./",     ".",    ".hidden"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Without this trace a failure would name only the assertion, not the row it came from.
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(FolderOf(c.path), c.folder);
        EXPECT_EQ(ParentFolderOf(c.path), c.parent);
        EXPECT_EQ(FileNameOf(c.path), c.name);
        // Since the folder keeps its trailing slash, folder and file name joined always give back
        // the exact path, repeated slashes included.
        EXPECT_EQ(std::string(FolderOf(c.path)) + std::string(FileNameOf(c.path)), c.path);
    }
}

TEST(PathSplit, StemAndExtensionByEitherRuleForALeadingDot)
{
    struct Rule {
        std::string_view stem;
        std::string_view extension;
        // True whenever the file name holds a dot that begins an extension, even an empty one, as
        // in "c." or "..".
        bool has;
        // Keeps the folder and drops the dot with the extension, so "a/.png" under StartsExtension
        // gives "a/".
        std::string_view without;  // WithoutExtension
    };
    struct Case {
        std::string_view path;
        Rule noExtension;  // LeadingDot::StartsNoExtension, the default
        // The rules differ only when the name's last dot is its first character: ".png" is all
        // stem under one and all extension under the other, while ".tar.gz" splits at its last dot
        // under both.
        Rule extension;    // LeadingDot::StartsExtension
    };
    // clang-format off
    const Case cases[] = {
        {"",            {"",       "",      false, ""},           {"",      "",      false, ""}},
        {"c",           {"c",      "",      false, "c"},          {"c",     "",      false, "c"}},
        {"c.png",       {"c",      "png",   true,  "c"},          {"c",     "png",   true,  "c"}},
        {"a/b/c.PNG",   {"c",      "PNG",   true,  "a/b/c"},      {"c",     "PNG",   true,  "a/b/c"}},
        // A dot in the folder is no extension's.
        {"a.b/c",       {"c",      "",      false, "a.b/c"},      {"c",     "",      false, "a.b/c"}},
        {"a.b/",        {"",       "",      false, "a.b/"},       {"",      "",      false, "a.b/"}},
        {"a.b/c.d",     {"c",      "d",     true,  "a.b/c"},      {"c",     "d",     true,  "a.b/c"}},
        // Only the last dot counts.
        {"c.tar.gz",    {"c.tar",  "gz",    true,  "c.tar"},      {"c.tar", "gz",    true,  "c.tar"}},
        {"c.",          {"c",      "",      true,  "c"},          {"c",     "",      true,  "c"}},
        // Dot files.
        {".png",        {".png",   "",      false, ".png"},       {"",      "png",   true,  ""}},
        {"a/.png",      {".png",   "",      false, "a/.png"},     {"",      "png",   true,  "a/"}},
        {".tar.gz",     {".tar",   "gz",    true,  ".tar"},       {".tar",  "gz",    true,  ".tar"}},
        {".",           {".",      "",      false, "."},          {"",      "",      true,  ""}},
        {"..",          {".",      "",      true,  "."},          {".",     "",      true,  "."}},
        {"a/..",        {".",      "",      true,  "a/."},        {".",     "",      true,  "a/."}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Every row is checked under both rules, so a row whose two columns match shows that the
        // rule has no effect there.
        for (const LeadingDot rule : {LeadingDot::StartsNoExtension, LeadingDot::StartsExtension}) {
            const Rule& expected = rule == LeadingDot::StartsNoExtension ? c.noExtension : c.extension;
            // The trace adds the rule to the path, so a failure tells which column was wrong.
            SCOPED_TRACE(std::string(c.path) + (rule == LeadingDot::StartsNoExtension ? ", leading dot no extension's"
                                                                                      : ", leading dot an extension's"));
            EXPECT_EQ(StemOf(c.path, rule), expected.stem);
            EXPECT_EQ(ExtensionOf(c.path, rule), expected.extension);
            EXPECT_EQ(HasExtension(c.path, rule), expected.has);
            EXPECT_EQ(WithoutExtension(c.path, rule), expected.without);
        }
    }
    // Calling without a rule must act as LeadingDot::StartsNoExtension.
    EXPECT_EQ(ExtensionOf(".png"), "") << "a leading dot begins no extension by default";
}

}  // namespace
}  // namespace quiltrex::test

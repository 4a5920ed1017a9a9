// The status line of a project run on a terminal: fitted to the terminal's
// width, and harmless whatever a project file names its sheets.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "cli/Progress.h"

namespace quiltrex::batch {
namespace {

// One row of the status-line table: the counter, the sheet name and the terminal width passed to
// StatusLine, and the exact line it must return.
struct StatusCase {
    const char* what;
    // Shown as the first number in "[k/n]": the sheet being built.
    std::size_t k;
    // Shown after the slash: how many sheets the run has.
    std::size_t n;
    std::string name;
    // Terminal width in columns. The line takes at most width - 1 of them, so "[1/9] abcdef" (12)
    // fits in 13.
    std::size_t width;
    // The line StatusLine must return, byte for byte.
    std::string expected;
};

// The name is cut in the middle to fit the width. Every control or malformed byte comes out as one
// '?', so nothing from a project file reaches the terminal raw.
TEST(StatusLine, FitsTheTerminalAndShowsNoControls)
{
    // Traced: width 24 less one free column is 23; "[12/200] " takes 9, leaving 14 for the name;
    // "..." takes 3, the head 6 and the tail 5, giving "charac...-left". When only the dots would
    // fit, the name is dropped.
    const StatusCase cases[] = {
        {"fits", 3, 200, "hero", 80, "[3/200] hero"},
        {"one column left free", 1, 9, "abcdef", 13, "[1/9] abcdef"},
        {"middle elided", 1, 9, "abcdefg", 13, "[1/9] ab...g"},
        {"long name", 12, 200, "characters/hero/walk-cycle-left", 24, "[12/200] charac...-left"},
        {"room for the dots alone", 1, 9, "abcdefgh", 10, "[1/9] "},
        {"narrower than the count", 10, 200, "hero", 5, "[10/"},
        {"no width", 1, 2, "hero", 0, ""},
        {"UTF-8 counted by characters", 1, 9, "h\xC3\xA9ros-\xE2\x86\x92-\xF0\x9F\x98\x80", 16,
         "[1/9] h\xC3\xA9ros-\xE2\x86\x92-\xF0\x9F\x98\x80"},
        {"UTF-8 elided by characters", 1, 9, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 13,
         "[1/9] \xC3\xA9\xC3\xA9...\xC3\xA9"},
        {"escape and bell", 1, 1, "a\x1b[2Jb\x07", 80, "[1/1] a?[2Jb?"},
        {"line breaks and tabs", 1, 1, "a\rb\nc\td", 80, "[1/1] a?b?c?d"},
        {"delete", 1, 1, "a\x7f", 80, "[1/1] a?"},
        {"C1 control (CSI)", 1, 1, "a\xC2\x9B" "2J", 80, "[1/1] a?2J"},
        {"first character past C1", 1, 1, "\xC2\xA0x", 80, "[1/1] \xC2\xA0x"},
        {"stray continuation byte", 1, 1, "a\x80z", 80, "[1/1] a?z"},
        {"lone 8-bit CSI", 1, 1, "a\x9B" "2J", 80, "[1/1] a?2J"},
        {"overlong slash", 1, 1, "\xC0\xAF", 80, "[1/1] ??"},
        {"surrogate", 1, 1, "\xED\xA0\x80", 80, "[1/1] ???"},
        {"past U+10FFFF", 1, 1, "\xF4\x90\x80\x80", 80, "[1/1] ????"},
        {"cut short at the end", 1, 1, "ab\xE2\x86", 80, "[1/1] ab??"},
    };
    // The case's description goes into the failure message so a failing row can be told apart.
    for (const StatusCase& c : cases)
        EXPECT_EQ(StatusLine(c.k, c.n, c.name, c.width), c.expected) << c.what;
}

}  // namespace
}  // namespace quiltrex::batch

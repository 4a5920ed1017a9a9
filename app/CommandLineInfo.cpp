/*
 * Answers --help or --version, judged from the first argument alone, by writing to the given
 * stream and returning an exit code. An empty argument list or any other first argument yields no
 * answer, so the caller goes on to open the window.
 */
#include "app/CommandLineInfo.h"

#include "quiltrex/Version.h"

namespace {

constexpr const char* kHelp =
    "Usage: quiltrex [FRAME...]\n"
    "  or:  quiltrex --help | --version\n"
    "Opens the Quiltrex window, which glues the frames of an animation, same-sized\n"
    "BMP or TGA files, into one sprite sheet: a vertical or horizontal strip, or a\n"
    "near-square grid that can be grown to power-of-two sizes, written as BMP, TGA\n"
    "or PNG, with the alpha plane beside it where the format carries none.\n"
    "\n"
    "Frame files named on the command line are listed in the order given, and\n"
    "the save dialog opens at once, before the window is shown. Only names ending\n"
    "in bmp or tga (any letter case) are taken.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "As the first argument these two are options; every other argument is a\n"
    "frame file. The batch command, quiltrex-cli, glues BMP, TGA and PNG frames\n"
    "from scripts and build systems, and writes frame data for game engines.\n";

}  // namespace

std::optional<int> AnswerInfoOption(const std::vector<std::string>& arguments, std::ostream& out)
{
    if (arguments.empty())
        return std::nullopt;
    // Only the first argument counts, so in "quiltrex a.bmp --help" the "--help" is taken as a
    // frame file.
    if (arguments.front() == "--help")
        out << kHelp;
    else if (arguments.front() == "--version")
        out << "quiltrex " << quiltrex::kVersion << "\n";
    else
        return std::nullopt;
    out.flush();
    // Flushing first makes a write failure show in the stream's state, so an answer that could not
    // be written exits with 1 instead of 0.
    return out ? 0 : 1;
}

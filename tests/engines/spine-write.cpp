// quiltrex_spine_atlas_writer: packs frames as the batch command's pack
// layout does (RGBA PNG pages) and writes their libGDX / Spine atlas with
// SpineAtlasText, for tests/engines/spine.mjs to check in spine-core where
// the batch command has no atlas output of its own to run.
//
//   quiltrex_spine_atlas_writer --atlas OUT.atlas --pages OUT-{n}.png
//       [--trim] [--max-size N] [--keep-duplicates] [--spacing N] [--border N] [--extrude N]
//       (FRAME... | --animation NAME FRAME... [--animation NAME FRAME...]...)
//
// Prints nothing on success; a failure's code on stderr, exit status 1.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "sheet/GlueFrames.h"
#include "sheet/SpineAtlas.h"

namespace {

int Fail(const std::string& what)
{
    std::fprintf(stderr, "quiltrex_spine_atlas_writer: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace quiltrex;
    std::string atlas;
    std::string pages;
    GlueOptions glue;
    glue.kind = OutputKind::PngWithAlpha;
    glue.frameFormats = FrameFormats::Batch;
    glue.pack = true;
    glue.oneThread = true;
    FrameDataOptions data;
    std::vector<std::string> frames;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--atlas") {
            atlas = value();
        } else if (arg == "--pages") {
            pages = value();
        } else if (arg == "--trim") {
            glue.trim = true;
        } else if (arg == "--keep-duplicates") {
            glue.keepDuplicates = true;
        } else if (arg == "--max-size") {
            const int side = std::atoi(value().c_str());
            glue.maxPage = {side, side};
        } else if (arg == "--spacing") {
            glue.padding.spacing = std::atoi(value().c_str());
        } else if (arg == "--border") {
            glue.padding.border = std::atoi(value().c_str());
        } else if (arg == "--extrude") {
            glue.padding.extrude = std::atoi(value().c_str());
        } else if (arg == "--animation") {
            data.animations.push_back({value(), frames.size(), 0});
        } else {
            frames.push_back(arg);
            if (!data.animations.empty())
                ++data.animations.back().count;
        }
    }
    if (atlas.empty() || pages.empty() || frames.empty())
        return Fail("--atlas, --pages and frames are needed");
    if (!data.animations.empty() && data.animations.front().first != 0)
        return Fail("frames before the first --animation");
    // As with the multiatlas form, an animation may spread over pages: the
    // one atlas lists every page, and findRegions gathers its frames from all.

    const GlueResult result = GlueFrames(pages, glue, frames);
    if (!result || !result.placements)
        return Fail("the glue failed, code " + std::to_string(static_cast<int>(result.failures.front().code)));
    std::vector<std::string> sheetPaths;
    for (std::size_t n = 0; n < result.placements->pages.size(); ++n)
        sheetPaths.push_back(PagePath(pages, n));
    if (const std::optional<std::string> name = SpineAtlasUnwritableName(frames, sheetPaths, atlas, data))
        return Fail("a name the atlas cannot carry: " + *name);
    const std::string text = SpineAtlasText(frames, *result.placements, glue.kind, sheetPaths, atlas, data);
    // A fingerprint line as the batch command puts it first, for the
    // readers to skip: the files by name, their hashes left as zeros.
    FingerprintNames names(atlas);
    Fingerprint fingerprint{"0", {}, {}, HashText(text)};
    for (const std::string& frame : frames)
        fingerprint.frames.push_back({names(frame), std::string(32, '0')});
    for (const std::string& sheet : sheetPaths)
        fingerprint.outputs.push_back({names(sheet), std::string(32, '0')});
    std::ofstream out(atlas, std::ios::binary | std::ios::trunc);
    out << SpineAtlasWithFingerprint(text, fingerprint);
    out.close();
    return out ? 0 : Fail("cannot write " + atlas);
}

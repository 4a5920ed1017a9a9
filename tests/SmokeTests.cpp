/*
 * Glues the eight bundled sample TGA frames, bounce00 to bounce07, into one square PNG sheet, then
 * checks that the glue succeeds, records no messages, and writes both sheet.png and sheet_a.png.
 */
#include <gtest/gtest.h>

#include "sheet/GlueFrames.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

TEST(Smoke, SamplesGlueToPng)
{
    TempDir dir;
    MessageRecorder messages;
    std::vector<std::string> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(std::string(QUILTREX_SAMPLES_DIR) + "/bounce0" + std::to_string(i) + ".tga");
    GlueOptions options;
    options.square = true;
    EXPECT_TRUE(GlueShown(dir.Path("sheet.png"), options, frames));
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_TRUE(FileExists(dir.Path("sheet.png")));
    EXPECT_TRUE(FileExists(dir.Path("sheet_a.png")));
}

}  // namespace
}  // namespace quiltrex::test

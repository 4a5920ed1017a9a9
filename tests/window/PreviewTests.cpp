// The preview of the selected frame: the composite over the checkerboard as
// it lands in the picture's bitmap, the caption, what a failed load or an
// empty selection leaves, how the picture sits in its box, and frame files
// dropped onto the list.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QAbstractItemView>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"
#include "tests/window/WindowFixture.h"

namespace quiltrex::test {
namespace {

using Strings = std::vector<std::string>;
using vcl::DialogAnswer;

// What the bitmap holds at column x, scan line y (0 at the top): blue, green, red.
struct Bgr {
    int b;
    int g;
    int r;
    bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bgr& p) { return out << "(" << p.b << "," << p.g << "," << p.r << ")"; }

Bgr BitmapAt(int x, int y)
{
    const std::uint8_t* line = FormMain->ImagePreview->Bitmap()->ScanLine(y);
    return {line[3 * x], line[3 * x + 1], line[3 * x + 2]};
}

Bgr Grey(int level) { return {level, level, level}; }

class PreviewTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        CreateWindow();
        ShowWindow();
    }

    // Adds files with the Add button, as the user does.
    void Add(const Strings& paths)
    {
        modal_.Answer(DialogAnswer::Confirm(paths));
        Click(FormMain->ButtonAdd);
    }

    std::string Frame(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = folder_.Path(name);
        WriteFile(path, bytes);
        return path;
    }

    static vcl::TBitmap* Bitmap() { return FormMain->ImagePreview->Bitmap(); }

    TempDir folder_;
};

// ---------------------------------------------------------------------------
// The composite.

struct Probe {
    int x;
    int y;  // scan line, 0 at the top
    Bgr expected;
};

struct CompositeCase {
    const char* name;
    int width;
    int height;
    Rgba pixel;  // every pixel of the frame
    std::vector<Probe> probes;
};

std::ostream& operator<<(std::ostream& out, const CompositeCase& c) { return out << c.name; }

class Composite : public PreviewTest, public testing::WithParamInterface<CompositeCase> {};

TEST_P(Composite, OverTheCheckerboard)
{
    const CompositeCase& c = GetParam();
    const Rgba pixel = c.pixel;
    Add({Frame("f.tga", MakeTga32(c.width, c.height, [pixel](int, int) { return pixel; }))});
    ASSERT_EQ(Bitmap()->Width(), c.width);
    ASSERT_EQ(Bitmap()->Height(), c.height);
    for (const Probe& probe : c.probes)
        EXPECT_EQ(BitmapAt(probe.x, probe.y), probe.expected) << "at " << probe.x << ", " << probe.y;
}

// In a 16 x 16 frame the bottom-left square (columns 0-7, scan lines 8-15)
// is light, the one above it (scan lines 0-7) dark, and so on.
INSTANTIATE_TEST_SUITE_P(
    Table, Composite,
    testing::Values(
        CompositeCase{"TransparentBlack", 16, 16, {0, 0, 0, 0},
                      {{0, 15, Grey(254)}, {7, 8, Grey(254)}, {0, 7, Grey(191)}, {7, 0, Grey(191)},
                       {8, 15, Grey(191)}, {15, 8, Grey(191)}, {8, 7, Grey(254)}, {15, 0, Grey(254)}}},
        CompositeCase{"TransparentWhite", 16, 16, {255, 255, 255, 0},
                      {{0, 15, Grey(255)}, {0, 7, Grey(192)}, {8, 15, Grey(192)}, {15, 0, Grey(255)}}},
        // 255 at alpha 128 over dark gives 223 (a shift that truncated
        // towards zero would give 224); 0 at alpha 128 gives 95 over dark,
        // 126 over light.
        CompositeCase{"HalfTransparent", 16, 16, {255, 0, 255, 128},
                      {{0, 0, {223, 95, 223}}, {0, 15, {255, 126, 255}}}},
        // 12 rows: the top 4 at the left are dark, the 8 below them light.
        CompositeCase{"TwelveRowsHigh", 16, 12, {255, 255, 255, 0},
                      {{0, 0, Grey(192)}, {7, 3, Grey(192)}, {0, 4, Grey(255)}, {7, 11, Grey(255)},
                       {8, 0, Grey(255)}, {15, 3, Grey(255)}, {8, 4, Grey(192)}, {15, 11, Grey(192)}}},
        CompositeCase{"Opaque", 16, 16, {10, 20, 30, 255}, {{0, 0, {30, 20, 10}}, {0, 15, {30, 20, 10}},
                                                             {8, 15, {30, 20, 10}}, {15, 7, {30, 20, 10}}}}),
    [](const testing::TestParamInfo<CompositeCase>& p) { return std::string(p.param.name); });

// The picture stands upright, left to right: every pixel in its place.
TEST_F(PreviewTest, OpaqueFramesShowTheirOwnColours)
{
    const PixelSource source = [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(10 + x), static_cast<std::uint8_t>(100 + y), 200, 255};
    };
    Add({Frame("a.tga", MakeTga32(5, 3, source)), Frame("b.bmp", MakeBmp24(5, 3, source))});
    for (int entry : {0, 1}) {
        ClickEntry(FormMain->NameList, entry);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(BitmapAt(x, y), (Bgr{200, 100 + y, 10 + x})) << "entry " << entry << " at " << x << ", " << y;
    }
}

TEST_F(PreviewTest, Captions)
{
    const PixelSource grey = [](int, int) { return Rgba{1, 2, 3, 255}; };
    Add({Frame("a.tga", MakeTga32(64, 32, grey)), Frame("b.bmp", MakeBmp24(5, 3, grey))});
    EXPECT_EQ(FormMain->ImgInfo->Caption(), "RGBA  wdt=64 hgt=32");
    EXPECT_EQ(static_cast<QLabel*>(FormMain->ImgInfo->Widget())->text().toStdString(), "RGBA  wdt=64 hgt=32");
    ClickEntry(FormMain->NameList, 1);
    EXPECT_EQ(FormMain->ImgInfo->Caption(), "RGB  wdt=5 hgt=3");
}

// ---------------------------------------------------------------------------
// Failed loads and no selection.

TEST_F(PreviewTest, FileGoneSinceAddedLeavesThePreviousFrame)
{
    const PixelSource red = [](int, int) { return Rgba{255, 0, 0, 255}; };
    const std::string a = Frame("a.tga", MakeTga32(4, 2, red));
    const std::string b = Frame("b.tga", MakeTga32(8, 8, red));
    const std::string c = folder_.Path("c.png");  // not a frame file
    Add({a, b});
    std::filesystem::remove(b);
    ClickEntry(FormMain->NameList, 1);
    EXPECT_EQ(FormMain->NameList->ItemIndex(), 1);
    EXPECT_EQ(Bitmap()->Width(), 4);
    EXPECT_EQ(Bitmap()->Height(), 2);
    EXPECT_EQ(BitmapAt(3, 1), (Bgr{0, 0, 255}));
    EXPECT_EQ(FormMain->ImgInfo->Caption(), "RGBA  wdt=4 hgt=2");
    EXPECT_TRUE(modal_.Boxes().empty()) << "a missing file passes silently";
}

TEST_F(PreviewTest, DamagedFileShowsTheReadersMessageOnly)
{
    const std::string good = Frame("a.tga", MakeTga32(4, 2, [](int, int) { return Rgba{1, 1, 1, 255}; }));
    const std::string bad = Frame("b.tga", Bytes{0, 0, 2, 0});
    Add({good, bad});
    ClickEntry(FormMain->NameList, 1);
    EXPECT_EQ(FormMain->ImgInfo->Caption(), "RGBA  wdt=4 hgt=2");
    EXPECT_EQ(Bitmap()->Width(), 4);
    ASSERT_EQ(modal_.Boxes().size(), 1u);
    EXPECT_EQ(modal_.Boxes()[0].caption, "Error");
}

TEST_F(PreviewTest, NoSelectionEmptiesThePictureAndKeepsTheCaption)
{
    Add({Frame("a.tga", MakeTga32(6, 6, [](int, int) { return Rgba{1, 1, 1, 255}; }))});
    EXPECT_EQ(Bitmap()->Width(), 6);
    Click(FormMain->ButtonDel);
    EXPECT_EQ(FormMain->NameList->ItemIndex(), -1);
    EXPECT_EQ(Bitmap()->Width(), 0);
    EXPECT_EQ(Bitmap()->Height(), 0);
    EXPECT_EQ(FormMain->ImgInfo->Caption(), "RGBA  wdt=6 hgt=6");
}

TEST_F(PreviewTest, EmptyListWithTheFocusKeepsNoImageLoaded)
{
    Click(FormMain->ButtonNew);
    EXPECT_EQ(previews_.Runs(), (std::vector<int>{-1, -1}));  // shown, then New
    EXPECT_EQ(Bitmap()->Width(), 0);
    EXPECT_EQ(FormMain->ImgInfo->Caption(), "No image loaded");
}

// ---------------------------------------------------------------------------
// How the picture sits in its box.

TEST_F(PreviewTest, SmallPictureCentredUnscaled)
{
    Add({Frame("a.tga", MakeTga32(4, 4, [](int, int) { return Rgba{255, 0, 0, 255}; }))});
    auto* image = static_cast<QLabel*>(FormMain->ImagePreview->Widget());
    // The picture shows once the handler has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !image->pixmap().isNull(); }, 2000));
    ASSERT_EQ(image->size(), QSize(181, 173));
    const QImage shown = image->grab().toImage();
    // (181 - 4) / 2 = 88 and (173 - 4) / 2 = 84: the frame covers 88..91 x 84..87.
    EXPECT_EQ(shown.pixelColor(88, 84), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(91, 87), QColor(255, 0, 0));
    EXPECT_NE(shown.pixelColor(87, 84), QColor(255, 0, 0));
    EXPECT_NE(shown.pixelColor(92, 87), QColor(255, 0, 0));
    EXPECT_NE(shown.pixelColor(88, 88), QColor(255, 0, 0));
    auto* box = static_cast<QScrollArea*>(FormMain->ScrollBoxPreview->Widget());
    EXPECT_FALSE(box->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(box->verticalScrollBar()->isVisible());
}

// The box lays itself out once the handler has returned.
TEST_F(PreviewTest, LargePictureScrolls)
{
    auto* box = static_cast<QScrollArea*>(FormMain->ScrollBoxPreview->Widget());
    QWidget* image = FormMain->ImagePreview->Widget();
    Add({Frame("a.tga", MakeTga32(300, 200, [](int, int) { return Rgba{0, 0, 255, 255}; }))});
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->horizontalScrollBar()->isVisible(); }, 2000));
    EXPECT_TRUE(box->verticalScrollBar()->isVisible());
    EXPECT_EQ(image->size(), QSize(300, 200));
    EXPECT_EQ(box->horizontalScrollBar()->maximum(), 300 - box->viewport()->width());
    EXPECT_EQ(box->verticalScrollBar()->maximum(), 200 - box->viewport()->height());

    // Back to a small picture: no scroll bars again.
    Click(FormMain->ButtonNew);
    Add({Frame("b.tga", MakeTga32(4, 4, [](int, int) { return Rgba{0, 0, 255, 255}; }))});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box->horizontalScrollBar()->isVisible(); }, 2000));
    EXPECT_FALSE(box->verticalScrollBar()->isVisible());
    EXPECT_EQ(image->size(), QSize(181, 173));
}

// ---------------------------------------------------------------------------
// Files dropped from a file manager.

class DropTest : public PreviewTest {
protected:
    // Drags the files onto the list and drops them; whether the list took the drag.
    bool Drop(const Strings& paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(path));
        mime.setUrls(urls);
        QWidget* viewport = static_cast<QAbstractItemView*>(FormMain->NameList->Widget())->viewport();
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    }
};

TEST_F(DropTest, AddsTheFrameFilesAsAddDoes)
{
    const PixelSource grey = [](int, int) { return Rgba{5, 5, 5, 255}; };
    const std::string z = Frame("z.tga", MakeTga32(2, 2, grey));
    Add({z});
    Click(FormMain->CheckBoxForcePow2);  // the focus leaves the list
    previews_.Clear();

    const std::string c = Frame("c.tga", MakeTga32(3, 3, grey));
    const std::string a = Frame("a.bmp", MakeBmp24(3, 3, grey));
    EXPECT_TRUE(Drop({c, folder_.Path("x.png"), a, folder_.Path("readme.txt")}));
    // "/" does not end the folder part of a display name.
    EXPECT_EQ(Names(), (Strings{"000| " + a, "001| " + c, "002| " + z}));
    EXPECT_EQ(Paths(), (Strings{a, c, z}));
    EXPECT_EQ(FormMain->NameList->ItemIndex(), 2);
    EXPECT_EQ(FocusedControl(), FormMain->NameList);
    EXPECT_EQ(previews_.Runs(), (std::vector<int>{2}));
    EXPECT_TRUE(modal_.Dialogs().size() == 1u) << "no dialog for a drop";
}

TEST_F(DropTest, NothingAcceptableChangesNothing)
{
    Click(FormMain->ButtonDel);  // the focus goes to the button; nothing to delete
    previews_.Clear();
    Drop({folder_.Path("x.png"), folder_.Path("notes.txt")});
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(FormMain->ButtonGlue->Enabled());
    EXPECT_TRUE(previews_.Runs().empty());
    EXPECT_EQ(FocusedControl(), FormMain->ButtonDel);
}

}  // namespace
}  // namespace quiltrex::test

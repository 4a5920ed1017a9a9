#include "app/UnitMain.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/UnitMainForm.h"
#include "imaging/Errors.h"
#include "imaging/FrameFile.h"
#include "imaging/LoadImageFile.h"
#include "imaging/Messages.h"
#include "imaging/PixelBuffer.h"
#include "quiltrex/Version.h"
#include "sheet/OutputKinds.h"

using namespace vcl;

TFormMain* FormMain = nullptr;

namespace quiltrex::window {
namespace {

GlueFramesFunction& TheGlueFunction()
{
    static GlueFramesFunction glue;
    return glue;
}

PreviewObserver& ThePreviewObserver()
{
    static PreviewObserver observer;
    return observer;
}

}  // namespace

std::string FileNamePart(const std::string& path)
{
    const std::size_t separator = path.find_last_of("\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

GlueFramesFunction SetGlueFramesFunction(GlueFramesFunction glue)
{
    GlueFramesFunction previous = std::move(TheGlueFunction());
    TheGlueFunction() = std::move(glue);
    return previous;
}

PreviewObserver SetPreviewObserver(PreviewObserver observer)
{
    PreviewObserver previous = std::move(ThePreviewObserver());
    ThePreviewObserver() = std::move(observer);
    return previous;
}

}  // namespace quiltrex::window

namespace {

using quiltrex::window::FileNamePart;

// The prefix of an entry that has just been appended; it sorts before every
// numbered entry, as "-" comes before the digits.
constexpr const char* kNewEntryPrefix = "---| ";
// The end of every prefix, numbered or new.
constexpr const char* kPrefixEnd = "| ";

// What "%3.3i| " gives for an index from 0 on: at least three digits, with
// leading zeros, then "| ".
std::string NumberPrefix(int index)
{
    std::string prefix = std::to_string(index);
    if (prefix.size() < 3)
        prefix.insert(0, 3 - prefix.size(), '0');
    return prefix + "| ";
}

// A display name without its prefix. A prefix ends at the first "| " of the
// name: five characters below index 1000, more from there on.
std::string WithoutPrefix(const std::string& name)
{
    const std::size_t end = name.find(kPrefixEnd);
    if (end != std::string::npos)
        return name.substr(end + 2);
    return name.size() > 5 ? name.substr(5) : std::string();
}

// The save dialog's filter: one entry per output kind the window offers, in
// the order of their numbers (1 to 5), so that the entry chosen is the kind.
std::string SaveDialogFilter()
{
    std::string filter;
    for (const quiltrex::OutputKindInfo& kind : quiltrex::OutputKinds())
        if (kind.InWindow())
            filter += std::string(filter.empty() ? "" : "|") + kind.label + "|*." + kind.extension;
    return filter;
}

// Shows a failure's text in the application's modal "Error" box.
void ShowErrorBox(const std::string& text) { Application->MessageBox(text, quiltrex::kErrorCaption); }

void CallGlueFrames(const std::string& path, const quiltrex::GlueOptions& options,
                    std::span<const std::string> frames)
{
    const auto& glue = quiltrex::window::TheGlueFunction();
    const quiltrex::GlueResult result = glue ? glue(path, options, frames) : quiltrex::GlueFrames(path, options, frames);
    for (const std::string& text : quiltrex::FailureTexts(result.failures))
        ShowErrorBox(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// The window.

TFormMain::TFormMain(TComponent* Owner)
    : TForm(Owner)
{
    SetName("FormMain");
    SetCaption(std::string("Quiltrex ") + quiltrex::kVersion);
    SetClientSize(615, 562);
    SetPosition(259, 263);
    SetBorderStyle(bsSingle);
    SetTitleButtons(true, false);
    UseButtonFaceColor();
    // MS Sans Serif where it is installed, else a sans-serif of like width,
    // so that the captions fit the controls.
    SetFont("MS Sans Serif, Microsoft Sans Serif, Liberation Sans, Arimo, Arial, DejaVu Sans Condensed", 13);
    SetIcon(":/quiltrex/quiltrex.png");
    OnCreate = [this](TObject* sender) { FormCreate(sender); };

    // The controls in form order, as the form description has them.
    Make(NameList, "NameList");
    Make(ButtonNew, "ButtonNew");
    Make(ButtonAdd, "ButtonAdd");
    Make(ButtonDel, "ButtonDel");
    Make(ButtonUp, "ButtonUp");
    Make(ButtonDown, "ButtonDown");
    Make(ButtonGlue, "ButtonGlue");

    OpenDialogImage = new TOpenDialog(this);
    OpenDialogImage->SetName("OpenDialogImage");
    OpenDialogImage->SetTitle("Add image");
    OpenDialogImage->SetFilter(
        "Windows bitmap (*.bmp)|*.bmp|Targa image (*.tga)|*.tga|Any supported file (*.bmp, *.tga)|*.bmp;*.tga");
    OpenDialogImage->SetFilterIndex(3);
    OpenDialogImage->SetDefaultExt("tga");
    OpenDialogImage->SetInitialDir(".");
    OpenDialogImage->SetOptions({ofAllowMultiSelect, ofEnableSizing});

    SaveDialogImage = new TSaveDialog(this);
    SaveDialogImage->SetName("SaveDialogImage");
    SaveDialogImage->SetTitle("Save glued image");
    SaveDialogImage->SetFilter(SaveDialogFilter());
    SaveDialogImage->SetFilterIndex(5);
    SaveDialogImage->SetDefaultExt("tga");
    SaveDialogImage->SetInitialDir(".");
    SaveDialogImage->SetOptions({ofOverwritePrompt, ofEnableSizing});

    Make(ScrollBoxPreview, "ScrollBoxPreview");
    Make(ImagePreview, "ImagePreview");
    Make(ImgInfo, "ImgInfo");
    Make(PathList, "PathList");
    Make(CheckBoxForcePow2, "CheckBoxForcePow2");
    Make(PanelLayout, "PanelLayout");
    Make(PanelArrangement, "PanelArrangement");
    Make(RadioButtonRectangle, "RadioButtonRectangle");
    Make(RadioButtonSquare, "RadioButtonSquare");
    Make(RadioButtonVertical, "RadioButtonVertical");
    Make(RadioButtonHorizontal, "RadioButtonHorizontal");

    NameList->SetItemHeight(20);
    PathList->SetItemHeight(20);
    ImagePreview->SetCenter(true);

    // The events.
    const auto listClick = [this](TObject* sender) { NameListClick(sender); };
    for (TListBox* list : {NameList, PathList}) {
        list->OnClick = listClick;
        list->OnEnter = listClick;
    }
    NameList->OnDropFiles = [this](TObject*, TStrings* files) {
        // Frame files dropped from a file manager are added as Add adds
        // them; a drop without any leaves the list alone.
        for (int i = 0; i < files->Count(); ++i)
            if (quiltrex::IsFrameFileName(files->Get(i))) {
                AddImageFiles(files->Count(), files, true);
                return;
            }
    };
    ButtonNew->OnClick = [this](TObject* sender) { ButtonNewClick(sender); };
    ButtonAdd->OnClick = [this](TObject* sender) { ButtonAddClick(sender); };
    ButtonDel->OnClick = [this](TObject* sender) { ButtonDelClick(sender); };
    ButtonUp->OnClick = [this](TObject* sender) { ButtonUpClick(sender); };
    ButtonDown->OnClick = [this](TObject* sender) { ButtonDownClick(sender); };
    ButtonGlue->OnClick = [this](TObject* sender) { ButtonGlueClick(sender); };
}

template <class T>
void TFormMain::Make(T*& field, const char* name)
{
    using namespace quiltrex::window;
    const auto& described = *std::find_if(kFormMainControls.begin(), kFormMainControls.end(),
                                           [name](const ControlDescription& d) { return std::string(d.name) == name; });
    field = new T(this);
    field->SetName(described.name);
    field->SetBounds(described.left, described.top, described.width, described.height);
    field->SetParent(described.parent == Name() ? this : dynamic_cast<TWinControl*>(FindComponent(described.parent)));
    if (described.fontHeight > 0)
        field->SetFontHeight(described.fontHeight);
    if constexpr (requires { field->SetCaption(""); })
        if (described.caption)
            field->SetCaption(described.caption);  // after the font: a label takes the size of its caption
    if constexpr (requires { field->SetChecked(true); })
        field->SetChecked(described.state & kChecked);
    if constexpr (std::is_base_of_v<TWinControl, T>)
        field->SetTabStop(described.tabStop);
    field->SetEnabled(!(described.state & kDisabled));
    field->SetVisible(!(described.state & kHidden));
}

TFormMain::~TFormMain()
{
    DestroyComponents();
    if (FormMain == this)
        FormMain = nullptr;
}

void TFormMain::FormCreate(TObject*)
{
    // The save dialog starts in the program's own folder.
    const std::string program = ParamStr(0);
    const std::size_t separator = program.find_last_of("\\/");
    SaveDialogImage->SetInitialDir(separator == std::string::npos ? std::string()
                                                                  : program.substr(0, separator + 1));

    // Frame files named on the command line are listed and glued at once,
    // before the window is shown.
    const int n = ParamCount();
    if (n == 0)
        return;
    TStringList files;
    for (int i = 1; i <= n; ++i)
        files.Add(ParamStr(i));
    AddImageFiles(n, &files, false);
    ButtonGlueClick(this);
}

void TFormMain::ButtonGlueClick(TObject*)
{
    if (NameList->Items()->Count() == 0)
        return;
    if (!SaveDialogImage->Execute())
        return;
    quiltrex::GlueOptions options;
    options.vertical = RadioButtonVertical->Checked();
    options.square = RadioButtonSquare->Checked();
    options.forcePow2 = CheckBoxForcePow2->Checked();
    // The kind is the filter entry alone, whatever the name's extension.
    options.kind = static_cast<quiltrex::OutputKind>(SaveDialogImage->FilterIndex());
    const std::vector<std::string> frames = PathList->Items()->ToVector();
    CallGlueFrames(SaveDialogImage->FileName(), options, frames);
}

void TFormMain::NameListClick(TObject*) { UpdatePreview(); }

// ---------------------------------------------------------------------------
// The frame list: display names in NameList, paths in PathList, entry by entry.

void TFormMain::AddImageFiles(int count, TStrings* files, bool focus)
{
    // The new entries go first, in the byte order of their names (equal names
    // keep the order they came in); the older entries follow in their order,
    // and the selected one stays selected. Names compare as unsigned bytes
    // (std::string's order). For lists below 1000 entries this is exactly
    // what a stable sort of all display names gives, since "---| " sorts
    // before every "NNN| " and those are in increasing order; from 1000
    // entries on, where "1000| " would sort before "101| ", the older entries
    // still keep their order.
    std::vector<std::pair<std::string, std::string>> added;  // display name and path
    const int last = std::min(count, files->Count());
    for (int k = 0; k < last; ++k) {
        const std::string path = files->Get(k);
        if (quiltrex::IsFrameFileName(path))
            added.emplace_back(kNewEntryPrefix + FileNamePart(path), path);
    }
    std::stable_sort(added.begin(), added.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int i = 0; i < static_cast<int>(added.size()); ++i) {
        NameList->Items()->Insert(i, added[std::size_t(i)].first);
        PathList->Items()->Insert(i, added[std::size_t(i)].second);
    }

    RenumberNames();
    if (NameList->ItemIndex() < 0)
        NameList->SetItemIndex(0);
    if (focus)
        NameList->SetFocus();
    if (NameList->Items()->Count() > 0)
        ButtonGlue->SetEnabled(true);
}

void RenumberNames()
{
    if (!FormMain)
        return;
    TStrings* names = FormMain->NameList->Items();
    for (int i = 0; i < names->Count(); ++i) {
        const std::string prefix = NumberPrefix(i);
        const std::string& name = names->Get(i);
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find(kPrefixEnd) + 2 == prefix.size())
            continue;  // numbered right already
        names->Put(i, prefix + WithoutPrefix(name));
    }
}

void TFormMain::ButtonNewClick(TObject*)
{
    NameList->Items()->Clear();
    PathList->Items()->Clear();
    NameList->SetFocus();
    ButtonGlue->SetEnabled(false);
}

void TFormMain::ButtonAddClick(TObject*)
{
    if (!OpenDialogImage->Execute())
        return;
    AddImageFiles(OpenDialogImage->Files()->Count(), OpenDialogImage->Files(), true);
}

void TFormMain::ButtonDelClick(TObject*)
{
    const int d = NameList->ItemIndex();
    if (d < 0)
        return;
    NameList->Items()->Delete(d);
    PathList->Items()->Delete(d);
    NameList->SetItemIndex(d);  // the next entry, or none after the last
    RenumberNames();
    NameList->SetFocus();
    if (NameList->Items()->Count() == 0)
        ButtonGlue->SetEnabled(false);
}

void TFormMain::ButtonUpClick(TObject*)
{
    const int s = NameList->ItemIndex();
    if (NameList->Items()->Count() >= 2 && s >= 1)
        ExchangeEntries(s, s - 1);
}

void TFormMain::ButtonDownClick(TObject*)
{
    const int n = NameList->Items()->Count();
    const int s = NameList->ItemIndex();
    if (n >= 2 && s >= 0 && s <= n - 2)
        ExchangeEntries(s, s + 1);
}

void TFormMain::ExchangeEntries(int a, int b)
{
    NameList->Items()->Exchange(a, b);  // the selection moves with the entry
    PathList->Items()->Exchange(a, b);
    RenumberNames();
    NameList->SetFocus();
}

// ---------------------------------------------------------------------------
// The preview.

namespace {

// Composites frame into the preview's bitmap and describes it in ImgInfo.
void ShowFrame(TFormMain& form, const quiltrex::PixelBuffer& frame)
{
    const int w = frame.width;
    const int h = frame.height;
    TBitmap* bitmap = form.ImagePreview->Bitmap();
    bitmap->SetSize(w, h);

    // Over a checkerboard of 8 x 8 squares, 255 and 192, whose light square
    // sits at the frame's bottom-left corner. The background weighs
    // (255 - a) / 256, so alpha 0 over a darker colour gives g - 1; the
    // shift floors (an arithmetic shift of a signed 32-bit product).
    for (int i = 0; i < h; ++i) {
        std::uint8_t* line = bitmap->ScanLine(h - 1 - i);  // buffer row 0 is the bottom row
        const std::uint8_t* pixel = frame.Row(i);
        for (int j = 0; j < w; ++j, pixel += 4) {
            const std::int32_t g = (i & 8) == (j & 8) ? 255 : 192;
            const std::int32_t weight = 255 - std::int32_t(pixel[3]);
            const auto blend = [g, weight](std::uint8_t c) {
                return static_cast<std::uint8_t>(std::int32_t(c) + (((g - std::int32_t(c)) * weight) >> 8));
            };
            line[3 * j + 0] = blend(pixel[2]);
            line[3 * j + 1] = blend(pixel[1]);
            line[3 * j + 2] = blend(pixel[0]);
        }
    }

    form.ImgInfo->SetCaption(std::string(frame.hasAlpha ? "RGBA " : "RGB ") + " wdt=" + std::to_string(w) +
                             " hgt=" + std::to_string(h));
}

}  // namespace

void UpdatePreview()
{
    if (const auto& observer = quiltrex::window::ThePreviewObserver())
        observer();
    if (!FormMain)
        return;
    TFormMain& form = *FormMain;

    const int index = form.NameList->ItemIndex();
    if (index < 0) {
        form.ImagePreview->Bitmap()->SetSize(0, 0);
        return;
    }

    TStrings* paths = form.PathList->Items();
    const std::string path = index < paths->Count() ? paths->Get(index) : std::string();
    // The decoded pixels go when the frame has been shown. Otherwise the last
    // frame shown stays, with its caption; a reader that refused the file
    // says why, a missing file or another name passes silently.
    const quiltrex::Result<quiltrex::PixelBuffer> frame = quiltrex::LoadImageFile(path);
    if (frame)
        ShowFrame(form, *frame);
    else if (quiltrex::HasText(frame.error()))
        ShowErrorBox(quiltrex::ErrorMessage(frame.error(), path));
}

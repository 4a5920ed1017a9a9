#pragma once
// The main window: the frame list with its buttons, the preview of the
// selected frame, and the layout options that Glue hands to the sheet
// assembly.

#include <functional>
#include <span>
#include <string>

#include "sheet/GlueFrames.h"
#include "vcl/Vcl.h"

class TFormMain : public vcl::TForm {
public:
    // The window's controls, in form order.
    vcl::TListBox* NameList = nullptr;  // the display names of the frame list
    vcl::TButton* ButtonNew = nullptr;
    vcl::TButton* ButtonAdd = nullptr;
    vcl::TButton* ButtonDel = nullptr;
    vcl::TButton* ButtonUp = nullptr;
    vcl::TButton* ButtonDown = nullptr;
    vcl::TButton* ButtonGlue = nullptr;
    vcl::TOpenDialog* OpenDialogImage = nullptr;
    vcl::TSaveDialog* SaveDialogImage = nullptr;
    vcl::TScrollBox* ScrollBoxPreview = nullptr;
    vcl::TImage* ImagePreview = nullptr;
    vcl::TLabel* ImgInfo = nullptr;
    vcl::TListBox* PathList = nullptr;  // the paths, entry by entry; never shown
    vcl::TCheckBox* CheckBoxForcePow2 = nullptr;
    vcl::TPanel* PanelLayout = nullptr;
    vcl::TPanel* PanelArrangement = nullptr;
    vcl::TRadioButton* RadioButtonRectangle = nullptr;
    vcl::TRadioButton* RadioButtonSquare = nullptr;
    vcl::TRadioButton* RadioButtonVertical = nullptr;
    vcl::TRadioButton* RadioButtonHorizontal = nullptr;

    // The event handlers; each ignores its sender.
    void ButtonNewClick(vcl::TObject* Sender);
    void ButtonAddClick(vcl::TObject* Sender);
    void ButtonDelClick(vcl::TObject* Sender);
    void ButtonUpClick(vcl::TObject* Sender);
    void ButtonDownClick(vcl::TObject* Sender);
    void NameListClick(vcl::TObject* Sender);
    void ButtonGlueClick(vcl::TObject* Sender);
    void FormCreate(vcl::TObject* Sender);

    explicit TFormMain(vcl::TComponent* Owner);
    ~TFormMain() override;

    // Appends the frame files among the first count strings of files (names
    // ending in "bmp" or "tga", in any letter case), puts the new entries
    // first in name order, renumbers the list, selects the first entry when
    // none is selected, gives the list the focus when focus is set, and
    // enables Glue when the list holds an entry.
    void AddImageFiles(int count, vcl::TStrings* files, bool focus);

private:
    // Swaps entries a and b of the frame list.
    void ExchangeEntries(int a, int b);

    // Makes field the control of the form description called name.
    template <class T>
    void Make(T*& field, const char* name);
};

// The one main window.
extern TFormMain* FormMain;

// Gives every display name of FormMain's frame list the prefix of its index,
// "000| " on ("1000| " from index 1000 on).
void RenumberNames();

// Shows the selected frame of FormMain's frame list.
void UpdatePreview();

namespace quiltrex::window {

// The display name of a frame file: the part of the path after its last "\"
// or ":" (the whole path when it has neither; "/" does not count).
std::string FileNamePart(const std::string& path);

// What Glue calls to glue the frames; the core's GlueFrames unless replaced.
// The window shows the failures it gives back.
using GlueFramesFunction = std::function<GlueResult(const std::string& path, const GlueOptions& options,
                                                    std::span<const std::string> frames)>;
// Replaces it (an empty function restores the core's) and returns the previous one.
GlueFramesFunction SetGlueFramesFunction(GlueFramesFunction glue);

// Told at the start of every run of UpdatePreview.
using PreviewObserver = std::function<void()>;
PreviewObserver SetPreviewObserver(PreviewObserver observer);

}  // namespace quiltrex::window

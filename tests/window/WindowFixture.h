#pragma once
// Shared pieces of the window tests: answering the modal dialogs and boxes,
// capturing what Glue hands to the sheet assembly, logging the preview runs,
// and a fixture that creates the main window and drives it like a user.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/UnitMain.h"
#include "vcl/Vcl.h"

namespace quiltrex::test {

// A dialog as it opened.
struct SeenDialog {
    bool save = false;
    std::string title;
    std::string filter;
    int filterIndex = 0;
    std::string initialDir;
    std::string fileName;
    std::string defaultExt;
};

// Answers the dialogs from a queue (an unexpected dialog fails the test and
// is cancelled) and records every dialog and message box.
class ModalScript {
public:
    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    void Answer(vcl::DialogAnswer answer) { answers_.push_back(std::move(answer)); }
    const std::vector<SeenDialog>& Dialogs() const { return dialogs_; }
    const std::vector<vcl::MessageBoxRecord>& Boxes() const { return boxes_; }
    std::size_t PendingAnswers() const { return answers_.size(); }
    // Runs when a dialog opens, before it is answered.
    std::function<void()> onDialog;

private:
    std::deque<vcl::DialogAnswer> answers_;
    std::vector<SeenDialog> dialogs_;
    std::vector<vcl::MessageBoxRecord> boxes_;
    vcl::DialogHook previousDialogHook_;
    vcl::MessageBoxHook previousBoxHook_;
};

// One call of GlueFrames as the window made it.
struct GlueCall {
    std::string path;
    GlueOptions options;
    std::vector<std::string> frames;
};

// Records the calls; glues for real only when glueForReal is set.
class GlueCapture {
public:
    GlueCapture();
    ~GlueCapture();
    GlueCapture(const GlueCapture&) = delete;
    GlueCapture& operator=(const GlueCapture&) = delete;

    const std::vector<GlueCall>& Calls() const { return calls_; }
    std::function<void()> onCall;  // runs after a call is recorded
    bool glueForReal = false;

private:
    std::vector<GlueCall> calls_;
    window::GlueFramesFunction previous_;
};

// The selected index at each run of UpdatePreview.
class PreviewLog {
public:
    PreviewLog();
    ~PreviewLog();
    PreviewLog(const PreviewLog&) = delete;
    PreviewLog& operator=(const PreviewLog&) = delete;

    const std::vector<int>& Runs() const { return runs_; }
    void Clear() { runs_.clear(); }

private:
    std::vector<int> runs_;
    window::PreviewObserver previous_;
};

// The control of FormMain that its window gives the keyboard focus to (Qt's
// focus widget of the window, also while the window is not shown), or null.
vcl::TWinControl* FocusedControl();

// Creates FormMain as start-up does, with the given command line (no
// arguments unless set before CreateWindow), and destroys it afterwards.
class WindowTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the window; FormCreate runs. args become ParamStr(1..).
    void CreateWindow(std::vector<std::string> args = {});
    // Shows it and waits until it is exposed and active.
    void ShowWindow();

    // A left click in the middle of a control's widget.
    static void Click(const vcl::TControl* control);
    // A left click on entry row of a list box.
    static void ClickEntry(const vcl::TListBox* list, int row);
    // A left click near the left end of a control (on a check box's or
    // radio button's mark).
    static void ClickMark(const vcl::TControl* control);
    static void PressKey(const vcl::TControl* control, int key);

    static std::vector<std::string> Names();
    static std::vector<std::string> Paths();

    // Opens the window with a glue that really writes, and adds frames
    // through the Add dialog.
    void OpenWithFrames(const std::vector<std::string>& frames);
    // Clicks Glue and saves as output with the save dialog's filter kind.
    void GlueTo(const std::string& output, int kind);

    ModalScript modal_;
    GlueCapture glue_;
    PreviewLog previews_;
};

}  // namespace quiltrex::test

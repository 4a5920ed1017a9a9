#pragma once
// The file dialogs.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vcl/Classes.h"

namespace vcl {

// The open dialog takes existing files only.
enum class TOpenOption {
    ofAllowMultiSelect,  // several files may be chosen
    ofOverwritePrompt,   // the save dialog asks before replacing a file
    ofEnableSizing,      // the dialog can be resized
};
using enum TOpenOption;
using TOpenOptions = std::set<TOpenOption>;

// The file dialog for choosing existing files. Filter is a run of
// "description|patterns" pairs separated by "|", patterns separated by ";".
// Each description is shown exactly as written; the files listed are those
// that match the patterns. FilterIndex counts the pairs from 1.
//
// Execute starts in the folder of FileName when it has one, else in
// InitialDir ("" or "." for the current folder), with FileName and the filter
// FilterIndex chosen; after a confirmed Execute they hold what the user
// chose, so the next Execute starts from there.
class TOpenDialog : public TComponent {
public:
    using TComponent::TComponent;

    // Runs the dialog modally: true when the user confirms, false when the
    // user cancels (then nothing changes).
    bool Execute();

    virtual bool IsSaveDialog() const { return false; }

    std::string Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }
    std::string Filter() const { return filter_; }
    void SetFilter(const std::string& filter) { filter_ = filter; }
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int index) { filterIndex_ = index; }
    // Appended, after a ".", to a typed name that has no extension.
    std::string DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const std::string& extension) { defaultExt_ = extension; }
    std::string InitialDir() const { return initialDir_; }
    void SetInitialDir(const std::string& folder) { initialDir_ = folder; }
    const TOpenOptions& Options() const { return options_; }
    void SetOptions(TOpenOptions options) { options_ = std::move(options); }

    // The chosen file (the first one when several were chosen), a full path.
    std::string FileName() const { return fileName_; }
    // All chosen files, full paths, in the order the dialog reports them.
    TStrings* Files() { return &files_; }

private:
    bool ExecuteWidget();
    // Takes what the user confirmed; filterIndex 0 keeps FilterIndex.
    void Chosen(const std::vector<std::string>& files, int filterIndex);

    std::string title_;
    std::string filter_;
    int filterIndex_ = 1;
    std::string defaultExt_;
    std::string initialDir_;
    TOpenOptions options_;
    std::string fileName_;
    TStrings files_;
};

// The file dialog for naming a file to write.
class TSaveDialog : public TOpenDialog {
public:
    using TOpenDialog::TOpenDialog;
    bool IsSaveDialog() const override { return true; }
};

// How a hooked dialog was answered.
struct DialogAnswer {
    bool confirmed = false;
    std::vector<std::string> files;  // the chosen files, the first becomes FileName
    int filterIndex = 0;             // the filter entry chosen, from 1; 0 keeps FilterIndex

    static DialogAnswer Cancel() { return {}; }
    static DialogAnswer Confirm(std::vector<std::string> files, int filterIndex = 0)
    {
        return {true, std::move(files), filterIndex};
    }
};

// While set, Execute does not show a dialog but asks the hook, which sees
// the dialog as it would open. For tests.
using DialogHook = std::function<DialogAnswer(const TOpenDialog& dialog)>;
// Installs a hook and returns the previous one; an empty hook shows the real dialogs.
DialogHook SetDialogHook(DialogHook hook);

}  // namespace vcl

#include "vcl/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include <algorithm>

#include "vcl/Forms.h"
#include "vcl/QtSupport.h"

namespace vcl {
namespace {

DialogHook& TheDialogHook()
{
    static DialogHook hook;
    return hook;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// One of Qt's name filters: the description, then the patterns in brackets.
// Qt is told to hide that last bracket (HideNameFilterDetails), which it finds
// with a greedy match: the description shows as written, brackets of its own
// included, while the files listed come from the patterns.
QString QtNameFilter(const std::string& description, const std::vector<std::string>& patterns)
{
    QStringList parts;
    for (const std::string& pattern : patterns)
        parts << ToQString(pattern);
    if (parts.isEmpty())
        parts << QStringLiteral("*");
    return ToQString(description) + QStringLiteral(" (") + parts.join(u' ') + QStringLiteral(")");
}

}  // namespace

DialogHook SetDialogHook(DialogHook hook)
{
    DialogHook previous = std::move(TheDialogHook());
    TheDialogHook() = std::move(hook);
    return previous;
}

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner), files_(std::make_unique<TStringList>()) {}

TOpenDialog::~TOpenDialog() = default;

std::vector<std::pair<std::string, std::vector<std::string>>> TOpenDialog::FilterEntries() const
{
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    if (filter_.empty())
        return entries;
    const std::vector<std::string> parts = Split(filter_, '|');
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        std::vector<std::string> patterns;
        if (i + 1 < parts.size())
            for (const std::string& pattern : Split(parts[i + 1], ';'))
                if (!pattern.empty())
                    patterns.push_back(pattern);
        entries.emplace_back(parts[i], std::move(patterns));
    }
    return entries;
}

bool TOpenDialog::Execute()
{
    if (const DialogHook& hook = TheDialogHook()) {
        const DialogAnswer answer = hook(*this);
        if (!answer.confirmed)
            return false;
        files_->Clear();
        for (const std::string& file : answer.files)
            files_->Add(file);
        fileName_ = answer.files.empty() ? std::string() : answer.files.front();
        if (answer.filterIndex > 0)
            filterIndex_ = answer.filterIndex;
        return true;
    }
    return ExecuteWidget();
}

bool TOpenDialog::ExecuteWidget()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;

    TForm* mainForm = Application->MainForm();
    QWidget* parent = mainForm && mainForm->Widget() && mainForm->Widget()->isVisible() ? mainForm->Widget() : nullptr;
    QFileDialog dialog(parent, ToQString(title_));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options_.contains(ofOverwritePrompt));
    dialog.setSizeGripEnabled(options_.contains(ofEnableSizing));
    if (IsSaveDialog()) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(options_.contains(ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                                 : QFileDialog::ExistingFile);
    }

    QStringList nameFilters;
    for (const auto& [description, patterns] : FilterEntries())
        nameFilters << QtNameFilter(description, patterns);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        const int index = std::clamp(filterIndex_, 1, static_cast<int>(nameFilters.size()));
        dialog.selectNameFilter(nameFilters[index - 1]);
    }
    dialog.setDefaultSuffix(ToQString(defaultExt_));
    dialog.setDirectory(initialDir_.empty() ? QDir::currentPath() : ToQString(initialDir_));
    if (!fileName_.empty())
        dialog.selectFile(ToQString(fileName_));  // a full path opens its folder

    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    files_->Clear();
    for (const QString& file : chosen)
        files_->Add(FromQString(file));
    fileName_ = files_->Get(0);
    // Qt reports the chosen filter as shown, that is by its description.
    const QString chosenFilter = dialog.selectedNameFilter();
    const auto entries = FilterEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (chosenFilter == nameFilters[static_cast<qsizetype>(i)] ||
            chosenFilter == ToQString(entries[i].first).simplified()) {
            filterIndex_ = static_cast<int>(i) + 1;
            break;
        }
    return true;
}

}  // namespace vcl

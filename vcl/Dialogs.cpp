#include "vcl/Dialogs.h"

#include <QDir>
#include <QFileDialog>

#include <algorithm>
#include <utility>

#include "vcl/Forms.h"
#include "vcl/QtSupport.h"

namespace vcl {
namespace {

DialogHook theDialogHook;

// Qt's name filters for a filter of "description|patterns" pairs: each
// description, then its patterns in brackets. Qt is told to hide that last
// bracket (HideNameFilterDetails), which it finds with a greedy match: the
// description shows as written, brackets of its own included, while the
// files listed come from the patterns.
QStringList NameFilters(const std::string& filter)
{
    QStringList filters;
    const QStringList parts = ToQString(filter).split(u'|');
    for (qsizetype i = 0; !filter.empty() && i < parts.size(); i += 2) {
        const QStringList patterns = parts.value(i + 1).split(u';', Qt::SkipEmptyParts);
        filters << parts[i] + QStringLiteral(" (") + (patterns.isEmpty() ? QStringLiteral("*") : patterns.join(u' ')) +
                       u')';
    }
    return filters;
}

}  // namespace

DialogHook SetDialogHook(DialogHook hook) { return std::exchange(theDialogHook, std::move(hook)); }

bool TOpenDialog::Execute()
{
    if (!theDialogHook)
        return ExecuteWidget();
    const DialogAnswer answer = theDialogHook(*this);
    if (answer.confirmed)
        Chosen(answer.files, answer.filterIndex);
    return answer.confirmed;
}

void TOpenDialog::Chosen(const std::vector<std::string>& files, int filterIndex)
{
    files_.Clear();
    for (const std::string& file : files)
        files_.Add(file);
    fileName_ = files.empty() ? std::string() : files.front();
    if (filterIndex > 0)
        filterIndex_ = filterIndex;
}

bool TOpenDialog::ExecuteWidget()
{
    TForm* mainForm = Application->MainForm();
    QFileDialog dialog(mainForm && mainForm->Widget()->isVisible() ? mainForm->Widget() : nullptr, ToQString(title_));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options_.contains(ofOverwritePrompt));
    dialog.setSizeGripEnabled(options_.contains(ofEnableSizing));
    dialog.setAcceptMode(IsSaveDialog() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (IsSaveDialog())
        dialog.setFileMode(QFileDialog::AnyFile);
    else if (options_.contains(ofAllowMultiSelect))
        dialog.setFileMode(QFileDialog::ExistingFiles);
    else
        dialog.setFileMode(QFileDialog::ExistingFile);

    const QStringList nameFilters = NameFilters(filter_);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        dialog.selectNameFilter(nameFilters[std::clamp<qsizetype>(filterIndex_, 1, nameFilters.size()) - 1]);
    }
    dialog.setDefaultSuffix(ToQString(defaultExt_));
    dialog.setDirectory(initialDir_.empty() ? QDir::currentPath() : ToQString(initialDir_));
    if (!fileName_.empty())
        dialog.selectFile(ToQString(fileName_));  // a full path opens its folder

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    std::vector<std::string> chosen;
    for (const QString& file : dialog.selectedFiles())
        chosen.push_back(FromQString(file));
    // Qt reports the chosen filter as shown, that is by its description.
    const QString shown = dialog.selectedNameFilter();
    int filterIndex = 0;
    for (qsizetype i = 0; i < nameFilters.size() && filterIndex == 0; ++i)
        if (shown == nameFilters[i] || shown == nameFilters[i].left(nameFilters[i].lastIndexOf(u" (")).simplified())
            filterIndex = static_cast<int>(i) + 1;
    Chosen(chosen, filterIndex);
    return true;
}

}  // namespace vcl

// The real file dialogs of the main window, driven offscreen as a user would:
// the filter texts as shown, the files each filter lists, the default
// extension, several files at once, the question before replacing a file,
// and the choice that the next opening starts from.

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/window/WindowFixture.h"

namespace quiltrex::test {
namespace {

using Strings = std::vector<std::string>;

// Each test writes one file of every kind into a temporary folder, then opens the window's real
// dialogs. Because Execute blocks in its own event loop, the work is queued in advance with a
// zero-delay timer.
class FileDialogTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        for (const char* name : {"a.png", "b.bmp", "c.tga", "d.txt"})
            WriteFile(folder_.Path(name), {1, 2, 3});
        CreateWindow();
        // SetDialogHook returns the hook it replaces, and TearDown puts that hook back.
        previousHook_ = vcl::SetDialogHook({});  // the real dialogs
    }
    void TearDown() override
    {
        vcl::SetDialogHook(std::move(previousHook_));
        WindowTest::TearDown();
    }

    // Runs work on the file dialog once it is open and shown.
    static void OnDialog(std::function<void(QFileDialog&)> work)
    {
        // The zero-delay timer fires only after Execute has entered the modal loop, so
        // activeModalWidget is the dialog by then.
        QTimer::singleShot(0, [work = std::move(work)] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no file dialog open";
                return;
            }
            work(*dialog);
            // Rejecting whatever is still open lets Execute return even when the work did not
            // accept, so a failed expectation cannot leave the test hanging.
            if (dialog->isVisible())
                dialog->reject();
        });
    }

    // Answers the next message box with button, after noting its text.
    static void OnMessageBox(QMessageBox::StandardButton button, std::string* text)
    {
        // This is queued before the Confirm that raises the box. The click then blocks in the
        // box's own loop, and the timer fires inside that loop. text must outlive the call.
        QTimer::singleShot(0, [button, text] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                ADD_FAILURE() << "no message box open";
                return;
            }
            *text = box->text().toStdString();
            // Clicking the button both closes the box and gives its answer back to the dialog.
            box->button(button)->click();
        });
    }

    static Strings FilterTexts(QFileDialog& dialog)
    {
        Strings texts;
        auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo");
        for (int i = 0; combo && i < combo->count(); ++i)
            texts.push_back(combo->itemText(i).toStdString());
        return texts;
    }

    static int FilterShown(QFileDialog& dialog) { return dialog.findChild<QComboBox*>("fileTypeCombo")->currentIndex(); }

    // Chooses filter entry index (from 0) as the user does.
    static void ChooseFilter(QFileDialog& dialog, int index)
    {
        auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo");
        combo->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, and activated is the signal a user's
        // choice sends, so it is emitted by hand here.
        emit combo->activated(index);
    }

    // The files the dialog lists, once it has read the folder.
    static Strings Listed(QFileDialog& dialog, std::size_t expectedCount)
    {
        auto* view = dialog.findChild<QListView*>("listView");
        const auto read = [view] {
            Strings names;
            const QModelIndex root = view->rootIndex();
            // The model holds the names under the view's root, the folder shown, so rows are read
            // under that index and not at the top level.
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                names.push_back(view->model()->index(row, 0, root).data().toString().toStdString());
            std::sort(names.begin(), names.end());
            return names;
        };
        (void)QTest::qWaitFor([&] { return read().size() == expectedCount; }, 3000);
        QTest::qWait(50);  // and nothing more comes
        return read();
    }

    // Presses the dialog's Save or Open button.
    static void Confirm(QFileDialog& dialog)
    {
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        QPushButton* button = buttons->button(dialog.acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                              : QDialogButtonBox::Open);
        ASSERT_NE(button, nullptr);
        // A disabled button means the typed name was not accepted, and clicking it would silently
        // do nothing.
        ASSERT_TRUE(button->isEnabled());
        button->click();
    }

    static void TypeName(QFileDialog& dialog, const QString& name)
    {
        auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
        // Clearing the edit first means a name the dialog filled in from before does not get
        // prefixed to the typed text.
        edit->clear();
        QTest::keyClicks(edit, name);
    }

    std::string Path(const std::string& name) const
    {
        // With an empty name this gives the folder itself, which is what the directory checks
        // compare against.
        return QDir(QString::fromStdString(folder_.Root().string())).absoluteFilePath(QString::fromStdString(name)).toStdString();
    }

    TempDir folder_;
    vcl::DialogHook previousHook_;
};

TEST_F(FileDialogTest, SaveDialog)
{
    vcl::TSaveDialog* save = FormMain->SaveDialogImage;
    save->SetInitialDir(folder_.Root().string());
    OnDialog([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Save glued image");
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        // The overwrite question depends on this option being off. The second round of the test
        // relies on it.
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.defaultSuffix().toStdString(), "tga");
        EXPECT_TRUE(dialog.isSizeGripEnabled());
        EXPECT_EQ(QDir(dialog.directory()).absolutePath().toStdString(), Path(""));
        EXPECT_EQ(FilterTexts(dialog),
                  (Strings{"Windows bitmap without alpha (*.bmp)", "Windows bitmap with separate alpha (*.bmp)",
                           "Targa image with alpha (*.tga)", "Targa image without alpha (*.tga)",
                           "True color PNG with separate alpha (.png)"}));
        // The dialog opens on the last entry, the PNG one, even though the default suffix is tga.
        EXPECT_EQ(FilterShown(dialog), 4);
        EXPECT_EQ(Listed(dialog, 1), (Strings{"a.png"})) << "entry 5 lists the PNG files";
        ChooseFilter(dialog, 0);
        EXPECT_EQ(Listed(dialog, 1), (Strings{"b.bmp"}));
        ChooseFilter(dialog, 2);
        EXPECT_EQ(Listed(dialog, 1), (Strings{"c.tga"}));
        TypeName(dialog, "walk-sheet");  // no extension: "tga" is appended
        Confirm(dialog);
    });
    ASSERT_TRUE(save->Execute());
    EXPECT_EQ(save->FileName(), Path("walk-sheet.tga"));
    // FilterIndex counts from 1, so entry 2 chosen above is reported as 3.
    EXPECT_EQ(save->FilterIndex(), 3);
    EXPECT_EQ(save->Files()->ToVector(), (Strings{Path("walk-sheet.tga")}));

    // It opens again where it was left, and asks before replacing a file.
    std::string question;
    OnDialog([&](QFileDialog& dialog) {
        // The dialog reopens on the entry and the name chosen last time.
        EXPECT_EQ(FilterShown(dialog), 2);
        EXPECT_EQ(dialog.findChild<QLineEdit*>("fileNameEdit")->text().toStdString(), "walk-sheet.tga");
        EXPECT_EQ(QDir(dialog.directory()).absolutePath().toStdString(), Path(""));
        // a.png already exists in the folder, so saving under that name raises the question.
        TypeName(dialog, "a.png");
        OnMessageBox(QMessageBox::No, &question);
        // Answering No keeps the dialog open, which is why a second message box is queued and
        // Confirm is pressed again.
        Confirm(dialog);
        EXPECT_TRUE(dialog.isVisible()) << "not replaced: the dialog stays";
        EXPECT_NE(question.find("a.png"), std::string::npos) << question;
        question.clear();
        OnMessageBox(QMessageBox::Yes, &question);
        Confirm(dialog);
    });
    ASSERT_TRUE(save->Execute());
    EXPECT_FALSE(question.empty());
    EXPECT_EQ(save->FileName(), Path("a.png"));
    // The index still names the Targa entry even though a.png was accepted under it, because the
    // entry is not derived from the file name.
    EXPECT_EQ(save->FilterIndex(), 3);

    // Cancelling changes nothing.
    OnDialog([&](QFileDialog& dialog) {
        // A filter chosen and then cancelled must not reach FilterIndex.
        ChooseFilter(dialog, 0);
        dialog.reject();
    });
    EXPECT_FALSE(save->Execute());
    EXPECT_EQ(save->FileName(), Path("a.png"));
    EXPECT_EQ(save->FilterIndex(), 3);
}

TEST_F(FileDialogTest, OpenDialog)
{
    vcl::TOpenDialog* open = FormMain->OpenDialogImage;
    open->SetInitialDir(folder_.Root().string());
    OnDialog([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Add image");
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        // ExistingFiles lets several names be typed at once, each in quotes.
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        EXPECT_TRUE(dialog.isSizeGripEnabled());
        // There is no PNG entry in this list, so a.png and d.txt never appear in it.
        EXPECT_EQ(FilterTexts(dialog), (Strings{"Windows bitmap (*.bmp)", "Targa image (*.tga)",
                                                "Any supported file (*.bmp, *.tga)"}));
        // The last entry, the one that lists both kinds, is the one shown first: Listed expects
        // two files.
        EXPECT_EQ(FilterShown(dialog), 2);
        EXPECT_EQ(Listed(dialog, 2), (Strings{"b.bmp", "c.tga"}));
        ChooseFilter(dialog, 1);
        EXPECT_EQ(Listed(dialog, 1), (Strings{"c.tga"}));
        ChooseFilter(dialog, 2);
        EXPECT_EQ(Listed(dialog, 2), (Strings{"b.bmp", "c.tga"}));
        TypeName(dialog, "\"c.tga\" \"b.bmp\"");
        Confirm(dialog);
    });
    ASSERT_TRUE(open->Execute());
    // The files come back in the order they were typed, not sorted, and FileName is the first of
    // them.
    EXPECT_EQ(open->Files()->ToVector(), (Strings{Path("c.tga"), Path("b.bmp")}));
    EXPECT_EQ(open->FileName(), Path("c.tga"));
    // Entry 2 counted from 0, the one shown when Confirm was pressed, is reported as 3.
    EXPECT_EQ(open->FilterIndex(), 3);

    // A name without an extension gets "tga".
    OnDialog([&](QFileDialog& dialog) {
        // No file named c exists, but Confirm still finds its button enabled, because the default
        // suffix turns the name into c.tga, which does exist.
        TypeName(dialog, "c");
        Confirm(dialog);
    });
    ASSERT_TRUE(open->Execute());
    EXPECT_EQ(open->Files()->ToVector(), (Strings{Path("c.tga")}));
}

}  // namespace
}  // namespace quiltrex::test

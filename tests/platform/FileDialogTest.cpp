// The file dialog over Qt's own (no test hook): several files chosen at once, the filter index in
// and out, and a check that refuses an answer and keeps the dialog open; the hook's answers go
// through the same check.
#include "common/UiDriver.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/WinUser.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QAbstractItemView>
#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kFilter = u"Таблицы|*.mif|Рабочие наборы|*.wor||"_s;

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Types the text into the dialog's file name box and presses Enter.
void Type(QFileDialog* dialog, const QString& text)
{
    auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
    ASSERT_TRUE(name);
    name->setText(text);
    QTest::keyClick(name, Qt::Key_Return);
}

TEST(FileDialogTest, SeveralFilesAFilterAndARefusingCheck)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.wor"_s), b = dir.filePath(u"b.wor"_s);
    Touch(a);
    Touch(b);
    plat::CFileDialog dialog(true, QString(), dir.path() + u'/', plat::OFN_FILEMUSTEXIST | plat::OFN_ALLOWMULTISELECT,
                             kFilter);
    dialog.m_nFilterIndex = 2;
    int checks = 0;
    dialog.m_onFileOK = [&](plat::CFileDialog& d) {
        ++checks;
        return d.GetPathNames().size() == 1;
    };
    QString shownFilter;
    bool stillOpen = false;
    uitest::OnModal([&](QWidget* w) {
        auto* files = qobject_cast<QFileDialog*>(w);
        ASSERT_TRUE(files);
        shownFilter = files->selectedNameFilter();
        EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFiles);
        Type(files, u"\"a.wor\" \"b.wor\""_s);
        stillOpen = files->isVisible();
        // The user picks the one file instead.
        for (QAbstractItemView* view : files->findChildren<QAbstractItemView*>()) view->clearSelection();
        Type(files, b);
    });
    ASSERT_EQ(dialog.DoModal(), plat::IDOK);
    EXPECT_EQ(shownFilter, u"Рабочие наборы (*.wor)"_s);
    EXPECT_TRUE(stillOpen) << "two files refused";
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(dialog.GetPathNames(), QStringList{b});
    EXPECT_EQ(dialog.m_nFilterIndex, 2);

    // Without the check both are taken, in the order given.
    plat::CFileDialog both(true, QString(), dir.path() + u'/', plat::OFN_ALLOWMULTISELECT, kFilter);
    uitest::OnModal([&](QWidget* w) { Type(qobject_cast<QFileDialog*>(w), u"\"b.wor\" \"a.wor\""_s); });
    ASSERT_EQ(both.DoModal(), plat::IDOK);
    EXPECT_EQ(both.GetPathNames(), (QStringList{b, a}));
    EXPECT_EQ(both.GetPathName(), b);
}

TEST(FileDialogTest, TheHookIsAskedAgainAfterARefusal)
{
    int asked = 0;
    plat::CFileDialog::SetHook([&](plat::CFileDialog& d) {
        ++asked;
        d.SetPathNames(asked == 1 ? QStringList{u"/x/1.wor"_s, u"/x/2.wor"_s} : QStringList{u"/x/1.wor"_s});
        d.m_nFilterIndex = 2;
        return int(plat::IDOK);
    });
    plat::CFileDialog dialog(true, QString(), QString(), plat::OFN_ALLOWMULTISELECT, kFilter);
    dialog.m_onFileOK = [](plat::CFileDialog& d) { return d.GetPathNames().size() == 1; };
    EXPECT_EQ(dialog.DoModal(), plat::IDOK);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dialog.GetPathNames(), QStringList{u"/x/1.wor"_s});
    plat::CFileDialog::SetHook(nullptr);

    plat::CFolderDialog::SetHook([](plat::CFolderDialog& d) {
        EXPECT_EQ(d.m_initial, u"/start"_s);
        d.SetPathName(u"/chosen"_s);
        return int(plat::IDOK);
    });
    plat::CFolderDialog folder(u"/start"_s);
    EXPECT_EQ(folder.DoModal(), plat::IDOK);
    EXPECT_EQ(folder.GetPathName(), u"/chosen"_s);
    plat::CFolderDialog::SetHook(nullptr);
}

}  // namespace

/*
 * Checks how a name is settled when the output already exists, how optional modules behave when
 * absent, and how TAB headers are parsed. CorrectFileNameForLayer blocks while its dialog is open,
 * so a timer armed beforehand works the dialog from inside its event loop. The policy is passed by
 * pointer and carries an answer from one call to the next: 0 asks, 1 overwrites, 2 skips. An empty
 * returned name means the item is skipped.
 */
#include "ExchangeTestSupport.h"

#include "exchange/OverWritePolicyDlg.h"
#include "exchange/TabHeader.h"

#include <QFile>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Acts on the overwrite dialog once it is shown (a fresh one each time).
struct SDialogDriver {
    // Counts dialogs, not timer ticks, and is never reset, so the tests compare running totals.
    int shown = 0;
    // Holds the state seen in the latest dialog; a call that shows none leaves the old value.
    bool overwriteEnabled = true;
    QString nameShown;
    // Runs while the dialog is open and has to close it, or the call under test would not return.
    // Tests replace it between calls.
    std::function<void(QDialog*)> act;

    // Call before the code that opens a dialog. The timer repeats, so one call serves all later
    // dialogs. It captures this, so the driver must stay where it is until its destructor deletes
    // the timer.
    void Arm()
    {
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [this, timer] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The mark on the dialog keeps later ticks from handling it twice. A new dialog has no
            // mark and is handled afresh.
            if (!dialog || dialog->property("driven").toBool()) return;
            // Set before act runs, because act may itself process events and let the timer fire
            // again.
            dialog->setProperty("driven", true);
            ++shown;
            // Controls are found by object name, which is their numeric id written as text.
            if (auto* b = dialog->findChild<QAbstractButton*>(u"11112"_s)) overwriteEnabled = b->isEnabled();
            if (QWidget* label = dialog->findChild<QWidget*>(u"11452"_s)) nameShown = plat::GetWindowText(label);
            if (act) act(dialog);
        });
        timer->start();
        m_timer = timer;
    }
    // Stops the ticks along with the driver. Deleting null is harmless if Arm was never called.
    ~SDialogDriver() { delete m_timer; }
    QTimer* m_timer = nullptr;
};

// Clicks the button whose object name is the id. Qt ignores click() on a disabled button, so the
// dialog would stay open.
void Press(QDialog* dialog, int id) { dialog->findChild<QAbstractButton*>(QString::number(id))->click(); }

class HubTest : public ExchangeTest {
protected:
    // A stored layer at base (files on disk), optionally open in the engine.
    void MakeLayerFiles(const QString& base, bool open)
    {
        CVectorLayerStorageFile storage(base);
        CAttrsDescription none;
        // A failed ASSERT leaves this helper but not the calling test.
        ASSERT_EQ(Loader()->CreateNewLayer(&storage, 1, nullptr, &none), nullptr);
        // Opening matters because a layer open in the engine may not be overwritten, whatever the
        // policy says.
        if (open) {
            CVectorGeoLayer* layer = nullptr;
            ASSERT_EQ(m_gis->OpenVectorLayer(storage, &layer), nullptr);
        }
    }
};

TEST_F(HubTest, PoliciesWithoutDialog)
{
    const QString fresh = Path(u"none"_s), existing = Path(u"there"_s);
    MakeLayerFiles(existing, false);
    // Open layers match by their exact path: "Roads" open does not make "roads" open.
    MakeLayerFiles(Path(u"Roads"_s), true);
    MakeLayerFiles(Path(u"roads"_s), false);
    // No action is set; the driver is here to prove that no dialog appears.
    SDialogDriver driver;
    driver.Arm();
    struct Case {
        QString path;
        int32_t policy;
        QString expected;
    } cases[] = {
        {fresh, 0, fresh},        // no ".geoind": the path as it is
        {existing, 1, existing},  // overwrite, the layer not open
        {existing, 2, QString()}, // skip
        {Path(u"roads"_s), 1, Path(u"roads"_s)},
    };
    for (const Case& c : cases) {
        // A copy, because the call may write to it. Without a dialog the policy must come back
        // unchanged.
        int32_t policy = c.policy;
        EXPECT_EQ(Hub()->CorrectFileNameForLayer(c.path, CGisDataExchange::kKindLayer, &policy), c.expected);
        EXPECT_EQ(policy, c.policy);
    }
    // An export file is tested by its own name.
    m_files.Write(u"x.mif"_s, "");
    // Skipping concerns existing files alone: x.mif gives an empty name, while y.mif does not
    // exist and is returned as it is.
    int32_t skip = 2;
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(Path(u"x.mif"_s), 1, &skip), QString());
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(Path(u"y.mif"_s), 1, &skip), Path(u"y.mif"_s));
    EXPECT_EQ(driver.shown, 0);
}

TEST_F(HubTest, DialogButtonsAndApplyToAll)
{
    const QString open = Path(u"open"_s), closed = Path(u"closed"_s), other = Path(u"other"_s);
    MakeLayerFiles(open, true);
    MakeLayerFiles(closed, false);
    MakeLayerFiles(other, false);
    SDialogDriver driver;
    driver.Arm();

    // Overwrite asked for a layer that is open: the question comes with overwrite disabled.
    driver.act = [](QDialog* d) { Press(d, COverWritePolicyDlg::IDC_SKIP); };
    int32_t policy = 1;
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(open, CGisDataExchange::kKindLayer, &policy), QString());
    EXPECT_EQ(driver.shown, 1);
    EXPECT_FALSE(driver.overwriteEnabled);
    EXPECT_EQ(driver.nameShown, open);
    // The box for all files was not ticked, so this answer does not change the policy.
    EXPECT_EQ(policy, 1);

    // Overwrite for all: this name and every later one without a question.
    driver.act = [](QDialog* d) {
        // Ticked before the button is pressed, since the button ends the dialog.
        d->findChild<QCheckBox*>(u"11441"_s)->setChecked(true);
        Press(d, COverWritePolicyDlg::IDC_OVERWRITE);
    };
    policy = 0;
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(closed, CGisDataExchange::kKindLayer, &policy), closed);
    EXPECT_TRUE(driver.overwriteEnabled);
    // The choice for all is stored as policy 1, which is why the next call overwrites "other" and
    // the count stays at 2.
    EXPECT_EQ(policy, 1);
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(other, CGisDataExchange::kKindLayer, &policy), other);
    EXPECT_EQ(driver.shown, 2);

    // Skip for all.
    driver.act = [](QDialog* d) {
        d->findChild<QCheckBox*>(u"11441"_s)->setChecked(true);
        Press(d, COverWritePolicyDlg::IDC_SKIP);
    };
    policy = 0;
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(closed, CGisDataExchange::kKindLayer, &policy), QString());
    // Stored as 2 this time, so the next name is skipped without a fourth dialog.
    EXPECT_EQ(policy, 2);
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(other, CGisDataExchange::kKindLayer, &policy), QString());
    EXPECT_EQ(driver.shown, 3);

    // Closed without a button: skipped, never overwritten.
    driver.act = [](QDialog* d) { d->reject(); };
    // Back to 0, otherwise the 2 left from the previous step would skip without a dialog.
    policy = 0;
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(closed, CGisDataExchange::kKindLayer, &policy), QString());
    EXPECT_EQ(driver.shown, 4);
}

TEST_F(HubTest, AnotherNameRefusesOpenLayersAndKeepsTheQuestionOnCancel)
{
    const QString open = Path(u"open"_s), closed = Path(u"closed"_s);
    MakeLayerFiles(open, true);
    MakeLayerFiles(closed, false);
    SDialogDriver driver;
    driver.Arm();
    // The open layer's file first (refused with the message, the file dialog again), then
    // Cancel (the question stays), then a free name.
    int presses = 0;
    driver.act = [&](QDialog* d) {
        // One press uses up both answers: the open layer is refused with a message and the file
        // dialog returns, then the empty name stands for Cancel.
        m_fileAnswers = {open + u".geoind"_s, QString()};
        Press(d, COverWritePolicyDlg::IDC_ANOTHER);
        ++presses;
        // After Cancel the overwrite dialog must still be waiting for a decision.
        EXPECT_TRUE(d->isVisible());
        m_fileAnswers = {Path(u"fresh.geoind"_s)};
        Press(d, COverWritePolicyDlg::IDC_ANOTHER);
        ++presses;
    };
    int32_t policy = 0;
    // The chosen name was fresh.geoind; the result is a layer path without that extension.
    EXPECT_EQ(Hub()->CorrectFileNameForLayer(closed, CGisDataExchange::kKindLayer, &policy), Path(u"fresh"_s));
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(m_messages, QStringList{u"The layer is already open"_s});
    // The refused name, the cancel and the accepted name make three file dialogs, but just one
    // message.
    EXPECT_EQ(m_fileDialogStarts.size(), 3);
    EXPECT_EQ(m_fileDialogStarts.value(0), closed);
}

TEST_F(HubTest, FiltersAndModules)
{
    QString extension, filter;
    ASSERT_EQ(CGisDataExchange::GetFileFiltrsByFormat(3, &extension, &filter), nullptr);
    EXPECT_EQ(extension, u".shp"_s);
    EXPECT_EQ(filter, u"Файлы Shape (*.shp)|*.shp||"_s);
    // The filter may be null when the extension alone is wanted.
    ASSERT_EQ(CGisDataExchange::GetFileFiltrsByFormat(1, &extension, nullptr), nullptr);
    EXPECT_EQ(extension, u".mif"_s);
    // Values on both sides of the accepted range, and one negative.
    for (int bad : {0, 7, -1}) EXPECT_NE(CGisDataExchange::GetFileFiltrsByFormat(bad, &extension, &filter), nullptr) << bad;

    // Without the CAD module (moved aside): loading fails with the module text and nothing is kept.
    {
        // The block ends the move and the lock, in that order, before the next check.
        ProgramTreeLock lock;
        ProgramAside module(CGisDataExchange::TeighaModulePath());
        EXPECT_FALSE(Hub()->TeighaExists());
        CGisError* e = Hub()->TeighaLoad();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 2);
        EXPECT_TRUE(e->m_text.contains(u"ошибка загрузки модуля cadbridge.dll"_s));
        // A failed load must leave no target behind, and unloading after it is not an error.
        EXPECT_EQ(Hub()->GetTeighaTarget(), nullptr);
        EXPECT_EQ(Hub()->TeighaUnload(), nullptr);
        // The module's maintenance cannot start without it.
        Hub()->DeleteUnusedLibs();
        EXPECT_EQ(CGisError::GetGisError()->m_text, u"CGisDataExchange::DeleteUnusedLibs, библиотека изначально не грузится"_s);
    }

    // Nor a GDAL bridge module, unless the real one was built into the program folder.
    CGdalBridgeLoader loader;
    QString error;
    // Both outcomes are valid, depending on the build, so the test follows what is on disk.
    if (QFile::exists(CGdalBridgeLoader::ModulePath())) {
        EXPECT_NE(loader.GetInstance(&error), nullptr) << error.toStdString();
    } else {
        EXPECT_EQ(loader.GetInstance(&error), nullptr);
        EXPECT_EQ(error, u"LoadLibrary failed"_s);
    }
}

TEST(TabHeader, TypesMetadataAndQueries)
{
    STabHeader h;
    // The toolkit name is matched without regard to case. Server and user come from the SRVR and
    // UID parts of the connection string. In the query each doubled quote stands for one, so
    // ""OWN"".""PARCELS"" gives owner OWN and table PARCELS.
    EXPECT_TRUE(h.Read("!table\n!version 300\nDefinition Table\n  Type LINKED Charset \"WindowsCyrillic\"\n"
                       "begin_metadata\n\"\\IsReadOnly\" = \"FALSE\"\n\"\\DATALINK\\ToolKit\" = \"orainet\"\n"
                       "\"\\DATALINK\\ConnectionString\" = \"SRVR=db1;UID=scott\"\n"
                       "\"\\DATALINK\\Query\" = \"select \"\"A\"\", \"\"B\"\" from \"\"OWN\"\".\"\"PARCELS\"\"\"\n"));
    EXPECT_EQ(h.m_type, u"LINKED"_s);
    EXPECT_TRUE(h.m_oracle);
    EXPECT_FALSE(h.m_readOnly);
    EXPECT_EQ(h.m_server, u"db1"_s);
    EXPECT_EQ(h.m_user, u"scott"_s);
    EXPECT_EQ(h.m_owner, u"OWN"_s);
    EXPECT_EQ(h.m_table, u"PARCELS"_s);

    STabHeader bare;
    EXPECT_TRUE(bare.Read("Definition Table\n Type\n"));
    // The Type line counts as found although no word follows it, which separates an empty type
    // from a header with no Type line.
    EXPECT_TRUE(bare.m_typeFound);
    EXPECT_EQ(bare.m_type, QString());
    // Read-only holds unless the metadata says FALSE, as it did in the first header.
    EXPECT_TRUE(bare.m_readOnly);
    // An empty line inside the metadata is a broken file.
    STabHeader broken;
    EXPECT_FALSE(broken.Read("Type NATIVE\nbegin_metadata\n\"\\IsReadOnly\" = \"TRUE\"\n\n"));

    // Accepted queries list quoted columns, with keywords in either case. A name without a dot is
    // taken as the owner and the table stays empty: "from owner" gives "owner" and "". Refused
    // queries leave both empty.
    struct {
        const char16_t* query;
        bool ok;
        const char16_t* owner;
        const char16_t* table;
    } queries[] = {
        {u"select * from x", false, u"", u""},
        {u"Select \"a\" FROM o.t", true, u"o", u"t"},
        {u"select \"a\", \"b\" from owner", true, u"owner", u""},
        {u"update x", false, u"", u""},
        {u"select ", false, u"", u""},
    };
    for (const auto& q : queries) {
        QString owner, table;
        EXPECT_EQ(STabHeader::ParseQuery(QString::fromUtf16(q.query), &owner, &table), q.ok) << QString::fromUtf16(q.query).toStdString();
        EXPECT_EQ(owner, QString::fromUtf16(q.owner));
        EXPECT_EQ(table, QString::fromUtf16(q.table));
    }
    QString key, value;
    // The key keeps its quotes while the value loses the outer pair. Doubled quotes inside the
    // value stay doubled, and a second equals sign is passed over.
    STabHeader::SplitMetadataLine(u"\"\\Key\" == \"value with \"\" quote\""_s, &key, &value);
    EXPECT_EQ(key, u"\"\\Key\""_s);
    EXPECT_EQ(value, u"value with \"\" quote"_s);
    // The value has no closing quote, so the result is empty and must also replace the text left
    // from the call above.
    STabHeader::SplitMetadataLine(u"\"\\Key\" = \"open"_s, &key, &value);
    EXPECT_EQ(value, QString());
}
}  // namespace

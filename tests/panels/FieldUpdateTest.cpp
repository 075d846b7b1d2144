// The field update dialog driven by control id: what it offers on opening, what it remembers,
// its refusals, and its writes (compared with SQLite running the same UPDATE on the same rows),
// each taken back by one undo.
#include "common/QtPrinters.h"
#include "panels/update/UpdateFieldDlg.h"

#include "common/UiDriver.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/QueryLayerSupport.h"
#include "layers/sql/SQLEngine.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The values of one object, in the order of columns I, D, S and K. Its UID is not stored here: it
// is the position in kRows plus one.
struct SRow {
    int i;
    double d;
    QString s;
    int k;
};

const std::vector<SRow> kRows = {
    {1, 0.5, u"a"_s, 10}, {2, 1.5, u"b"_s, 20}, {3, 2.5, u"c"_s, 30},
    {4, 3.5, u"d"_s, 20}, {5, 4.5, u"e"_s, 99}, {6, 5.5, u"f"_s, 10},
};

// Fixture that keeps the same rows twice, in a layer and in a SQLite table. A test lets the dialog
// change the layer, runs the matching UPDATE in SQLite, and compares Ours with Oracle. Message
// boxes and the layer chooser are answered by hooks, so nothing waits for a user.
class FieldUpdateTest : public query_test::QuerySqliteTest {
protected:
    std::unique_ptr<CResourceModule> m_lookpack;
    QStringList m_messages;
    std::unique_ptr<QWidget> m_main;
    QString m_pick;  // the layer the chooser answers with

    void SetUp() override
    {
        QuerySqliteTest::SetUp();
        if (HasFatalFailure()) return;
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        CDataConverter::InitStaticMembers();
        m_gis->CreateSettings();
        // Each message is recorded and answered with OK at once, since a real box would block the
        // test.
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            m_messages << text;
            return plat::IDOK;
        });
        m_main = std::make_unique<QWidget>();
        // The chooser answers with the layer named in m_pick, so a test sets that name before it
        // presses a layer button. A name the engine doesn't know counts as Cancel.
        m_gis->SetLayerChooser([this](QWidget*, const SChooseLayerParams&, CGeoLayersArray& chosen) {
            CGeoLayer* l = m_gis->GetLayerByName(m_pick);
            if (!l) return int(plat::IDCANCEL);
            chosen.append(l);
            return int(plat::IDOK);
        });
        // The remembered choices are static and outlive a dialog, so without this reset a test
        // could open with what an earlier one left.
        CUpdateFieldDlg::Remembered() = {};
    }
    void TearDown() override
    {
        // Both hooks hold a pointer to this fixture, so they are removed before it goes away, and
        // this one while the engine it is set on still exists.
        m_gis->SetLayerChooser({});
        plat::SetMessageBoxHook({});
        m_main.reset();
        QuerySqliteTest::TearDown();
        // The module itself is freed later, with the fixture's members, so the default is cleared
        // here to keep it from pointing at a freed module.
        CResourceModule::SetDefault(nullptr);
    }

    // Columns I (int), D (double, described), S (text), K (int key), R (read-only int); the
    // table t in SQLite holds the same rows under their UIDs.
    CVectorGeoLayer* Parcels(const QString& name = u"t"_s)
    {
        auto* layer = new CVectorGeoLayer(m_gis.get());
        layer->m_name = name;
        auto* storage = new CTestStorage;
        storage->m_path = u"/data/"_s + name;
        layer->m_layerStorage = storage;
        CAttrsDescription& d = layer->m_attrDescription;
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"I"_s));
        d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"D"_s, u"площадь"_s));
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"S"_s));
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"K"_s));
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"R"_s, QString(), ATTRFLAG_READONLY));
        // The layout is computed after the last field has been added and before the first object
        // is created, because the objects' values are then written by column number.
        d.CountDispsAndSize();
        m_gis->AddLayer(layer);
        EXPECT_EQ(layer->InitExpression(), nullptr);
        Exec(u"CREATE TABLE %1 (uid INTEGER, I INTEGER, D REAL, S TEXT, K INTEGER)"_s.arg(name));
        int64_t uid = 1;
        for (const SRow& r : kRows) {
            CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
            EXPECT_NE(o, nullptr);
            o->m_attributes->SetInt(0, r.i);
            o->m_attributes->SetDouble(1, r.d);
            o->m_attributes->SetString(2, r.s);
            o->m_attributes->SetInt(3, r.k);
            // The same values go to SQLite under the same uid, which is what lets the two sides be
            // compared row by row. R is left out there, as no comparison reads it.
            Exec(u"INSERT INTO %1 VALUES (%2, %3, %4, '%5', %6)"_s.arg(name).arg(uid).arg(r.i).arg(r.d).arg(r.s).arg(r.k));
            ++uid;
        }
        return layer;
    }
    // The join source: K and V of rows in order; a row without a key has no attributes.
    CVectorGeoLayer* Source(const std::vector<std::pair<std::optional<int>, QString>>& rows)
    {
        CVectorGeoLayer* layer = AddVector(u"src"_s);
        Exec(u"CREATE TABLE src (uid INTEGER, K INTEGER, V TEXT)"_s);
        int64_t uid = 1;
        for (const auto& [k, v] : rows) {
            // A row without a key becomes an object with no attributes on one side and a row of
            // NULLs on the other. The uid is counted on in both cases, so the numbers stay in
            // step.
            if (k) {
                AddObject(layer, uid, *k, v);
                Exec(u"INSERT INTO src VALUES (%1, %2, '%3')"_s.arg(uid).arg(*k).arg(v));
            } else {
                EXPECT_NE(layer->CreateNewObject(uid, nullptr, 1), nullptr);
                Exec(u"INSERT INTO src VALUES (%1, NULL, NULL)"_s.arg(uid));
            }
            ++uid;
        }
        return layer;
    }

    // Both sides turn numbers into text here, so an integer and a real of the same value compare
    // equal: 7 and 7.0 both give "7". Fifteen digits leave out the rounding noise in the last
    // places of a double.
    static QString Number(double v) { return QString::number(v, 'g', 15); }
    // Our rows I, D, S, K in UID order.
    Rows Ours(CVectorGeoLayer* layer)
    {
        Rows rows;
        std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
        for (it->First(); it->IsValid(); it->Next()) {
            QStringList row;
            // The first four columns are read; the fifth, R, has no counterpart in the SQLite
            // table.
            for (int c = 0; c < 4; ++c) {
                bool isNull = true;
                CValue v;
                EXPECT_EQ(layer->GetAttrValue(it.get(), c, isNull, &v), nullptr);
                if (isNull) row << u"null"_s;
                else if (c == 2) row << v.GetAsString(nullptr);
                else row << Number(v.GetAsDouble());
            }
            rows.push_back(row);
        }
        return rows;
    }
    Rows Oracle(const QString& table = u"t"_s)
    {
        Rows rows = Sqlite(u"SELECT I, D, S, K FROM %1 ORDER BY uid"_s.arg(table));
        // The numeric columns are formatted again in the same way as ours. The text column and the
        // word "null" are left as they are, since converting them would turn them into zero.
        for (QStringList& r : rows)
            for (int c : {0, 1, 3})
                if (r[c] != u"null") r[c] = Number(r[c].toDouble());
        return rows;
    }

    // Runs the dialog over (layer, column) with fn acting on its window; the dialog's result.
    intptr_t Run(int64_t layer, int column, const std::function<void(QWidget*)>& fn)
    {
        bool ran = false;
        uitest::OnModal([&](QWidget* w) {
            ran = true;
            fn(w);
            // A callback may leave the dialog open, as the refusal tests do on purpose. It is then
            // rejected here so that DoModal returns; after a successful OK it is no longer visible
            // and keeps its result.
            if (w->isVisible())
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        });
        CUpdateFieldDlg dialog(m_main.get(), layer, column);
        const intptr_t result = dialog.DoModal();
        EXPECT_TRUE(ran);
        return result;
    }
    // Passing -1 for both means that no layer and no column is proposed, so the dialog works out
    // its own starting point.
    intptr_t RunFromMenu(const std::function<void(QWidget*)>& fn) { return Run(-1, -1, fn); }

    static QComboBox* List(QWidget* w, int id) { return uitest::Ctl<QComboBox>(w, id); }
    static QStringList Texts(QComboBox* c)
    {
        QStringList t;
        for (int i = 0; i < c->count(); ++i) t << c->itemText(i);
        return t;
    }
    // Chooses the entry whose text starts with the name as a user would.
    static void Choose(QWidget* w, int id, const QString& name)
    {
        QComboBox* c = List(w, id);
        ASSERT_TRUE(c);
        // An entry may carry a description after its name, so "D" also finds "D {площадь}". The
        // space in the prefix keeps a longer name that merely starts with the same letters from
        // matching.
        for (int i = 0; i < c->count(); ++i)
            if (c->itemText(i) == name || c->itemText(i).startsWith(name + u' ')) {
                c->setCurrentIndex(i);
                // Qt emits activated for a user's choice but not for setCurrentIndex, so the
                // signal is sent by hand to make the dialog react.
                emit c->activated(i);
                return;
            }
        ADD_FAILURE() << "no entry " << name.toStdString();
    }
    static void Click(QWidget* w, int id) { uitest::Ctl<QAbstractButton>(w, id)->click(); }
    // The mode buttons have consecutive ids, so the mode is added to the first: 0 is the constant,
    // 1 the expression and 2 the join.
    static void Mode(QWidget* w, int mode) { Click(w, CUpdateFieldDlg::IDC_CONSTANT_MODE + mode); }
    static void Type(QWidget* w, int id, const QString& text) { uitest::Ctl<QLineEdit>(w, id)->setText(text); }
    int Steps() const { return m_gis->GetUndo()->GetStepsCount(); }
    void UndoOnce() { ASSERT_TRUE(m_gis->GetUndo()->DoUndo(m_gis.get(), true)); }
};

TEST_F(FieldUpdateTest, MenuOpeningPreselectsTheOnlyWritableLayerAndKeepsRealFields)
{
    CVectorGeoLayer* t = Parcels();
    const QString text = t->GetAttrColumnName(CVectorGeoLayer::kTextColumn);
    RunFromMenu([&](QWidget* w) {
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_LAYER_NAME)), u"t");
        QComboBox* fields = List(w, CUpdateFieldDlg::IDC_FIELD);
        ASSERT_TRUE(fields);
        const QStringList listed = Texts(fields);
        // At least six entries: four writable columns, the text column and the blank one. This
        // guards the slices and indexes used below.
        ASSERT_GE(listed.size(), 6);
        EXPECT_EQ(listed.mid(0, 4), (QStringList{u"I"_s, u"D {площадь}"_s, u"S"_s, u"K"_s}));
        EXPECT_FALSE(listed.contains(u"R"_s)) << "a read-only column is not offered";
        EXPECT_EQ(listed.mid(listed.size() - 2), (QStringList{text, QString()}));
        // The blank last entry is the selected one and carries -1, which stands for no field
        // chosen yet.
        EXPECT_EQ(fields->currentIndex(), listed.size() - 1);
        EXPECT_EQ(fields->currentData().toInt(), -1);
        EXPECT_EQ(fields->itemData(listed.size() - 2).toInt(), CVectorGeoLayer::kTextColumn);
        // Only the constant edit works in mode 0; the expression edit only in mode 1.
        EXPECT_TRUE(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_CONSTANT)->isEnabled());
        EXPECT_FALSE(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_EXPRESSION)->isEnabled());
        EXPECT_FALSE(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_TARGET_KEY)->isEnabled());

        // The first real choice removes the blank entry, so the list is one shorter from here on
        // and has no way back to "nothing chosen".
        Choose(w, CUpdateFieldDlg::IDC_FIELD, u"S"_s);
        EXPECT_EQ(Texts(fields), listed.mid(0, listed.size() - 1));
        // Mode 1 comes last so that the expression edit is enabled for the check after the loop.
        // The count is checked at each step because a mode change must not take another entry
        // away.
        for (int mode : {1, 2, 0, 1}) {
            Mode(w, mode);
            EXPECT_EQ(fields->count(), listed.size() - 1) << mode;
        }
        EXPECT_TRUE(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_EXPRESSION)->isEnabled());
        // Choosing again never removes a real field.
        Choose(w, CUpdateFieldDlg::IDC_FIELD, u"I"_s);
        EXPECT_EQ(fields->count(), listed.size() - 1);
    });

    // A second writable layer makes the choice ambiguous, so the menu opening proposes neither.
    // The first run was closed without OK and left nothing to bring back.
    Parcels(u"u"_s);
    RunFromMenu([&](QWidget* w) {
        EXPECT_TRUE(plat::GetWindowText(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_LAYER_NAME)).isEmpty());
        EXPECT_EQ(List(w, CUpdateFieldDlg::IDC_FIELD)->count(), 0);
        // The layer button takes the chooser's layer.
        m_pick = u"u"_s;
        Click(w, CUpdateFieldDlg::IDC_SET_LAYER);
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_LAYER_NAME)), u"u");
        EXPECT_GE(List(w, CUpdateFieldDlg::IDC_FIELD)->count(), 6);
    });
}

TEST_F(FieldUpdateTest, ASecondMenuOpeningBringsBackTheLastExpressionRun)
{
    CVectorGeoLayer* t = Parcels();
    // With two writable layers the rule of the only candidate can't apply, so the layer found at
    // the second opening must come from what was remembered.
    Parcels(u"other"_s);
    m_pick = u"t"_s;
    EXPECT_EQ(RunFromMenu([&](QWidget* w) {
                  Click(w, CUpdateFieldDlg::IDC_SET_LAYER);
                  Choose(w, CUpdateFieldDlg::IDC_FIELD, u"D"_s);
                  Mode(w, 1);
                  Type(w, CUpdateFieldDlg::IDC_EXPRESSION, u"I * 2"_s);
                  Click(w, plat::IDOK);
              }),
              plat::IDOK);
    RunFromMenu([&](QWidget* w) {
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_LAYER_NAME)), u"t");
        // Column 1 is D, the field used in the first run.
        EXPECT_EQ(List(w, CUpdateFieldDlg::IDC_FIELD)->currentData().toInt(), 1);
        EXPECT_EQ(uitest::Ctl<QLineEdit>(w, CUpdateFieldDlg::IDC_EXPRESSION)->text(), u"I * 2");

        // The target as source clears the source; another layer becomes it and names the labels.
        Mode(w, 2);
        auto label = [&](int id) { return plat::GetWindowText(uitest::Ctl<QWidget>(w, id)); };
        // The label's text is taken before a source is set, because the layer's name is later
        // added to the end of it.
        const QString opening = label(CUpdateFieldDlg::IDC_TARGET_LABEL);
        m_pick = u"other"_s;
        Click(w, CUpdateFieldDlg::IDC_SET_SOURCE);
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_SOURCE_NAME)), u"other");
        EXPECT_EQ(label(CUpdateFieldDlg::IDC_TARGET_LABEL), opening + u"t"_s);
        // The source label is compared with its own beginning, cut to the length of the target
        // label's opening text, plus the layer's name. The check therefore relies on both openings
        // having the same length.
        EXPECT_EQ(label(CUpdateFieldDlg::IDC_SOURCE_LABEL), label(CUpdateFieldDlg::IDC_SOURCE_LABEL).left(opening.size()) + u"other"_s);
        // Key columns are listed by bare name, without the description of D, and include R: a
        // read-only column can't be written but can still be read.
        EXPECT_EQ(Texts(List(w, CUpdateFieldDlg::IDC_SOURCE_KEY)), (QStringList{u"I"_s, u"D"_s, u"S"_s, u"K"_s, u"R"_s}));
        m_pick = u"t"_s;
        Click(w, CUpdateFieldDlg::IDC_SET_SOURCE);
        EXPECT_TRUE(plat::GetWindowText(uitest::Ctl<QWidget>(w, CUpdateFieldDlg::IDC_SOURCE_NAME)).isEmpty());
        // Without a source the join does nothing and the dialog stays.
        Click(w, plat::IDOK);
        EXPECT_TRUE(w->isVisible());
    });
    // D was written once, by the first run; the second was left without a source and must have
    // changed nothing.
    Exec(u"UPDATE t SET D = I * 2"_s);
    EXPECT_EQ(Ours(t), Oracle());
}

TEST_F(FieldUpdateTest, RefusalsKeepTheDialogOpenAndWriteNothing)
{
    CVectorGeoLayer* t = Parcels();
    Source({{10, u"x"_s}});
    // One refused attempt: fill brings the dialog into the faulty state just before OK is pressed,
    // and message is the exact text expected. The first case takes the layer out of the engine
    // while the dialog is open on it.
    struct Case {
        const char* what;
        std::function<void(QWidget*)> fill;
        QString message;
    };
    const std::vector<Case> cases = {
        {"no layer", [&](QWidget*) { m_gis->RemoveLayer(t); }, CGRString(40205)},
        {"no field", [](QWidget*) {}, CGRString(40206)},
        {"empty expression",
         [](QWidget* w) {
             Choose(w, CUpdateFieldDlg::IDC_FIELD, u"I"_s);
             Mode(w, 1);
         },
         CGRString(40208)},
        {"parse error",
         [](QWidget* w) {
             // The column doesn't exist, so the expression fails in the parser, and the parser's
             // own error text is quoted in the message.
             Choose(w, CUpdateFieldDlg::IDC_FIELD, u"I"_s);
             Mode(w, 1);
             Type(w, CUpdateFieldDlg::IDC_EXPRESSION, u"NOSUCH + 1"_s);
         },
         u"CUpdateFieldDlg::OnOK, parse error \"cant find column\""_s},
        {"join without keys",
         [&](QWidget* w) {
             Choose(w, CUpdateFieldDlg::IDC_FIELD, u"S"_s);
             Mode(w, 2);
             m_pick = u"src"_s;
             Click(w, CUpdateFieldDlg::IDC_SET_SOURCE);
             // Setting the source fills the key lists, so the choice is cleared afterwards to
             // reach the state without a key.
             List(w, CUpdateFieldDlg::IDC_TARGET_KEY)->setCurrentIndex(-1);
         },
         u"не выбрано поле для соединения"_s},
        {"join without a source value",
         [&](QWidget* w) {
             Choose(w, CUpdateFieldDlg::IDC_FIELD, u"S"_s);
             Mode(w, 2);
             m_pick = u"src"_s;
             Click(w, CUpdateFieldDlg::IDC_SET_SOURCE);
             List(w, CUpdateFieldDlg::IDC_SOURCE_VALUE)->setCurrentIndex(-1);
         },
         u"Не выбрано поле в источнике"_s},
    };
    for (const Case& c : cases) {
        m_messages.clear();
        Run(t->m_uid, -1, [&](QWidget* w) {
            c.fill(w);
            Click(w, plat::IDOK);
            EXPECT_TRUE(w->isVisible()) << c.what;
        });
        // The first case removed the layer, and the cases after it need it back. The object
        // survives the removal, so the same pointer, and its UID, can be used again.
        if (!m_gis->GetLayerByUID(t->m_uid)) m_gis->AddLayer(t);
        EXPECT_EQ(m_messages, QStringList{c.message}) << c.what;
        // A refusal must not leave an empty undo step behind.
        EXPECT_EQ(Steps(), 0) << c.what;
    }
    // A read-only column is not listed: the caller's proposal of it falls back to the first one.
    Run(t->m_uid, 4, [](QWidget* w) {
        EXPECT_EQ(List(w, CUpdateFieldDlg::IDC_FIELD)->currentData().toInt(), 0);
        Click(w, 2);
    });
    // The routine itself refuses it.
    const SUpdateFieldOutcome out = UpdateLayerField({.target = t, .column = 4, .text = u"1"_s});
    // The call goes past the dialog, which would not offer this column. The refusal comes before
    // any row is visited, so walked stays false.
    EXPECT_FALSE(out.walked);
    EXPECT_EQ(out.message, CGRString(40250));
    // So does the join.
    CVectorGeoLayer* src = m_gis->GetLayerByName(u"src"_s) ? dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayerByName(u"src"_s)) : nullptr;
    // Mode 2 takes a different path with keys and a source value, so the read-only check is tried
    // there too. The sums below then confirm that the refused calls changed neither the undo steps
    // nor the rows.
    EXPECT_EQ(UpdateLayerField({.target = t, .column = 4, .mode = 2, .source = src, .targetKey = 3, .sourceKey = 0, .sourceValue = 0}).message,
              CGRString(40250));
    EXPECT_EQ(Steps(), 0);
    EXPECT_EQ(Ours(t), Oracle());
}

TEST_F(FieldUpdateTest, WritesMatchSqliteAndOneUndoTakesEachBack)
{
    CVectorGeoLayer* t = Parcels();
    // Key 20 occurs twice and the lower uid wins, so "second" must not appear. The row without a
    // key and the one with 77 match no target.
    Source({{20, u"first"_s}, {std::nullopt, QString()}, {20, u"second"_s}, {10, u"ten"_s}, {77, u"none"_s}});
    // One write as the user enters it in the dialog, with the SQL statement that must give the
    // same rows. Here selected lists the UIDs to select before opening, and
    // tickWithNothingSelected ticks the box by hand without a selection.
    struct Case {
        const char* what;
        QString field;
        int mode;
        QString text;
        std::vector<int64_t> selected;  // ticks 11427 when not empty
        bool tickWithNothingSelected;
        QString sql;
    };
    // In the join, rows 1 and 6 (key 10) get "ten", rows 2 and 4 (key 20) get "first", and rows 3
    // and 5 find no partner and keep their text, which COALESCE mirrors in SQL. With rows 2 and 5
    // selected, K + 1 writes 21 and 100.
    const std::vector<Case> cases = {
        {"constant into int", u"I"_s, 0, u"7"_s, {}, false, u"UPDATE t SET I = 7"_s},
        {"constant into double", u"D"_s, 0, u"12.5"_s, {}, false, u"UPDATE t SET D = 12.5"_s},
        {"constant into text", u"S"_s, 0, u"участок"_s, {}, false, u"UPDATE t SET S = 'участок'"_s},
        {"expression over two columns", u"D"_s, 1, u"I * 2 + D"_s, {}, false, u"UPDATE t SET D = I * 2 + D"_s},
        {"selected only", u"I"_s, 1, u"K + 1"_s, {2, 5}, false, u"UPDATE t SET I = K + 1 WHERE uid IN (2, 5)"_s},
        {"selected only, nothing selected", u"I"_s, 0, u"0"_s, {}, true, u"UPDATE t SET I = 0 WHERE 0"_s},
        {"join", u"S"_s, 2, QString(), {}, false,
         u"UPDATE t SET S = COALESCE((SELECT V FROM src WHERE src.K = t.K ORDER BY uid LIMIT 1), S)"_s},
        {"join on the selected", u"S"_s, 2, QString(), {1, 2}, false,
         u"UPDATE t SET S = COALESCE((SELECT V FROM src WHERE src.K = t.K ORDER BY uid LIMIT 1), S) WHERE uid IN (1, 2)"_s},
    };
    for (const Case& c : cases) {
        const Rows before = Ours(t);
        // The selection of the case before would otherwise carry over and tick the box in this
        // one.
        t->ClearSelection(nullptr);
        for (int64_t uid : c.selected) t->SelectObject(t->GetObjectById(uid), true, nullptr);
        // The list of selected objects is brought up to date before the dialog opens, since the
        // dialog starts with the box ticked when there is a selection.
        t->UpdateSelectedObjectsList(true);
        m_messages.clear();
        const intptr_t result = Run(t->m_uid, -1, [&](QWidget* w) {
            EXPECT_EQ(uitest::Ctl<QCheckBox>(w, CUpdateFieldDlg::IDC_SELECTED_ONLY)->isChecked(), !c.selected.empty()) << c.what;
            if (c.tickWithNothingSelected) Click(w, CUpdateFieldDlg::IDC_SELECTED_ONLY);
            Choose(w, CUpdateFieldDlg::IDC_FIELD, c.field);
            Mode(w, c.mode);
            if (c.mode == 0) Type(w, CUpdateFieldDlg::IDC_CONSTANT, c.text);
            if (c.mode == 1) Type(w, CUpdateFieldDlg::IDC_EXPRESSION, c.text);
            if (c.mode == 2) {
                m_pick = u"src"_s;
                Click(w, CUpdateFieldDlg::IDC_SET_SOURCE);
                Choose(w, CUpdateFieldDlg::IDC_TARGET_KEY, u"K"_s);
                // The source layer calls its columns N and NAME, while the SQLite table has them
                // as K and V.
                Choose(w, CUpdateFieldDlg::IDC_SOURCE_KEY, u"N"_s);
                Choose(w, CUpdateFieldDlg::IDC_SOURCE_VALUE, u"NAME"_s);
            }
            Click(w, plat::IDOK);
        });
        EXPECT_EQ(result, plat::IDOK) << c.what;
        EXPECT_TRUE(m_messages.isEmpty()) << c.what;
        // The UPDATE in SQLite is made inside a savepoint and rolled back, just as the layer's
        // write is undone, so each case starts from the original rows on both sides. ROLLBACK TO
        // leaves the savepoint open, and RELEASE then ends it.
        Exec(u"SAVEPOINT s"_s);
        Exec(c.sql);
        EXPECT_EQ(Ours(t), Oracle()) << c.what;
        Exec(u"ROLLBACK TO s"_s);
        Exec(u"RELEASE s"_s);
        // The case with nothing selected writes no row, so there is nothing to undo. For the
        // others exactly one step must exist, as the step of the case before has already been
        // taken back.
        if (Ours(t) != before) {
            ASSERT_EQ(Steps(), 1) << c.what;
            UndoOnce();
        }
        EXPECT_EQ(Ours(t), before) << c.what;
        EXPECT_EQ(Ours(t), Oracle()) << c.what;
    }
}

TEST_F(FieldUpdateTest, AQueryLayerAsTargetWritesItsBaseRows)
{
    CVectorGeoLayer* t = Parcels();
    ASSERT_EQ(CSQLEngine().Execute(u"SELECT * FROM t WHERE I > 2 INTO q"_s), nullptr);
    auto* q = dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayerByName(u"q"_s));
    ASSERT_TRUE(q);
    // The update refuses a read-only target, so the flag is cleared first.
    q->m_readOnly = false;
    // The column is looked up by name because its number in the query layer need not be the one it
    // has in t.
    const int column = q->GetAttrColumnNumberByName(u"S"_s);
    ASSERT_GE(column, 0);
    const SUpdateFieldOutcome out = UpdateLayerField({.target = q, .column = column, .mode = 1, .text = u"S + \"!\""_s});
    EXPECT_TRUE(out.message.isEmpty()) << out.message.toStdString();
    // Four rows were written, the four in the query. The comparison that follows reads t, which
    // shows that the values reached the base rows.
    EXPECT_EQ(out.written, 4);
    Exec(u"UPDATE t SET S = S || '!' WHERE I > 2"_s);
    EXPECT_EQ(Ours(t), Oracle());
    UndoOnce();
    Exec(u"UPDATE t SET S = substr(S, 1, length(S) - 1) WHERE I > 2"_s);
    EXPECT_EQ(Ours(t), Oracle());
}

TEST_F(FieldUpdateTest, AnEvaluationErrorKeepsTheRowsBeforeItAsOneStep)
{
    CVectorGeoLayer* t = Parcels();
    const Rows before = Ours(t);
    m_messages.clear();
    // On the fifth row (I = 5) the sub-string is empty and the search for it fails.
    const intptr_t result = Run(t->m_uid, 0, [](QWidget* w) {
        Mode(w, 1);
        // The substring starts at I - 1, so rows 1 to 4 get a non-empty rest of "abcd". For I = 5
        // the start is 4, past the end. The factor 0 cancels the search result, which leaves I *
        // 10 for the rows that evaluate.
        Type(w, CUpdateFieldDlg::IDC_EXPRESSION, u"I * 10 + StrRFind(\"x\", StrSubStr(\"abcd\", I - 1)) * 0"_s);
        Click(w, plat::IDOK);
    });
    // The dialog closes with OK in spite of the error, unlike the refusals above, because rows
    // have already been written by then.
    EXPECT_EQ(result, plat::IDOK);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].startsWith(u"CUpdateFieldDlg::OnOK, evaluate error \""_s)) << m_messages[0].toStdString();
    // Rows 1 to 4 become 10, 20, 30 and 40. The failing row 5 and row 6 after it keep their
    // values.
    Exec(u"UPDATE t SET I = I * 10 WHERE uid < 5"_s);
    EXPECT_EQ(Ours(t), Oracle());
    ASSERT_EQ(Steps(), 1);
    UndoOnce();
    EXPECT_EQ(Ours(t), before);
}

}  // namespace

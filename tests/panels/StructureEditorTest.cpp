// The layer structure editor by control id: a new layer's start, name checks, unique names,
// types and sizes, delete and move rules, fields of another layer, the warning on OK, the
// in-place editors' keys; then the engine's new layer and structure change through it, with
// the files read back by the store.
#include "panels/structure/ModifyLayerStructureDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/ui/pages/SettingsDialogPageMap.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "model/proj/ProjectionCatalog.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/projection/ChooseProjectionDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using D = CModifyLayerStructureDialog;
using List = D::CModifyLayerStructure_ListCtrl;

// Tests drive the dialog without showing questions: Open replaces its message box and size prompt
// with lambdas that record into shown and answer from the members below. Checks then compare the
// list control with the CModifyAttrStructure that it edits.
class StructureEditorTest : public uitest::EngineUiFixture {
protected:
    QWidget m_main;
    // Message ids, in order (a vector: Qt 6.4 compares two empty lists through a null pointer).
    std::vector<UINT> shown;
    QList<int> answers;     // answers to Yes/No questions (IDYES when none left)
    // What the replaced size prompt types in, and in sizeResult below how it is closed. Both are
    // read when the prompt is called, so a test can change them while the dialog is open.
    QString sizeAnswer = u"10"_s;
    int sizeResult = plat::IDOK;
    QList<CGeoLayer*> opened;

    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        gis->SetMainWindow(&m_main);
        // Stored creates and opens layers through this store, so it must exist before a test body
        // runs.
        gis->CreateVectorStore();
    }
    void TearDown() override
    {
        // An editor set by a test may capture the fixture, so it is dropped before the base
        // teardown runs.
        gis->SetStructureEditor({});
        uitest::EngineUiFixture::TearDown();
    }
    // Opens the dialog modelessly, so the test can act on it line by line. The structure is not
    // copied by this helper and must outlive the dialog; the lambdas also hold this fixture.
    std::unique_ptr<D> Open(CModifyAttrStructure* s)
    {
        auto d = std::make_unique<D>(&m_main);
        d->SetStructure(s);
        d->m_dropDown = false;
        d->m_message = [this](UINT id, UINT type) {
            shown.push_back(id);
            // The low four bits of the type select the set of buttons; the mask removes icon and
            // default-button flags before the comparison.
            if ((type & 0xF) == plat::MB_YESNO) return answers.isEmpty() ? plat::IDYES : answers.takeFirst();
            return plat::IDOK;
        };
        d->m_askSize = [this](const QString&, QString& answer) {
            // The answer is written even when sizeResult is a cancel, so the dialog has to go by
            // the result and not by the text.
            answer = sizeAnswer;
            return sizeResult;
        };
        // The replacements are in place before the window is created. EXPECT is used because
        // ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(d->Create(D::IDD, &m_main));
        return d;
    }
    // A stored layer at base with the columns and rows (one value text per column).
    CVectorGeoLayer* Stored(const QString& name, const std::vector<CAttrField>& columns,
                            const std::vector<QStringList>& rows = {})
    {
        const QString base = xdg.path() + u'/' + name;
        CAttrsDescription d;
        for (const CAttrField& f : columns) d.AddField(f);
        // Offsets and record size depend on the whole column list, so they are computed after the
        // last AddField.
        d.CountDispsAndSize();
        CVectorLayerStorageFile storage(base);
        EXPECT_EQ(gis->GetVectorLoaderObject()->CreateNewLayer(&storage, 3, nullptr, &d), nullptr);
        CVectorGeoLayer* layer = nullptr;
        // The layer is opened from the files just made, so its columns come from the store and not
        // from the local description.
        EXPECT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(base), &layer), nullptr);
        // Callers assert the pointer, so a failed open ends the test there.
        if (!layer) return nullptr;
        // Ids follow the order of the rows from 1, so row index 0 has id 1 and the 300th row has
        // id 300.
        int64_t uid = 1;
        for (const QStringList& row : rows) {
            EXPECT_TRUE(layer->CreateNewObject(uid, nullptr, 2));
            // The object just created is looked up by its id, and the id then moves on for the
            // next row.
            CVectorObjIndex* e = layer->GetObjectById(uid++);
            for (int c = 0; c < row.size(); ++c) EXPECT_TRUE(layer->AttrSetAsString(e, c, row[c], nullptr, nullptr));
        }
        if (!rows.empty()) {
            CGeoLayersArray save;
            save.Add(layer);
            EXPECT_TRUE(gis->SaveVectorLayers(&save));
        }
        return layer;
    }
    static List* L(D& d) { return d.GetList(); }
    // Reads the structure and not the list control, so the order checked is the one that will be
    // applied.
    static QStringList Names(const CModifyAttrStructure& s)
    {
        QStringList n;
        for (const auto& f : s.m_fields) n << f.m_field.m_name;
        return n;
    }
    // The old selection is dropped first, so an empty list means that no row is selected. Whole
    // rows are selected because Selected below counts a row only when it is selected across its
    // columns.
    static void Select(D& d, std::initializer_list<int> rows)
    {
        List* list = L(d);
        list->clearSelection();
        for (int r : rows)
            list->selectionModel()->select(list->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static QList<int> Selected(D& d)
    {
        QList<int> rows;
        for (int r = 0; r < L(d)->rowCount(); ++r)
            if (L(d)->selectionModel()->isRowSelected(r, QModelIndex())) rows << r;
        return rows;
    }
    // click() does nothing on a disabled button, so a rule that wrongly disables one shows up as a
    // missing effect.
    static void Click(D& d, int id) { qobject_cast<QAbstractButton*>(d.GetDlgItem(id))->click(); }
    // Types through the drop-down: the editor opened on the row's type cell, the position chosen.
    static void ChooseType(D& d, int row, int position)
    {
        ASSERT_TRUE(L(d)->BeginEdit(row, D::COL_TYPE));
        auto* combo = qobject_cast<QComboBox*>(L(d)->GetEditor());
        ASSERT_TRUE(combo);
        EXPECT_EQ(combo->objectName(), u"4"_s);
        EXPECT_EQ(combo->count(), 9);
        // Setting the index in code does not emit activated, which Qt reserves for a choice by the
        // user, so the signal is sent by hand. Any size question is answered during that emit.
        combo->setCurrentIndex(position);
        emit combo->activated(position);
    }
    // A name typed into the row's name editor and committed with Enter: whether it closed.
    static bool TypeName(D& d, int row, const QString& text)
    {
        // False means either that no editor opened or that Enter left it open because the name was
        // refused.
        if (!L(d)->BeginEdit(row, D::COL_NAME)) return false;
        auto* edit = qobject_cast<QLineEdit*>(L(d)->GetEditor());
        if (!edit) return false;
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
        return L(d)->GetEditMode() == List::EDIT_NONE;
    }
};

// A structure without a layer starts with geometry switched on and fixed, and with the projection
// button usable. The buttons that need a selected row are disabled.
TEST_F(StructureEditorTest, NewLayerStartsEmptyWithGeometryAndTheSystemButton)
{
    CModifyAttrStructure s;
    auto d = Open(&s);
    EXPECT_EQ(L(*d)->rowCount(), 0);
    EXPECT_TRUE(s.m_hasGeometry);
    auto* geometry = qobject_cast<QCheckBox*>(d->GetDlgItem(D::IDC_GEOMETRY));
    EXPECT_TRUE(geometry->isChecked());
    EXPECT_FALSE(geometry->isEnabled());
    EXPECT_TRUE(d->GetDlgItem(D::IDC_PROJECTION)->isEnabled());
    for (int id : {int(D::IDC_DELETE), int(D::IDC_UP), int(D::IDC_DOWN)}) EXPECT_FALSE(d->GetDlgItem(id)->isEnabled());
    // Columns shown in the order 1, 2, 3, 4, 0, 5.
    QHeaderView* h = L(*d)->horizontalHeader();
    const int order[] = {1, 2, 3, 4, 0, 5};
    for (int visual = 0; visual < 6; ++visual) EXPECT_EQ(h->logicalIndex(visual), order[visual]);
    // The column titles are one resource string separated by "|", and piece 6 is the title of the
    // name column.
    EXPECT_EQ(L(*d)->horizontalHeaderItem(D::COL_NAME)->text(), CGRString(10145).split(u'|')[6]);
    // OK with no fields is allowed.
    d->OnOK();
    EXPECT_TRUE(d->IsAccepted());
    EXPECT_TRUE(shown.empty());
}

TEST_F(StructureEditorTest, NamesAreCheckedWhenCommitted)
{
    CModifyAttrStructure s;
    auto d = Open(&s);
    // Shown explicitly because the test later checks that Enter left the window visible, and
    // because it clicks on cells.
    d->GetDialog()->show();
    // Two fields are needed: row 1 is the one being renamed, and row 0 supplies the name it can
    // clash with.
    Click(*d, D::IDC_ADD);
    Click(*d, D::IDC_ADD);
    ASSERT_EQ(Names(s), (QStringList{u"Field"_s, u"Field_1"_s}));
    struct SCase {
        QString name;
        int message;  // 0: none
        bool closes;
    };
    // The cases run in order on the same row. An empty name is refused without a message, "FIELD"
    // clashes with "Field" whatever the case, and "field_1" is free because the case before it
    // renamed the row.
    const SCase cases[] = {
        {QString(), 0, false},          {u"a b"_s, 10147, false},   {u"a.b"_s, 10147, false},
        {u"a-b"_s, 10147, false},       {u"a\tb"_s, 10147, false},  {u"1abc"_s, 10149, false},
        {u"FIELD"_s, 10150, false},     {u"Площадь_2"_s, 0, true},  {u"field_1"_s, 0, true},
    };
    for (const SCase& c : cases) {
        shown.clear();
        EXPECT_EQ(TypeName(*d, 1, c.name), c.closes) << c.name.toStdString();
        EXPECT_EQ(shown, c.message ? std::vector<UINT>{UINT(c.message)} : std::vector<UINT>{}) << c.name.toStdString();
        // A refused name leaves its editor open; it is closed here so that the next case starts
        // with a new one.
        L(*d)->CancelEdit();
    }
    EXPECT_EQ(Names(s), (QStringList{u"Field"_s, u"field_1"_s}));
    EXPECT_EQ(L(*d)->item(1, D::COL_NAME)->text(), u"field_1"_s);
    // Enter commits and never closes the dialog; a description takes any text.
    ASSERT_TRUE(L(*d)->BeginEdit(0, D::COL_DESCRIPTION));
    auto* edit = qobject_cast<QLineEdit*>(L(*d)->GetEditor());
    EXPECT_EQ(edit->objectName(), u"5"_s);
    edit->setText(u"Площадь, м²"_s);
    QTest::keyClick(edit, Qt::Key_Return);
    // The second Enter goes to the list with no editor open, and it must not act as the dialog's
    // OK button.
    QTest::keyClick(L(*d), Qt::Key_Return);
    EXPECT_EQ(s.m_fields[0].m_field.m_description, u"Площадь, м²"_s);
    EXPECT_FALSE(d->IsAccepted());
    EXPECT_TRUE(d->GetDialog()->isVisible());
    // Escape cancels an open edit.
    ASSERT_TRUE(L(*d)->BeginEdit(0, D::COL_NAME));
    qobject_cast<QLineEdit*>(L(*d)->GetEditor())->setText(u"Другое"_s);
    QTest::keyClick(L(*d)->GetEditor(), Qt::Key_Escape);
    EXPECT_EQ(L(*d)->GetEditMode(), List::EDIT_NONE);
    EXPECT_EQ(s.m_fields[0].m_field.m_name, u"Field"_s);
    // A press on another cell commits the open edit instead of starting one.
    ASSERT_TRUE(L(*d)->BeginEdit(0, D::COL_NAME));
    qobject_cast<QLineEdit*>(L(*d)->GetEditor())->setText(u"Код"_s);
    // The click lands on the description of row 1, so closing the editor and keeping the new name
    // of row 0 shows that the press was spent on the commit.
    QTest::mouseClick(L(*d)->viewport(), Qt::LeftButton, {}, L(*d)->visualItemRect(L(*d)->item(1, D::COL_DESCRIPTION)).center());
    EXPECT_EQ(L(*d)->GetEditMode(), List::EDIT_NONE);
    EXPECT_EQ(s.m_fields[0].m_field.m_name, u"Код"_s);
    // With nothing open a press on a name cell opens its editor.
    QTest::mouseClick(L(*d)->viewport(), Qt::LeftButton, {}, L(*d)->visualItemRect(L(*d)->item(1, D::COL_NAME)).center());
    // The mode tells which column is being edited and the row which field, so both are checked.
    EXPECT_EQ(L(*d)->GetEditMode(), List::EDIT_NAME);
    EXPECT_EQ(L(*d)->GetEditRow(), 1);
}

TEST_F(StructureEditorTest, UniqueColumnNames)
{
    CModifyAttrStructure s;
    auto d = Open(&s);
    for (int i = 0; i < 3; ++i) Click(*d, D::IDC_ADD);
    EXPECT_EQ(Names(s), (QStringList{u"Field"_s, u"Field_1"_s, u"Field_2"_s}));
    // Written straight into the structure without refreshing the list, so the lookup below has to
    // read the names from the structure.
    s.m_fields[1].m_field.m_name = u"Col007"_s;
    s.m_fields[2].m_field.m_name = u"A999999"_s;
    // A trailing number is counted up and loses its zeros: Col007 becomes Col8. The clash ignores
    // case but the result keeps the case given. A999999 gets a suffix instead of a seventh digit,
    // and a name that clashes with nothing comes back as it is, even with seven digits.
    const std::pair<QString, QString> rows[] = {
        {u"Col007"_s, u"Col8"_s}, {u"col007"_s, u"col8"_s}, {u"A999999"_s, u"A999999_1"_s},
        {u"field"_s, u"field_1"_s}, {u"Новое"_s, u"Новое"_s}, {u"X1234567"_s, u"X1234567"_s},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(d->GetUniqueColumnName(in), out) << in.toStdString();
    // With a row selected a new field goes before it.
    Select(*d, {1});
    Click(*d, D::IDC_ADD);
    EXPECT_EQ(Names(s), (QStringList{u"Field"_s, u"Field_1"_s, u"Col007"_s, u"A999999"_s}));
    // Positions are counted from 0, and "-" stands in the old column for a field that has no
    // counterpart in a stored layer.
    EXPECT_EQ(L(*d)->item(1, D::COL_POSITION)->text(), u"1"_s);
    EXPECT_EQ(L(*d)->item(1, D::COL_OLD)->text(), u"-"_s);
}

TEST_F(StructureEditorTest, TypesAndSizes)
{
    CModifyAttrStructure s;
    auto d = Open(&s);
    Click(*d, D::IDC_ADD);
    Click(*d, D::IDC_ADD);
    // Fixed text: the answer in characters, stored as bytes.
    sizeAnswer = u"20"_s;
    // Position 5 is type 6. Each character takes two bytes, so 20 characters are stored as a
    // length of 40 while the cell still shows (20).
    ChooseType(*d, 0, 5);
    EXPECT_EQ(s.m_fields[0].m_field.m_type, 6u);
    EXPECT_EQ(s.m_fields[0].m_field.m_length, 40u);
    EXPECT_TRUE(L(*d)->item(0, D::COL_TYPE)->text().endsWith(u"(20)"_s));
    EXPECT_EQ(Selected(*d), QList<int>{0});
    // Refused sizes keep the old type.
    for (const QString& answer : QStringList{u"0"_s, u"abc"_s, u"-3"_s}) {
        shown.clear();
        sizeAnswer = answer;
        ChooseType(*d, 0, 7);
        EXPECT_EQ(shown, std::vector<UINT>{10165}) << answer.toStdString();
        EXPECT_EQ(s.m_fields[0].m_field.m_type, 6u);
        EXPECT_EQ(L(*d)->GetEditMode(), List::EDIT_NONE);
    }
    // Cancel of the question cancels the edit without a message.
    shown.clear();
    // A cancel is told apart from a bad size: the type is kept in both cases, but here no message
    // appears.
    sizeResult = plat::IDCANCEL;
    ChooseType(*d, 0, 7);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(s.m_fields[0].m_field.m_type, 6u);
    sizeResult = plat::IDOK;
    // Fixed binary in bytes, leading digits read; the required text; and back to a plain type.
    sizeAnswer = u"16 bytes"_s;
    ChooseType(*d, 1, 7);
    EXPECT_EQ(s.m_fields[1].m_field.m_type, 8u);
    EXPECT_EQ(s.m_fields[1].m_field.m_length, 16u);
    EXPECT_TRUE(L(*d)->item(1, D::COL_TYPE)->text().endsWith(u"(16)"_s));
    // This entry has no type number of its own: it is type 5 with flag 1. The cell text comes from
    // a separate resource string.
    ChooseType(*d, 1, D::kRequiredTextPosition);
    EXPECT_EQ(s.m_fields[1].m_field.m_type, 5u);
    EXPECT_EQ(s.m_fields[1].m_field.m_flags, 1u);
    EXPECT_EQ(L(*d)->item(1, D::COL_TYPE)->text(), CGRString(40251));
    // Opening the editor again must map type 5 with flag 1 back to the same entry and not to plain
    // text.
    ASSERT_TRUE(L(*d)->BeginEdit(1, D::COL_TYPE));
    EXPECT_EQ(qobject_cast<QComboBox*>(L(*d)->GetEditor())->currentIndex(), D::kRequiredTextPosition);
    L(*d)->CancelEdit();
    // Changing to a plain type must also clear the flag and the length left by the earlier
    // choices.
    ChooseType(*d, 1, 2);
    EXPECT_EQ(s.m_fields[1].m_field.m_type, 3u);
    EXPECT_EQ(s.m_fields[1].m_field.m_flags, 0u);
    EXPECT_EQ(s.m_fields[1].m_field.m_length, 0u);
    // The proposed size is the current one in the same unit.
    QString proposed;
    // Leaves the answer as it was given, so the proposal itself becomes the size.
    d->m_askSize = [&proposed](const QString&, QString& answer) {
        proposed = answer;
        return plat::IDOK;
    };
    // Row 0 has 40 bytes, so 20 characters are proposed. Row 1 has no length at this point and
    // gets the default of 10.
    ChooseType(*d, 0, 5);
    EXPECT_EQ(proposed, u"20"_s);
    ChooseType(*d, 1, 5);
    EXPECT_EQ(proposed, u"10"_s);
}

// With the replacement removed the dialog asks through its real input box. It starts at 10, and
// typing 12 stores 24 bytes.
TEST_F(StructureEditorTest, TheSizeIsAskedInTheInputBox)
{
    CModifyAttrStructure s;
    auto d = Open(&s);
    d->m_askSize = nullptr;
    Click(*d, D::IDC_ADD);
    // Registered before the type is chosen, because that call does not return until the box is
    // closed.
    uitest::OnModal([](QWidget* box) {
        auto* edit = uitest::Ctl<QLineEdit>(box, 11019);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->text(), u"10"_s);
        edit->setText(u"12"_s);
        uitest::Ctl<QAbstractButton>(box, plat::IDOK)->click();
    });
    ChooseType(*d, 0, 5);
    EXPECT_EQ(s.m_fields[0].m_field.m_length, 24u);
}

TEST_F(StructureEditorTest, DeleteAndMoveRules)
{
    CModifyAttrStructure s;
    auto d = Open(&s);
    for (int i = 0; i < 4; ++i) Click(*d, D::IDC_ADD);
    // Deleting every field is refused with message 10169, and both the fields and the selection
    // stay as they were.
    Select(*d, {0, 1, 2, 3});
    EXPECT_TRUE(d->GetDlgItem(D::IDC_DELETE)->isEnabled());
    Click(*d, D::IDC_DELETE);
    EXPECT_EQ(shown, std::vector<UINT>{10169});
    EXPECT_EQ(s.GetFieldsCount(), 4);
    EXPECT_EQ(Selected(*d), (QList<int>{0, 1, 2, 3}));
    // Moves: the first and third rows up leaves the first in place, the third moves to second.
    Select(*d, {0, 2});
    EXPECT_TRUE(d->GetDlgItem(D::IDC_UP)->isEnabled());
    EXPECT_TRUE(d->GetDlgItem(D::IDC_DOWN)->isEnabled());
    Click(*d, D::IDC_UP);
    EXPECT_EQ(Names(s), (QStringList{u"Field"_s, u"Field_2"_s, u"Field_1"_s, u"Field_3"_s}));
    EXPECT_EQ(Selected(*d), (QList<int>{0, 1}));
    EXPECT_FALSE(d->GetDlgItem(D::IDC_UP)->isEnabled());
    // A block moves down as a block, and stays at the bottom edge.
    for (int i = 0; i < 3; ++i)
        if (d->GetDlgItem(D::IDC_DOWN)->isEnabled()) Click(*d, D::IDC_DOWN);
    EXPECT_EQ(Names(s), (QStringList{u"Field_1"_s, u"Field_3"_s, u"Field"_s, u"Field_2"_s}));
    EXPECT_FALSE(d->GetDlgItem(D::IDC_DOWN)->isEnabled());
    // Calls the move directly, past the disabled button, to show that the method itself also stops
    // at the edge.
    d->MoveSelectedRows(false);
    EXPECT_EQ(Names(s), (QStringList{u"Field_1"_s, u"Field_3"_s, u"Field"_s, u"Field_2"_s}));
    // Deleting some removes them; positions follow.
    Select(*d, {1, 3});
    Click(*d, D::IDC_DELETE);
    EXPECT_EQ(Names(s), (QStringList{u"Field_1"_s, u"Field"_s}));
    EXPECT_EQ(L(*d)->rowCount(), 2);
    EXPECT_EQ(L(*d)->item(1, D::COL_POSITION)->text(), u"1"_s);
    EXPECT_FALSE(d->GetDlgItem(D::IDC_DELETE)->isEnabled());
}

TEST_F(StructureEditorTest, FieldsOfAnotherLayerGoBeforeTheFirstSelectedRow)
{
    // Each source column tests one thing: a name that clashes, a length in bytes, and a flag.
    CVectorGeoLayer* source = Stored(u"source"_s, {CAttrField(ATTRTYPE_INT, 0, u"Field"_s, u"код"_s),
                                                    CAttrField(ATTRTYPE_FIXSTRING, 30, u"Имя"_s),
                                                    CAttrField(ATTRTYPE_DOUBLE, 0, u"Площадь"_s, QString(), 2)});
    ASSERT_TRUE(source);
    CModifyAttrStructure s;
    auto d = Open(&s);
    for (int i = 0; i < 3; ++i) Click(*d, D::IDC_ADD);
    Select(*d, {1, 2});
    // The selected rows stay; the first of them, row 1, only marks where the fields go in.
    // "Field", "Field_1" and "Field_2" are taken, so the copied "Field" becomes "Field_3".
    d->AddFieldsOfLayer(source);
    EXPECT_EQ(Names(s), (QStringList{u"Field"_s, u"Field_3"_s, u"Имя"_s, u"Площадь"_s, u"Field_1"_s, u"Field_2"_s}));
    EXPECT_EQ(s.m_fields[1].m_field.m_description, u"код"_s);
    EXPECT_EQ(s.m_fields[2].m_field.m_type, 6u);
    // The length is copied as bytes, without the doubling that a typed size gets.
    EXPECT_EQ(s.m_fields[2].m_field.m_length, 30u);
    EXPECT_EQ(s.m_fields[3].m_field.m_flags, 2u);
    // A copied field is a new column here: -1 says that no column of the edited layer supplies its
    // values.
    EXPECT_EQ(s.m_fields[3].m_sourceColumn, -1);
    EXPECT_EQ(L(*d)->item(3, D::COL_READONLY)->checkState(), Qt::Checked);
    // Without a selection they are appended.
    Select(*d, {});
    d->AddFieldsOfLayer(source);
    // Six fields plus three more. The second copy clashes with the first, so its names get new
    // suffixes.
    EXPECT_EQ(s.GetFieldsCount(), 9);
    EXPECT_EQ(Names(s).mid(6), (QStringList{u"Field_4"_s, u"Имя_1"_s, u"Площадь_1"_s}));
}

// Each case edits a fresh structure of the same stored layer. OK is first answered with No and
// then with Yes, so one pass shows both that the warning holds the dialog back and that it can be
// accepted.
TEST_F(StructureEditorTest, WarningOnOkForAnExistingLayer)
{
    CVectorGeoLayer* layer = Stored(u"parcels"_s, {CAttrField(ATTRTYPE_INT, 0, u"N"_s),
                                                   CAttrField(ATTRTYPE_INT64, 0, u"Big"_s),
                                                   CAttrField(ATTRTYPE_FIXSTRING, 40, u"Name"_s)});
    ASSERT_TRUE(layer);
    // The numbers in pieces are the expected parts of the warning: 3 for a removed column, 4 for a
    // conversion that can lose data. An empty list means that no question is asked.
    struct SCase {
        const char* what;
        std::function<void(D&, CModifyAttrStructure&)> edit;
        QList<int> pieces;
    };
    // The stored text column has 40 bytes, that is 20 characters, so 10 shortens it and 30 does
    // not. A double cannot hold every 64-bit integer exactly, whereas any 32-bit integer can be
    // written as text.
    const SCase cases[] = {
        {"nothing changed", [](D&, CModifyAttrStructure&) {}, {}},
        {"int64 to double", [](D& d, CModifyAttrStructure&) { ChooseType(d, 1, 2); }, {4}},
        {"fixed text shortened", [this](D& d, CModifyAttrStructure&) {
             sizeAnswer = u"10"_s;
             ChooseType(d, 2, 5);
         }, {4}},
        {"fixed text longer", [this](D& d, CModifyAttrStructure&) {
             sizeAnswer = u"30"_s;
             ChooseType(d, 2, 5);
         }, {}},
        {"int32 to text", [](D& d, CModifyAttrStructure&) { ChooseType(d, 0, 4); }, {}},
        {"a column removed", [](D& d, CModifyAttrStructure&) {
             Select(d, {1});
             Click(d, D::IDC_DELETE);
         }, {3}},
        {"removed and lossy", [](D& d, CModifyAttrStructure&) {
             ChooseType(d, 1, 0);
             Select(d, {2});
             Click(d, D::IDC_DELETE);
         }, {3, 4}},
    };
    for (const SCase& c : cases) {
        CModifyAttrStructure s(layer);
        auto d = Open(&s);
        EXPECT_TRUE(d->GetDialog()->windowTitle().endsWith(u" \"parcels\""_s));
        // An existing layer keeps its projection here, while the button is enabled for a new
        // layer.
        EXPECT_FALSE(d->GetDlgItem(D::IDC_PROJECTION)->isEnabled());
        ASSERT_EQ(Names(s), (QStringList{u"N"_s, u"Big"_s, u"Name"_s})) << c.what;
        EXPECT_TRUE(L(*d)->item(2, D::COL_OLD)->text().startsWith(u"Name ("_s));
        shown.clear();
        c.edit(*d, s);
        // Drops anything shown during the edit, so that only messages from OK are compared.
        shown.clear();
        // Answers No once. Where no question comes up it stays unused and is overwritten in the
        // next pass.
        answers = {plat::IDNO};
        d->OnOK();
        EXPECT_EQ(d->GetLastWarning(), c.pieces) << c.what;
        EXPECT_EQ(d->IsAccepted(), c.pieces.isEmpty()) << c.what;
        EXPECT_EQ(shown, c.pieces.isEmpty() ? std::vector<UINT>{} : std::vector<UINT>{10158}) << c.what;
        // The refused OK left the dialog and its edits in place, so a second OK with Yes must go
        // through.
        if (!c.pieces.isEmpty()) {
            answers = {plat::IDYES};
            d->OnOK();
            EXPECT_TRUE(d->IsAccepted()) << c.what;
        }
    }
}

TEST_F(StructureEditorTest, ReadOnlyMarksAndReset)
{
    CVectorGeoLayer* layer = Stored(u"marks"_s, {CAttrField(ATTRTYPE_INT, 0, u"A"_s), CAttrField(ATTRTYPE_STRING, 0, u"B"_s)});
    ASSERT_TRUE(layer);
    CModifyAttrStructure s(layer);
    auto d = Open(&s);
    // Ticking the box must reach the structure at once, as flag 2.
    L(*d)->item(1, D::COL_READONLY)->setCheckState(Qt::Checked);
    EXPECT_EQ(s.m_fields[1].m_field.m_flags, 2u);
    // Nothing is selected, so the field is appended and B stays in row 1, where its mark must
    // survive the addition.
    Click(*d, D::IDC_ADD);
    EXPECT_EQ(L(*d)->item(1, D::COL_READONLY)->checkState(), Qt::Checked);
    EXPECT_EQ(s.GetFieldsCount(), 3);
    Select(*d, {0});
    // Reset goes back to the layer's own columns: the added field, the mark and the selection are
    // gone.
    Click(*d, D::IDC_RESET);
    EXPECT_EQ(Names(s), (QStringList{u"A"_s, u"B"_s}));
    EXPECT_EQ(s.m_fields[1].m_field.m_flags, 0u);
    EXPECT_TRUE(Selected(*d).isEmpty());
    EXPECT_FALSE(d->GetDlgItem(D::IDC_DELETE)->isEnabled());
    // The rows after a reset must still be tied to the structure, so a new tick has to arrive
    // there too.
    L(*d)->item(0, D::COL_READONLY)->setCheckState(Qt::Checked);
    d->OnOK();
    EXPECT_TRUE(d->IsAccepted());
    EXPECT_EQ(s.m_fields[0].m_field.m_flags, 2u);
    // An unchanged field keeps the index of its column in the layer, from which its values are
    // taken.
    EXPECT_EQ(s.m_fields[0].m_sourceColumn, 0);
}

// The engine's new layer: the editor run modally, two fields, "UTM Zone 37" from the chooser.
TEST_F(StructureEditorTest, CreateNewLayerMakesTheFilesWithTheChosenSystem)
{
    // The chooser below looks up "UTM Zone 37" by name, so the file of standard systems has to
    // exist first.
    ASSERT_TRUE(CProjectionCatalog::EnsureStandardProjectionsFile(CGisMain::GetApplicationDataPath()));
    gis->SetStructureEditor([](QWidget* parent, CModifyAttrStructure* structure) {
        D dialog(parent);
        dialog.m_dropDown = false;
        return dialog.ModifyLayerStructure(structure);
    });
    const QString base = xdg.path() + u"/new"_s;
    CVectorGeoLayer* created = nullptr;
    // Without an editor nothing is made.
    gis->SetStructureEditor({});
    // No error is returned when nothing is made, so whether a layer was created has to be read
    // from the pointer.
    EXPECT_EQ(gis->CreateNewLayer(base, &created), nullptr);
    // The installed editor; Cancel creates nothing.
    InstallStructureAndProjectionDialogs(gis.get());
    QString shownDialog;
    // Records which dialog the installed editor opened, then cancels it.
    uitest::OnModal([&shownDialog](QWidget* w) {
        shownDialog = w->objectName();
        uitest::Ctl<QAbstractButton>(w, plat::IDCANCEL)->click();
    });
    EXPECT_EQ(gis->CreateNewLayer(base, &created), nullptr);
    EXPECT_EQ(shownDialog, u"40094"_s);
    EXPECT_FALSE(created);
    // The map page's chooser the install set is not used here.
    CSettingsDialogPageMap::SetProjectionChooser({});
    gis->SetStructureEditor([](QWidget* parent, CModifyAttrStructure* structure) {
        D dialog(parent);
        dialog.m_dropDown = false;
        return dialog.ModifyLayerStructure(structure);
    });
    // A cancelled editor must leave no files behind, and the name has to be free for the creation
    // that follows.
    EXPECT_FALSE(QFileInfo::exists(base + u".geoind"_s));

    uitest::OnModal([](QWidget* w) {
        uitest::Ctl<QAbstractButton>(w, D::IDC_ADD)->click();
        uitest::Ctl<QAbstractButton>(w, D::IDC_ADD)->click();
        // The chooser opens from within the editor, so its handler is registered before the
        // projection button is clicked. That click returns when the chooser is closed, and OK then
        // closes the editor.
        uitest::OnModal([](QWidget* chooser) {
            auto* tree = uitest::Ctl<QTreeWidget>(chooser, CChooseProjectionDialog::IDC_TREE);
            // The search is recursive because the system may sit below a group in the tree.
            const auto found = tree->findItems(u"UTM Zone 37"_s, Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty());
            tree->setCurrentItem(found.first());
            uitest::Ctl<QAbstractButton>(chooser, plat::IDOK)->click();
        }, w);
        uitest::Ctl<QAbstractButton>(w, D::IDC_PROJECTION)->click();
        uitest::Ctl<QAbstractButton>(w, plat::IDOK)->click();
    });
    const int framesBefore = gis->GetFramesCount();
    ASSERT_EQ(gis->CreateNewLayer(base, &created), nullptr);
    ASSERT_TRUE(created);
    // Creating a layer must not open a frame for it.
    EXPECT_EQ(gis->GetFramesCount(), framesBefore);
    EXPECT_EQ(created->m_projection.GetRawName(), u"UTM Zone 37"_s);
    EXPECT_EQ(created->m_attrDescription.GetFieldsCount(), 2);
    EXPECT_NE(created->m_attrDescription.m_installation, 0u);
    // Closed before the files are opened again, so that the checks below read what was stored and
    // not the layer in memory.
    ASSERT_TRUE(gis->DoCloseLayer(created, false));
    // The store reads the files back with the chosen system.
    CVectorGeoLayer* again = nullptr;
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(base), &again), nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->m_projection.GetRawName(), u"UTM Zone 37"_s);
    EXPECT_EQ(again->m_projection.m_type, 4);
    // The meridian is kept in radians. Zone 37 has its centre at 37 * 6 - 183 = 39 degrees.
    EXPECT_NEAR(again->m_projection.m_centralMeridian * 180 / 3.141592653589793, 39, 1e-9);
    EXPECT_EQ(again->m_attrDescription.GetField(0).m_name, u"Field"_s);
    EXPECT_EQ(again->m_attrDescription.GetField(1).m_name, u"Field_1"_s);
    EXPECT_TRUE(again->m_layerStorage->HasMap());
}

// The engine's structure change: a column renamed, one changed to text, one removed; the
// converted values are read back after the save.
TEST_F(StructureEditorTest, ChangeLayerStructureConvertsAndSaves)
{
    // Enough rows for the save to build them ahead on its worker threads.
    std::vector<QStringList> rows;
    // Values are derived from the row number so that each can be checked later: row 2 holds 14 and
    // -0.5, row 300 holds 2100 and -75.
    for (int i = 1; i <= 300; ++i) rows.push_back({QString::number(i * 7), QString::number(i * -0.25), u"x"_s});
    CVectorGeoLayer* layer = Stored(u"rows"_s, {CAttrField(ATTRTYPE_INT, 0, u"N"_s), CAttrField(ATTRTYPE_DOUBLE, 0, u"S"_s),
                                                CAttrField(ATTRTYPE_STRING, 0, u"Drop"_s)},
                                    rows);
    ASSERT_TRUE(layer);
    // Picks the layer without opening a chooser dialog.
    gis->SetLayerChooser([layer](QWidget*, const SChooseLayerParams&, CGeoLayersArray& chosen) {
        chosen.Add(layer);
        return plat::IDOK;
    });
    gis->SetStructureEditor([this](QWidget* parent, CModifyAttrStructure* structure) {
        D dialog(parent);
        dialog.m_dropDown = false;
        dialog.m_message = [this](UINT id, UINT) {
            shown.push_back(id);
            return plat::IDYES;
        };
        // The handler works on the dialog object and not on the widget it is given, since both
        // exist once the modal loop runs. OnOK comes last because it ends that loop.
        uitest::OnModal([&dialog](QWidget*) {
            TypeName(dialog, 0, u"Номер"_s);
            ChooseType(dialog, 1, 4);
            Select(dialog, {2});
            dialog.DeleteRows();
            dialog.OnOK();
        });
        return dialog.ModifyLayerStructure(structure);
    });
    gis->ChangeLayerStructure(&m_main);
    EXPECT_TRUE(messages.isEmpty());
    // Removing a column loses data, so exactly one warning is expected, answered with Yes above.
    EXPECT_EQ(shown, std::vector<UINT>{10158});
    ASSERT_EQ(layer->m_attrDescription.GetFieldsCount(), 2);
    CGeoLayersArray save;
    save.Add(layer);
    ASSERT_TRUE(gis->SaveVectorLayers(&save));
    // After the save the description no longer counts as modified, and the copy of the stored one
    // has been reset.
    EXPECT_EQ(layer->m_attrDescription.m_modified, 0);
    EXPECT_EQ(layer->m_storedAttrDescription.m_recordPosition, 0);
    // Kept for comparison after the reopen. The save must have put the changed description beyond
    // position 548.
    const int64_t written = layer->m_attrDescription.m_recordPosition;
    EXPECT_GT(written, 548);
    // The layer is closed first, so the converted values below come from the files.
    ASSERT_TRUE(gis->DoCloseLayer(layer, false));
    CVectorGeoLayer* again = nullptr;
    CGisError* reopen = gis->OpenVectorLayer(CVectorLayerStorageFile(xdg.path() + u"/rows"_s), &again);
    // The text is read only if the assertion fails, so a null pointer is not followed on success.
    ASSERT_EQ(reopen, nullptr) << reopen->m_text.toStdString();
    EXPECT_EQ(again->m_attrDescription.m_recordPosition, written);
    // The reopened description still refers back to 548 as the previous one.
    EXPECT_EQ(again->m_attrDescription.m_previous, 548);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->m_attrDescription.GetFieldsCount(), 2);
    EXPECT_EQ(again->m_attrDescription.GetField(0).m_name, u"Номер"_s);
    EXPECT_EQ(again->m_attrDescription.GetField(1).m_type, 5u);
    QStringList values;
    // The first two rows and the last one, so both ends of the saved range are checked.
    for (int64_t uid : {1, 2, 300}) {
        CVectorObjIndex* e = again->GetObjectById(uid);
        ASSERT_TRUE(e);
        // The object is loaded before its attributes are read.
        ASSERT_EQ(again->LoadObject(e, 2), nullptr);
        values << again->AttrGetAsString(e, 0) + u'|' + again->AttrGetAsString(e, 1);
    }
    // The number column kept its values under the new name, and the doubles became text without
    // trailing zeros.
    EXPECT_EQ(values, (QStringList{u"7|-0.25"_s, u"14|-0.5"_s, u"2100|-75"_s}));
}

}  // namespace

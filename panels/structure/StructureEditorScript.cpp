/*
 * Runs a list of text commands against the structure editor dialog, which is created but not
 * shown. Message boxes and the size prompt are replaced with callbacks that answer from the
 * script's state, so no command waits for a user. Each line is split into a command and its
 * argument and passed to the dialog's handlers or to the list's in-place editors. Refused edits
 * become output lines and the run goes on, while a malformed line ends it with an error. A run
 * succeeds when an "ok" command is reached and the dialog accepts it.
 */
#include "panels/structure/StructureEditorScript.h"

#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "panels/projection/ChooseProjectionDialog.h"
#include "panels/structure/ModifyLayerStructureDialog.h"
#include "platform/ui/WinUser.h"

#include <QComboBox>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace {

using D = CModifyLayerStructureDialog;

// Checks against the structure's current field count, so a row created by an earlier "add" can be
// addressed at once. With 4 fields "3" passes, while "4", "-1" and "x" fail. The row variable is
// overwritten on failure too, so use it after a true result only.
bool toRow(const QString& text, const CModifyAttrStructure* s, int& row)
{
    bool ok = false;
    row = text.toInt(&ok);
    return ok && row >= 0 && row < s->GetFieldsCount();
}

}  // namespace

// A null structure returns the default result, BAD_SCRIPT with no error text. A null gis is
// accepted: the dialog then has no parent, "add-from" fails and "cs" works with an empty layer
// array.
SStructureEditorScriptResult RunStructureEditorScript(CGisMain* gis, CModifyAttrStructure* structure,
                                                      const QStringList& script)
{
    SStructureEditorScriptResult result;
    if (!structure) return result;
    D dialog(gis ? gis->GetMainWindow() : nullptr);
    dialog.SetStructure(structure);
    dialog.m_dropDown = false;
    QString shown;  // the id of the last message, empty when none
    // The low four bits of a Win32 message type hold the button set and the icon sits above them:
    // MB_YESNO with a warning icon is 0x34, and 0x34 & 0xF gives 4, which is MB_YESNO. Such
    // questions are answered Yes, the others OK.
    dialog.m_message = [&shown](UINT id, UINT type) {
        shown = QString::number(id);
        return (type & 0xF) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    };
    QString answer;
    bool hasAnswer = false;
    // Reads the answer prepared by the latest "type" command. If that command gave none, the
    // prompt is cancelled and its text left as it was.
    dialog.m_askSize = [&](const QString&, QString& text) {
        if (!hasAnswer) return int(plat::IDCANCEL);
        text = answer;
        return int(plat::IDOK);
    };
    if (!dialog.Create(D::IDD, gis ? gis->GetMainWindow() : nullptr)) {
        result.m_error = u"the editor's template is missing"_s;
        return result;
    }
    D::CModifyLayerStructure_ListCtrl* list = dialog.GetList();
    // Closes the editor and returns a copy of the result, so lines collected before the failure
    // still reach the caller. The line number is expected to count from 1.
    auto bad = [&](int line, const QString& why) {
        result.m_status = SStructureEditorScriptResult::BAD_SCRIPT;
        result.m_error = u"line %1: %2"_s.arg(line).arg(why);
        dialog.DestroyWindow();
        return result;
    };
    for (int n = 0; n < script.size(); ++n) {
        const QString line = script[n].trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        // Only the first blank separates, so blanks inside the argument survive: "name 2 Road
        // width" gives "name" and "2 Road  width".
        const qsizetype blank = line.indexOf(u' ');
        const QString command = blank < 0 ? line : line.left(blank);
        const QString rest = blank < 0 ? QString() : line.mid(blank + 1);
        // Cleared for each command, so that a refusal reports a message raised by this command and
        // not by an earlier one.
        shown.clear();
        // "R TEXT": the row and what follows the first blank after it.
        auto rowAndText = [&](int& row, QString& text) {
            // With no second blank the text is empty: "desc 3" puts an empty string into the
            // editor of row 3.
            const qsizetype cut = rest.indexOf(u' ');
            text = cut < 0 ? QString() : rest.mid(cut + 1);
            return toRow(cut < 0 ? rest : rest.left(cut), structure, row);
        };
        if (command == u"select"_s) {
            // The new selection replaces the old one. A bare "select" has no rows to go through
            // and so leaves nothing selected.
            list->clearSelection();
            for (const QString& r : rest.split(u',', Qt::SkipEmptyParts)) {
                int row = 0;
                if (!toRow(r.trimmed(), structure, row)) return bad(n + 1, u"no row "_s + r);
                list->selectionModel()->select(list->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        } else if (command == u"add"_s) {
            dialog.AddNewRow();
        } else if (command == u"add-from"_s) {
            CVectorGeoLayer* source = nullptr;
            QString path = rest;
            // ".geoind" has 7 characters, so "roads.geoind" is opened as "roads". A path without
            // the extension passes unchanged.
            if (path.endsWith(u".geoind"_s, Qt::CaseInsensitive)) path.chop(7);
            // With a null gis there is no error object, but source stays null and the check below
            // still stops the script.
            CGisError* e = gis ? gis->OpenVectorLayer(CVectorLayerStorageFile(path), &source) : nullptr;
            if (e || !source) return bad(n + 1, u"cannot open "_s + rest);
            dialog.AddFieldsOfLayer(source);
        } else if (command == u"delete"_s) {
            dialog.DeleteRows();
        } else if (command == u"up"_s || command == u"down"_s) {
            dialog.MoveSelectedRows(command == u"up"_s);
        } else if (command == u"name"_s || command == u"desc"_s) {
            int row = 0;
            QString text;
            if (!rowAndText(row, text)) return bad(n + 1, u"no row"_s);
            list->BeginEdit(row, command == u"name"_s ? D::COL_NAME : D::COL_DESCRIPTION);
            if (auto* edit = qobject_cast<QLineEdit*>(list->GetEditor())) edit->setText(text);
            // A refused value is part of the output and does not end the script. "-" stands for a
            // refusal that showed no message. CancelEdit then drops the pending edit before the
            // next command.
            if (!list->CommitEdit()) {
                result.m_lines << u"refused "_s + (shown.isEmpty() ? u"-"_s : shown);
                list->CancelEdit();
            }
        } else if (command == u"type"_s) {
            const QStringList parts = rest.split(u' ', Qt::SkipEmptyParts);
            int row = 0;
            bool ok = false;
            // Without a position ok stays false, and the check below rejects the line before
            // parts[0] can be read from an empty list.
            const int position = parts.size() >= 2 ? parts[1].toInt(&ok) : -1;
            if (parts.size() < 2 || !toRow(parts[0], structure, row) || !ok || position < 0 ||
                position > D::kRequiredTextPosition)
                return bad(n + 1, u"type R POSITION [ANSWER]"_s);
            hasAnswer = parts.size() >= 3;
            // Everything after the position is the answer: "type 2 5 10 3" means row 2, position
            // 5, answer "10 3". Repeated blanks shrink to one, since the split dropped the empty
            // parts.
            answer = hasAnswer ? parts.mid(2).join(u' ') : QString();
            list->BeginEdit(row, D::COL_TYPE);
            if (auto* combo = qobject_cast<QComboBox*>(list->GetEditor())) combo->setCurrentIndex(position);
            list->CommitEdit();
            // Here a refusal is recognised by the message shown, not by the result of CommitEdit.
            if (!shown.isEmpty()) result.m_lines << u"refused "_s + shown;
        } else if (command == u"readonly"_s) {
            int row = 0;
            QString text;
            if (!rowAndText(row, text) || (text != u"0"_s && text != u"1"_s)) return bad(n + 1, u"readonly R 0|1"_s);
            if (QTableWidgetItem* item = list->item(row, D::COL_READONLY))
                item->setCheckState(text == u"1"_s ? Qt::Checked : Qt::Unchecked);
        } else if (command == u"reset"_s) {
            dialog.OnReset();
        } else if (command == u"cs"_s) {
            // The chooser's entry of that name, taken with OK; the button serves new layers only.
            if (!dialog.GetDlgItem(D::IDC_PROJECTION)->isEnabled()) {
                result.m_lines << u"refused -"_s;
                continue;
            }
            CGeoLayersArray layers;
            if (gis)
                for (int i = 0; i < gis->GetLayersCount(); ++i)
                    if (CGeoLayer* l = gis->GetLayer(i)) layers.Add(l);
            CChooseProjectionDialog chooser(dialog.GetDialog(), structure->m_projection, &layers);
            if (!chooser.Create(CChooseProjectionDialog::IDD, dialog.GetDialog())) return bad(n + 1, u"no chooser"_s);
            const auto found = chooser.GetTree()->findItems(rest, Qt::MatchExactly | Qt::MatchRecursive);
            QTreeWidgetItem* item = nullptr;
            // Several nodes can carry the same text. The first with a positive number wins, and a
            // node with no number reads as 0 and is passed over.
            for (QTreeWidgetItem* i : found)
                if (i->data(0, CChooseProjectionDialog::kNumberRole).toInt() > 0) {
                    item = i;
                    break;
                }
            if (!item) return bad(n + 1, u"no coordinate system "_s + rest);
            chooser.GetTree()->setCurrentItem(item);
            chooser.OnOK();
            if (chooser.IsAccepted()) structure->m_projection = chooser.GetCurrent();
            chooser.DestroyWindow();
        } else if (command == u"ok"_s) {
            dialog.OnOK();
            // The warning is written out before acceptance is checked, so the caller gets it even
            // when the editor stays open.
            const QList<int>& warning = dialog.GetLastWarning();
            if (warning.isEmpty()) {
                result.m_lines << u"no warning"_s;
            } else {
                QString text = u"warning"_s;
                for (int p : warning) text += u' ' + QString::number(p);
                result.m_lines << text;
            }
            if (!dialog.IsAccepted()) return bad(n + 1, u"the editor stayed open"_s);
            // Lines after "ok" are not run.
            result.m_status = SStructureEditorScriptResult::OK_DONE;
            dialog.DestroyWindow();
            return result;
        } else {
            return bad(n + 1, u"unknown command "_s + command);
        }
    }
    return bad(int(script.size()), u"no ok"_s);
}

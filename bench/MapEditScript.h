// The editing lines of the map-input script mode, and the save that ends a script:
//   target K          the layer of LAYER argument K (from 0) becomes the target layer
//   kind K            the new-object kind (1 point ... 6 text) for the next mode 4
//   set GROUP NAME V  a map setting by its XML group and name, given as its XML text; then
//                     ApplySettings (e.g. "set General SnapMode 2")
//   select K UID      selects that object of argument K's layer and redraws the overlays
//   undo | redo       the engine's history
// and the answers of the modal dialogs those lines open (CDialogAnswers): a block
//   dialog ID ... end  answers the next modal dialog, which must be of template ID; its lines
//   run in order once the dialog is shown:
//     text CTL TEXT      the rest of the line typed into an edit or editable combo ("\n" a
//                        line break, "\\" a backslash, "\uXXXX" a UTF-16 unit)
//     pick CTL N         entry N of a list or combo, or page N of a tab control
//     check CTL 0|1|2    colour CTL 0xAARRGGBB    spin CTL D (one press of D steps)
//     click CTL          grab CTL FILE (PNG)      print CTL ("ctl CTL STATE VALUE")
//     dialog ID ... end  answers a dialog that a later line of the block opens
//     state CTL PATH     clicks the state image of the tree item at PATH ("Мои стили/Дороги");
//                        print of a tree with state images gives the selected item's path, a
//                        blank and its state (1 none shown, 2 all, 3 some)
//     tree CTL PATH      selects a tree item; rtree CTL PATH right-clicks it (PATH: the item
//                        texts joined by "/", "@N" the N-th item of a level)
//     item CTL N [shift] [ctrl]   left-clicks the element at position N (from 0) of a style
//                        list; ritem CTL N and ditem CTL N right- and double-click it;
//                        ritem CTL -1 right-clicks its empty space
//     print of a tree gives the selected item's path, of a style list "COUNT:" and each
//     selected position after a blank (e.g. "5: 1 3")
//   A dialog of another template, a modal dialog without a block, a disabled or hidden control
//   acted on and a block that leaves its dialog open end the program with status 1.
// Popup menus, input boxes, file dialogs and questions are answered only by their own lines,
// queued like dialog blocks (also from inside one):
//   menu CMD           the next popup menu chooses CMD (greyed or absent: status 1)
//   input [TEXT]       the next input box gets TEXT and OK; alone, Cancel
//   file [PATH]        the next file dialog gets PATH; alone, Cancel
//   ask yes|no         the next Yes/No question
// An input box, file dialog or question without a queued answer ends the program with status 1
// and "unanswered: TITLE TEXT" on standard error; a popup menu without one is closed.
#pragma once
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/store/VectorLoader.h"

#include "foundation/controls/ColorControl.h"
#include "styleui/StyleDirectoriesDialog.h"
#include "platform/text/Format.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "styleui/StyleSelectionDialog.h"
#include "platform/ui/Window.h"
#include "platform/ui/WinUser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QMouseEvent>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace mapscript {

// True when the line is one of the editing lines; error tells why one of them could not run.
inline bool RunEditLine(CPlainMap& map, CGisMain& gis, const QStringList& t,
                        const std::vector<CVectorGeoLayer*>& arguments, QString& error)
{
    if (t.isEmpty()) return false;
    const QString& cmd = t[0];
    auto argument = [&](int i) -> CVectorGeoLayer* {
        bool ok = false;
        const int k = i < t.size() ? t[i].toInt(&ok) : -1;
        if (!ok || k < 0 || k >= int(arguments.size())) return nullptr;
        return arguments[size_t(k)];
    };
    if (cmd == u"target") {
        CVectorGeoLayer* layer = t.size() == 2 ? argument(1) : nullptr;
        if (!layer) error = QStringLiteral("target K");
        else map.SetTargetLayer(layer->m_uid);
    } else if (cmd == u"kind") {
        bool ok = false;
        const int kind = t.size() == 2 ? t[1].toInt(&ok) : 0;
        if (!ok || kind < 1 || kind > 6) error = QStringLiteral("kind 1..6");
        else map.SetNewObjectKind(kind);
    } else if (cmd == u"set") {
        CMapSettings* s = map.GetMapSettings();
        if (t.size() < 4 || !s) {
            error = QStringLiteral("set GROUP NAME VALUE");
            return true;
        }
        _tagXMLNode root;
        s->ExportAsXML(&root);
        _tagXMLNode* group = root.GetChild(t[1]);
        if (!group) {
            error = QStringLiteral("no settings group ") + t[1];
            return true;
        }
        const QString value = t.mid(3).join(u' ');
        if (_tagXMLNode* item = group->GetChild(t[2])) item->m_value = value;
        else group->AppendChild(t[2], value);
        s->ImportFromXML(&root);
        map.ApplySettings(s, true);
    } else if (cmd == u"select") {
        CVectorGeoLayer* layer = t.size() == 3 ? argument(1) : nullptr;
        bool ok = false;
        const int64_t uid = t.size() == 3 ? t[2].toLongLong(&ok) : 0;
        CVectorObjIndex* entry = layer && ok ? layer->GetObjectById(uid) : nullptr;
        if (!entry) {
            error = QStringLiteral("select K UID: no such object");
            return true;
        }
        layer->SelectObject(entry, true, &map);
        map.DrawSelection(nullptr);
        map.Redraw();
    } else if (cmd == u"undo" || cmd == u"redo") {
        CUndo* undo = gis.GetUndo();
        if (t.size() != 1 || !undo) error = cmd;
        else if (cmd == u"undo") undo->DoUndo(&gis, true);
        else undo->DoRedo(&gis, true);
    } else {
        return false;
    }
    return true;
}

// Saves every modified layer of the arguments once; false (error set) when a save failed.
inline bool SaveModifiedLayers(CGisMain& gis, const std::vector<CVectorGeoLayer*>& arguments, QString& error)
{
    auto* loader = dynamic_cast<CVectorLoader*>(gis.GetVectorLoader());
    std::vector<CVectorGeoLayer*> done;
    bool ok = true;
    for (CVectorGeoLayer* layer : arguments) {
        if (!layer || std::find(done.begin(), done.end(), layer) != done.end()) continue;
        done.push_back(layer);
        if (!layer->m_modifiedFlags) continue;
        CGisError* e = loader ? loader->SaveLayer(layer) : CGisError::Error(2, u"no vector loader");
        if (e) {
            error += layer->m_name + QStringLiteral(": ") + e->m_text + u'\n';
            ok = false;
        }
    }
    return ok;
}

// The queued answers of modal dialogs and their driver.
class CDialogAnswers {
public:
    struct SBlock {
        QString m_id;
        QStringList m_lines;
        int m_line = 0;
    };

    CDialogAnswers()
    {
        Arm();
        plat::SetPopupMenuHook([this](const plat::CMenu& menu) { return AnswerMenu(menu); });
        plat::CFileDialog::SetHook([this](plat::CFileDialog& d) { return AnswerFile(d); });
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString& caption, UINT type) {
            return AnswerMessage(text, caption, type);
        });
    }
    ~CDialogAnswers()
    {
        plat::SetPopupMenuHook({});
        plat::CFileDialog::SetHook({});
    }
    CDialogAnswers(const CDialogAnswers&) = delete;
    CDialogAnswers& operator=(const CDialogAnswers&) = delete;

    // Queues a menu, input, file or ask line; false for any other line (error set when the line
    // is one of them but malformed).
    bool QueueAnswerLine(const QString& line, QString& error)
    {
        const QString head = line.section(u' ', 0, 0);
        const QString rest = line.section(u' ', 1).trimmed();
        if (head == u"menu") {
            bool ok = false;
            const UINT id = rest.toUInt(&ok);
            if (!ok) error = QStringLiteral("menu CMD");
            else m_menus.push_back(id);
        } else if (head == u"input") {
            m_inputs.push_back(line.size() > 6 ? std::optional<QString>(Unescape(line.mid(6))) : std::nullopt);
        } else if (head == u"file") {
            m_files.push_back(line.size() > 5 ? std::optional<QString>(line.mid(5)) : std::nullopt);
        } else if (head == u"ask") {
            if (rest != u"yes" && rest != u"no") error = QStringLiteral("ask yes|no");
            else m_asks.push_back(rest == u"yes");
        } else {
            return false;
        }
        return true;
    }

    // Reads the block's lines up to its "end" (nested blocks inside it stay lines).
    static bool ReadBlock(QTextStream& in, int& lineNo, SBlock& block)
    {
        int depth = 1;
        while (!in.atEnd()) {
            const QString line = in.readLine().section(u'#', 0, 0).trimmed();
            ++lineNo;
            if (line.isEmpty()) continue;
            const QString head = line.section(u' ', 0, 0);
            if (head == u"dialog") ++depth;
            else if (head == u"end" && --depth == 0) return true;
            block.m_lines << line;
        }
        return false;
    }
    void Queue(SBlock block, bool first = false)
    {
        if (first) m_queue.push_front(std::move(block));
        else m_queue.push_back(std::move(block));
    }

private:
    // A fresh single-shot timer each time, armed before the poll runs: a dialog that a block's
    // line opens runs its own loop inside the poll, and a running timer would not fire there.
    void Arm()
    {
        QTimer::singleShot(10, &m_guard, [this] {
            Arm();
            Poll();
        });
    }

    [[noreturn]] static void Unanswered(const QString& title, const QString& text)
    {
        std::fprintf(stderr, "unanswered: %s %s\n", title.toUtf8().constData(),
                     QString(text).replace(u'\n', u' ').toUtf8().constData());
        std::fflush(stdout);
        std::exit(1);
    }
    UINT AnswerMenu(const plat::CMenu& menu)
    {
        if (m_menus.empty()) return 0;
        const UINT id = m_menus.front();
        m_menus.pop_front();
        const UINT state = menu.GetMenuState(id, plat::MF_BYCOMMAND);
        if (state == 0xFFFFFFFF || (state & plat::MF_GRAYED)) {
            std::fprintf(stderr, "menu %u: %s\n", id, state == 0xFFFFFFFF ? "absent" : "greyed");
            std::fflush(stdout);
            std::exit(1);
        }
        return id;
    }
    int AnswerFile(plat::CFileDialog& d)
    {
        if (m_files.empty())
            Unanswered(d.m_bOpenFileDialog ? QStringLiteral("open") : QStringLiteral("save"), d.m_filter);
        const std::optional<QString> path = m_files.front();
        m_files.pop_front();
        if (!path) return plat::IDCANCEL;
        d.SetPathName(*path);
        return plat::IDOK;
    }
    int AnswerMessage(const QString& text, const QString& caption, UINT type)
    {
        if ((type & 0xF) != plat::MB_YESNO) {
            std::printf("message: %s\n", QString(text).replace(u'\n', u' ').toUtf8().constData());
            return int(plat::IDOK);
        }
        if (m_asks.empty()) Unanswered(caption, text);
        const bool yes = m_asks.front();
        m_asks.pop_front();
        return yes ? plat::IDYES : plat::IDNO;
    }
    // The input box (template 10104) from the queued input lines.
    void AnswerInput(QWidget* w)
    {
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("11019"));
        if (m_inputs.empty()) Unanswered(w->windowTitle(), edit ? edit->text() : QString());
        const std::optional<QString> text = m_inputs.front();
        m_inputs.pop_front();
        auto* button = w->findChild<QAbstractButton*>(QString::number(text ? plat::IDOK : plat::IDCANCEL));
        if (text && edit) edit->setText(*text);
        if (button) button->click();
        else if (auto* d = qobject_cast<QDialog*>(w)) text ? d->accept() : d->reject();
    }

    [[noreturn]] static void Fail(const SBlock& b, const QString& why)
    {
        std::fprintf(stderr, "dialog %s (line %d): %s\n", b.m_id.toUtf8().constData(), b.m_line, why.toUtf8().constData());
        std::fflush(stdout);
        std::exit(1);
    }

    void Poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || std::find(m_busy.begin(), m_busy.end(), w) != m_busy.end()) return;
        if (w->objectName() == u"10104") {
            AnswerInput(w);
            return;
        }
        if (m_queue.empty()) {
            std::fprintf(stderr, "unanswered: dialog %s\n", w->objectName().toUtf8().constData());
            std::fflush(stdout);
            std::exit(1);
        }
        SBlock b = std::move(m_queue.front());
        m_queue.pop_front();
        if (b.m_id != w->objectName()) Fail(b, QStringLiteral("the dialog shown is ") + w->objectName());
        QPointer<QWidget> dialog(w);
        m_busy.push_back(w);
        Run(b, w);
        m_busy.pop_back();
        if (dialog && dialog->isVisible()) Fail(b, QStringLiteral("the block leaves its dialog open"));
    }

    static QString Unescape(const QString& text)
    {
        QString out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != u'\\' || i + 1 >= text.size()) {
                out += text[i];
                continue;
            }
            const QChar c = text[++i];
            if (c == u'n') {
                out += u'\n';
            } else if (c == u'\\') {
                out += u'\\';
            } else if (c == u'u' && i + 4 < text.size()) {
                bool ok = false;
                const uint v = text.mid(i + 1, 4).toUInt(&ok, 16);
                if (ok) {
                    out += QChar(char16_t(v));
                    i += 4;
                } else {
                    out += u'\\';
                    out += c;
                }
            } else {
                out += u'\\';
                out += c;
            }
        }
        return out;
    }

    static QString State(QWidget* c)
    {
        if (!c->isVisible()) return QStringLiteral("hidden");
        return c->isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
    }

    // The item texts from the root joined by "/".
    static QString TreePath(const QTreeWidgetItem* item)
    {
        QString path;
        for (; item; item = item->parent()) path = path.isEmpty() ? item->text(0) : item->text(0) + u'/' + path;
        return path;
    }
    // The item of a "/"-joined path whose segments are texts or "@N"; null when missing.
    static QTreeWidgetItem* TreeItem(QTreeWidget* tree, const QString& path)
    {
        QTreeWidgetItem* item = nullptr;
        for (const QString& seg : path.split(u'/')) {
            const int n = item ? item->childCount() : tree->topLevelItemCount();
            QTreeWidgetItem* next = nullptr;
            bool ok = false;
            const int at = seg.startsWith(u'@') ? seg.mid(1).toInt(&ok) : -1;
            for (int i = 0; i < n && !next; ++i) {
                QTreeWidgetItem* c = item ? item->child(i) : tree->topLevelItem(i);
                if (ok ? i == at : c->text(0) == seg) next = c;
            }
            if (!next) return nullptr;
            item = next;
        }
        return item;
    }

    static QString Value(QWidget* c)
    {
        if (auto* tree = dynamic_cast<CStyleDirectoriesDialog::CStateTree*>(c)) return StatePath(tree);
        if (auto* t = qobject_cast<QTreeWidget*>(c)) return TreePath(t->currentItem());
        if (auto* l = dynamic_cast<CStyleSelectionDialog::CStylesList*>(c)) {
            QString out = QString::number(l->Elements().size()) + u':';
            for (size_t i = 0; i < l->Elements().size(); ++i)
                if (l->Elements()[i].m_selected) out += u' ' + QString::number(i);
            return out;
        }
        if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
        if (auto* e = qobject_cast<QPlainTextEdit*>(c)) return e->toPlainText().replace(u'\n', QStringLiteral("\\n"));
        if (auto* b = qobject_cast<QComboBox*>(c)) return b->currentText();
        if (auto* b = qobject_cast<QCheckBox*>(c)) return QString::number(int(b->checkState()) == 1 ? 2 : b->isChecked() ? 1 : 0);
        if (auto* t = qobject_cast<QTabWidget*>(c)) return QString::number(t->currentIndex());
        if (auto* t = qobject_cast<QTabBar*>(c)) return QString::number(t->currentIndex());
        if (auto* k = dynamic_cast<CColorControl*>(c))
            return k->GetMixed() ? QStringLiteral("mixed") : plat::Format(u"0x%08X", k->GetColor());
        return plat::GetWindowText(c);
    }

    static QString StatePath(QTreeWidget* tree)
    {
        QTreeWidgetItem* item = tree->currentItem();
        if (!item) return QString();
        QString path = item->text(0);
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) path = p->text(0) + u'/' + path;
        return path + u' ' + QString::number(CStyleDirectoriesDialog::ItemState(item));
    }

    void Run(const SBlock& b, QWidget* dialog)
    {
        int i = 0;
        while (i < b.m_lines.size()) {
            const QString line = b.m_lines[i++];
            const QStringList t = line.split(u' ', Qt::SkipEmptyParts);
            const QString& cmd = t[0];
            if (cmd == u"dialog") {
                if (t.size() != 2) Fail(b, QStringLiteral("dialog ID"));
                SBlock nested;
                nested.m_id = t[1];
                nested.m_line = b.m_line;
                int depth = 1;
                while (i < b.m_lines.size()) {
                    const QString inner = b.m_lines[i++];
                    const QString head = inner.section(u' ', 0, 0);
                    if (head == u"dialog") ++depth;
                    else if (head == u"end" && --depth == 0) break;
                    nested.m_lines << inner;
                }
                // Answers the next dialog a later line opens, ahead of the blocks queued after.
                Queue(std::move(nested), true);
                continue;
            }
            {
                QString error;
                if (QueueAnswerLine(line, error)) {
                    if (!error.isEmpty()) Fail(b, error);
                    continue;
                }
            }
            if (t.size() < 2) Fail(b, QStringLiteral("a control id is missing: ") + line);
            QWidget* c = dialog->findChild<QWidget*>(t[1]);
            if (!c) Fail(b, QStringLiteral("no control ") + t[1]);
            if (cmd == u"print") {
                std::printf("ctl %s %s %s\n", t[1].toUtf8().constData(), State(c).toUtf8().constData(),
                            Value(c).toUtf8().constData());
                std::fflush(stdout);
                continue;
            }
            if (cmd == u"grab") {
                if (t.size() != 3) Fail(b, QStringLiteral("grab CTL FILE"));
                const QRect r(c->mapTo(dialog, QPoint(0, 0)), c->size());
                if (!dialog->grab(r).save(t[2], "PNG")) Fail(b, QStringLiteral("cannot write ") + t[2]);
                continue;
            }
            if (!c->isVisible() || !c->isEnabled()) Fail(b, QStringLiteral("control ") + t[1] + QStringLiteral(" is ") + State(c));
            if (cmd == u"text") {
                const qsizetype at = line.indexOf(t[1], line.indexOf(u' ')) + t[1].size();
                const QString text = Unescape(at + 1 <= line.size() ? line.mid(at + 1) : QString());
                if (auto* e = qobject_cast<QLineEdit*>(c)) {
                    e->setText(text);
                    e->setCursorPosition(int(text.size()));
                } else if (auto* e = qobject_cast<QPlainTextEdit*>(c)) {
                    e->setPlainText(text);
                    e->moveCursor(QTextCursor::End);
                } else if (auto* k = qobject_cast<QComboBox*>(c); k && k->isEditable()) {
                    k->setEditText(text);
                } else {
                    Fail(b, QStringLiteral("no edit: ") + t[1]);
                }
            } else if (cmd == u"pick") {
                bool ok = false;
                const int n = t.size() == 3 ? t[2].toInt(&ok) : -1;
                if (!ok) Fail(b, QStringLiteral("pick CTL N"));
                if (auto* k = qobject_cast<QComboBox*>(c)) {
                    if (n < 0 || n >= k->count()) Fail(b, QStringLiteral("no entry ") + t[2]);
                    k->setCurrentIndex(n);
                    emit k->activated(n);
                } else if (auto* l = qobject_cast<QListWidget*>(c)) {
                    if (n < 0 || n >= l->count()) Fail(b, QStringLiteral("no entry ") + t[2]);
                    l->setCurrentRow(n);
                } else if (auto* tw = qobject_cast<QTabWidget*>(c)) {
                    if (n < 0 || n >= tw->count()) Fail(b, QStringLiteral("no page ") + t[2]);
                    tw->setCurrentIndex(n);
                } else if (auto* tb = qobject_cast<QTabBar*>(c)) {
                    if (n < 0 || n >= tb->count()) Fail(b, QStringLiteral("no page ") + t[2]);
                    tb->setCurrentIndex(n);
                } else {
                    Fail(b, QStringLiteral("no list: ") + t[1]);
                }
            } else if (cmd == u"check") {
                auto* k = qobject_cast<QCheckBox*>(c);
                const int n = t.size() == 3 ? t[2].toInt() : -1;
                if (!k || n < 0 || n > 2 || (n == 2 && !k->isTristate())) Fail(b, QStringLiteral("check CTL 0|1|2"));
                k->setCheckState(n == 2 ? Qt::PartiallyChecked : n == 1 ? Qt::Checked : Qt::Unchecked);
                emit k->clicked(n == 1);
            } else if (cmd == u"colour") {
                auto* k = dynamic_cast<CColorControl*>(c);
                bool ok = false;
                const uint32_t v = t.size() == 3 ? t[2].toUInt(&ok, 0) : 0;
                if (!k || !ok) Fail(b, QStringLiteral("colour CTL 0xAARRGGBB"));
                k->SetColor(v, false);
                plat::SendMessage(c->parentWidget(), WM_COMMAND, plat::MAKEWPARAM(WORD(t[1].toUInt()), 0), LPARAM(c));
            } else if (cmd == u"spin") {
                bool ok = false;
                const int d = t.size() == 3 ? t[2].toInt(&ok) : 0;
                if (!ok) Fail(b, QStringLiteral("spin CTL D"));
                plat::NMUPDOWN nm;
                nm.hdr.hwndFrom = c;
                nm.hdr.idFrom = t[1].toUInt();
                nm.hdr.code = plat::UDN_DELTAPOS;
                nm.iDelta = d;
                plat::SendMessage(dialog, plat::WM_NOTIFY, WPARAM(nm.hdr.idFrom), LPARAM(&nm));
            } else if (cmd == u"state") {
                auto* tree = dynamic_cast<CStyleDirectoriesDialog::CStateTree*>(c);
                const qsizetype at = line.indexOf(t[1], line.indexOf(u' ')) + t[1].size();
                QTreeWidgetItem* item = tree && t.size() >= 3 ? TreeItem(tree, line.mid(at + 1)) : nullptr;
                if (!item) Fail(b, QStringLiteral("state CTL PATH: no such item"));
                tree->scrollToItem(item);
                const QPointF p = tree->StateImagePoint(item);
                QMouseEvent press(QEvent::MouseButtonPress, p, tree->viewport()->mapToGlobal(p), Qt::LeftButton,
                                  Qt::LeftButton, {});
                QApplication::sendEvent(tree->viewport(), &press);
                QMouseEvent release(QEvent::MouseButtonRelease, p, tree->viewport()->mapToGlobal(p), Qt::LeftButton,
                                    Qt::NoButton, {});
                QApplication::sendEvent(tree->viewport(), &release);
            } else if (cmd == u"tree" || cmd == u"rtree") {
                auto* tree = qobject_cast<QTreeWidget*>(c);
                if (!tree || t.size() < 3) Fail(b, cmd + QStringLiteral(" CTL PATH"));
                const qsizetype at = line.indexOf(t[1], line.indexOf(u' ')) + t[1].size();
                QTreeWidgetItem* item = TreeItem(tree, line.mid(at + 1));
                if (!item) Fail(b, QStringLiteral("no item ") + line.mid(at + 1));
                tree->setCurrentItem(item);
                if (cmd == u"rtree") {
                    tree->scrollToItem(item);
                    const QPoint p = tree->visualItemRect(item).center();
                    QContextMenuEvent e(QContextMenuEvent::Mouse, p, tree->viewport()->mapToGlobal(p));
                    QApplication::sendEvent(tree->viewport(), &e);
                }
            } else if (cmd == u"item" || cmd == u"ritem" || cmd == u"ditem") {
                auto* l = dynamic_cast<CStyleSelectionDialog::CStylesList*>(c);
                bool ok = false;
                const int n = t.size() >= 3 ? t[2].toInt(&ok) : 0;
                if (!l || !ok) Fail(b, cmd + QStringLiteral(" CTL N"));
                if (n >= int(l->Elements().size()) || n < (cmd == u"ritem" ? -1 : 0))
                    Fail(b, QStringLiteral("no element ") + t[2]);
                if (cmd == u"item") l->LeftClick(n, t.contains(u"shift"), t.contains(u"ctrl"));
                else if (cmd == u"ritem") l->RightClick(n < 0 ? QPoint(-1, -1) : l->CellCenter(n));
                else l->DoubleClick(l->CellCenter(n));
            } else if (cmd == u"click") {
                auto* k = qobject_cast<QAbstractButton*>(c);
                if (!k) Fail(b, QStringLiteral("no button: ") + t[1]);
                k->click();
            } else {
                Fail(b, QStringLiteral("unknown line: ") + line);
            }
            QApplication::processEvents();
        }
    }

    QObject m_guard;
    std::deque<UINT> m_menus;
    std::deque<std::optional<QString>> m_inputs;
    std::deque<std::optional<QString>> m_files;
    std::deque<bool> m_asks;
    std::deque<SBlock> m_queue;
    std::vector<QWidget*> m_busy;
};

}  // namespace mapscript

/*
 * Picks a destination catalog and folder and copies or moves the given styles there. Opening fills
 * the combo boxes and preselects the catalog the styles come from. Later changes of a radio button
 * or catalog combo go through UpdateDestination, which resolves m_destination and refills the
 * folder list. OK works only with a resolved destination and passes the choices to CopyStyles, a
 * static function that needs no dialog: it matches styles by GUID, renames them into the folder,
 * deletes the originals of a move and writes the changed catalogs.
 */
#include "styleui/StyleCopyDialog.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"
#include "styleui/StyleSelectionDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <functional>

CStyleCopyDialog::CStyleCopyDialog(QWidget* parent, CStyleCatalog* source, int kind, const std::vector<int>& indices,
                                   const QString& folder, bool move)
    : plat::CDialog(IDD, parent), m_source(source), m_kind(kind), m_indices(indices), m_folder(folder), m_move(move),
      m_gis(CGisMain::GetGisMain())
{
}

// Compares the pointer with the catalog each vector layer already holds. OnOK passes the negated
// answer to CopyStyles as stamp, so stamp is true only for a destination outside the layers.
bool CStyleCopyDialog::IsLayerCatalog(const CStyleCatalog* catalog) const
{
    if (!m_gis || !catalog) return false;
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) {
        auto* layer = dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayer(i));
        if (layer && layer->PeekStyleCatalog() == catalog) return true;
    }
    return false;
}

bool CStyleCopyDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    SetDlgItemText(11460, plat::Format(GetDlgItemText(11460), int(m_indices.size()),
                                       m_source ? m_source->m_name : QString(), m_folder));
    // The standard catalog stays chosen unless the source turns up in one of the two lists filled
    // next.
    m_radio = DEST_STANDARD;
    if (auto* layers = qobject_cast<QComboBox*>(GetDlgItem(11457))) {
        for (int i = 0; m_gis && i < m_gis->GetLayersCount(); ++i) {
            auto* layer = dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayer(i));
            if (!layer || layer->GetType() != CGeoLayer::TYPE_VECTOR) continue;
            // The item data carries the layer's address as an integer, which UpdateDestination
            // casts back. The entry is therefore valid only while the layer exists.
            layers->addItem(layer->m_name, QVariant::fromValue<qulonglong>(uintptr_t(layer)));
            if (m_source && layer->PeekStyleCatalog() == m_source) {
                layers->setCurrentIndex(layers->count() - 1);
                m_radio = DEST_LAYER;
            }
        }
        if (layers->count() && m_radio != DEST_LAYER) layers->setCurrentIndex(0);
    }
    if (auto* users = qobject_cast<QComboBox*>(GetDlgItem(11458))) {
        CUserStyleCatalogArray* list = m_gis ? m_gis->GetUserStyleCatalogs() : nullptr;
        for (int i = 0; list && i < list->GetUserCatalogsCount(); ++i) {
            CStyleCatalog* c = list->GetUserCatalog(i);
            users->addItem(c->m_name, QVariant::fromValue<qulonglong>(uintptr_t(c)));
            if (c == m_source) {
                users->setCurrentIndex(users->count() - 1);
                m_radio = DEST_USER;
            }
        }
        if (users->count() && m_radio != DEST_USER) users->setCurrentIndex(0);
    }
    if (auto* folder = qobject_cast<QComboBox*>(GetDlgItem(11459))) folder->setEditText(m_folder);
    const QString ok = GetDlgItemText(plat::IDOK);
    // The button's caption holds two texts parted by a bar, the left one for copying and the right
    // one for moving. Without a bar the caption stays as it is.
    const int bar = ok.indexOf(u'|');
    if (bar >= 0) SetDlgItemText(plat::IDOK, m_move ? ok.mid(bar + 1) : ok.left(bar));
    UpdateData(false);
    for (int id : {11454, 11455, 11456}) OnControl(UINT(id), plat::BN_CLICKED, [this] { OnRadio(); });
    for (int id : {11457, 11458}) OnControl(UINT(id), plat::CBN_SELCHANGE, [this] { UpdateDestination(); });
    if (QWidget* w = GetDlgItem(11457)) w->setEnabled(m_radio == DEST_LAYER);
    if (QWidget* w = GetDlgItem(11458)) w->setEnabled(m_radio == DEST_USER);
    UpdateDestination();
    return true;
}

void CStyleCopyDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    plat::DDX_Radio(pDX, 11454, m_radio);
    plat::DDX_Radio(pDX, 11461, m_existing);
}

void CStyleCopyDialog::OnRadio()
{
    // m_radio has to be read from the buttons first, since both enable states and the destination
    // depend on it.
    UpdateData(true);
    if (QWidget* w = GetDlgItem(11457)) w->setEnabled(m_radio == DEST_LAYER);
    if (QWidget* w = GetDlgItem(11458)) w->setEnabled(m_radio == DEST_USER);
    UpdateDestination();
}

// Each slash ends one prefix, so a style named "a/b/c" gives "a/" and "a/b/", while a name without
// a slash gives nothing.
QStringList CStyleCopyDialog::FoldersOfNames(const CStyleCatalog* catalog, int kind)
{
    QStringList out;
    for (int i = 0; catalog && i < catalog->GetStyleCount(kind); ++i) {
        const CStyleCatalogElement* e = catalog->GetStyle(kind, i);
        if (!e) continue;
        for (int at = e->m_name.indexOf(u'/'); at >= 0; at = e->m_name.indexOf(u'/', at + 1)) {
            const QString prefix = e->m_name.left(at + 1);
            if (!out.contains(prefix)) out << prefix;
        }
    }
    return out;
}

void CStyleCopyDialog::UpdateDestination()
{
    // Starting from null makes an empty combo or a missing selection end with no destination,
    // which disables OK and the folder box.
    m_destination = nullptr;
    auto selected = [this](int id) -> uintptr_t {
        auto* c = qobject_cast<QComboBox*>(GetDlgItem(id));
        return c && c->currentIndex() >= 0 ? uintptr_t(c->currentData().toULongLong()) : 0;
    };
    if (m_radio == DEST_STANDARD) m_destination = m_gis ? m_gis->GetStandardStyleCatalog() : nullptr;
    else if (m_radio == DEST_LAYER) {
        if (auto* layer = reinterpret_cast<CVectorGeoLayer*>(selected(11457))) m_destination = layer->GetStyleCatalog();
    } else if (m_radio == DEST_USER) {
        m_destination = reinterpret_cast<CStyleCatalog*>(selected(11458));
    }
    if (QWidget* w = GetDlgItem(plat::IDOK)) w->setEnabled(m_destination != nullptr);
    auto* folder = qobject_cast<QComboBox*>(GetDlgItem(11459));
    if (!folder) return;
    folder->setEnabled(m_destination != nullptr);
    // Clearing the list also clears the edit text, so what the user typed is kept here and put
    // back at the end.
    const QString text = folder->currentText();
    const QSignalBlocker block(folder);
    folder->clear();
    folder->addItem(QString());
    QStringList folders;
    if (m_destination && m_owner) {
        if (QTreeWidgetItem* root = m_owner->FindTreeItemByPath(m_destination, QString())) {
            // Walks the tree depth first, so a parent folder is listed before its children. The
            // root's own text is left out of the paths.
            std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item,
                                                                            const QString& path) {
                for (int i = 0; i < item->childCount(); ++i) {
                    const QString p = path + item->child(i)->text(0) + u'/';
                    folders << p;
                    walk(item->child(i), p);
                }
            };
            walk(root, QString());
        }
    } else if (m_destination) {
        folders = FoldersOfNames(m_destination, m_kind);
    }
    folder->addItems(folders);
    folder->setEditText(text);
}

bool CStyleCopyDialog::CopyStyles(CGisMain* gis, CStyleCatalog* source, int kind, const std::vector<int>& indices,
                                  const QString& sourceFolder, CStyleCatalog* destination, const QString& folder,
                                  bool move, bool skip, bool stamp, QString* error)
{
    if (!source || !destination) return false;
    for (int index : indices) {
        const CStyleCatalogElement* e = source->GetStyle(kind, index);
        if (!e) continue;
        const int found = destination->GetStyleNumber(kind, e->m_guid);
        if (found >= 0 && skip) continue;
        CStyleCatalogElement* copy = e->CreateCopy();
        // Cuts the source folder off by length alone, so the names must begin with it. With source
        // folder "a/" and folder "x/", "a/b/c" becomes "x/b/c".
        copy->m_name = folder + e->m_name.mid(sourceFolder.size());
        // A negative result means the destination did not take the copy, so it still belongs to
        // this function and is deleted.
        if (destination->UpdateStyle(kind, found, copy, stamp) < 0) delete copy;
        destination->m_modified = true;
    }
    // Within one catalog the element is found by its own GUID and replaced under its new name, so
    // there is no original left to delete.
    if (move && destination != source) {
        int deleted = 0;
        // Each successful deletion shifts the later styles down by one. For indices 2 and 5, the
        // second style is at 4 once the first is gone. This relies on the ascending order.
        for (int index : indices)
            if (source->DeleteStyle(kind, index - deleted)) ++deleted;
        if (deleted) source->m_modified = true;
    }
    bool ok = true;
    for (CStyleCatalog* c : {destination, source}) {
        if (!c->m_modified || c->m_fileName.isEmpty()) continue;
        if (CGisError* e = c->WriteToFile()) {
            // The flag is set again after a failed write so that the catalog still counts as
            // changed. If both writes fail, the error text is that of the source.
            c->m_modified = true;
            if (error) *error = e->m_text;
            ok = false;
        }
    }
    // Tested after the writes, so a changed catalog without a file name, which the loop passes
    // over, still reaches the engine as a modification.
    if ((destination->m_modified || source->m_modified) && gis) gis->OnAnyLayerModify();
    return ok;
}

void CStyleCopyDialog::OnOK()
{
    if (!m_destination) return;
    UpdateData(true);
    QString folder = GetDlgItemText(11459);
    // Styles are named by plain concatenation, so "x" must become "x/". Empty text stays empty and
    // means the top level.
    if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
    QString error;
    if (!CopyStyles(m_gis, m_source, m_kind, m_indices, m_folder, m_destination, folder, m_move,
                    m_existing == EXISTING_SKIP, !IsLayerCatalog(m_destination), &error))
        if (!error.isEmpty()) plat::MessageBox(GetDialog(), error, QString(), plat::MB_OK | plat::MB_ICONERROR);
    EndDialog(plat::IDOK);
}

/*
 * Splits a resource string at its bars and puts the pieces into Qt widgets, as combo-box entries
 * or as pairs of column title and width.
 */
#include "foundation/resource/ResourceLists.h"

#include "foundation/resource/GRString.h"
#include "platform/text/Numbers.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <stdexcept>

void FillComboBox(QComboBox* combo, unsigned stringId, const CResourceModule* module)
{
    if (!combo) return;
    QStringList items;
    BreakString(items, stringId, module);
    for (const QString& s : items) combo->addItem(s);
}

void FillComboBox(QWidget* dialog, int controlId, unsigned stringId, const CResourceModule* module)
{
    if (!dialog) return;
    // The search covers nested children too, by the decimal text of the id.
    auto* combo = dialog->findChild<QComboBox*>(QString::number(controlId));
    if (combo) FillComboBox(combo, stringId, module);
}

void InitListColumns(QTreeWidget* list, unsigned stringId, const CResourceModule* module)
{
    QStringList parts;
    BreakString(parts, stringId, module);
    // Tested before the list, so a malformed string throws even for a null list. A missing string
    // gives one empty piece and throws as well.
    if (parts.size() % 2 != 0) throw std::invalid_argument("InitListColumns: title|width pairs expected");
    if (!list) return;
    const int count = int(parts.size() / 2);
    // The columns of this list are the ones listed: a fresh QTreeWidget has one unnamed column.
    list->setColumnCount(count);
    QTreeWidgetItem* header = list->headerItem();
    for (int k = 0; k < count; ++k) {
        // With "Name|120|Size|60", k = 1 takes piece 2 as the title and piece 3 as the width.
        header->setText(k, parts[2 * k]);
        header->setTextAlignment(k, Qt::AlignLeft | Qt::AlignVCenter);
        list->setColumnWidth(k, plat::WToI(parts[2 * k + 1]));
    }
}

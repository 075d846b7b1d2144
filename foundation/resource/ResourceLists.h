// Combo-box entries and list columns from "|"-separated resource strings.
#pragma once

class CResourceModule;
class QComboBox;
class QTreeWidget;
class QWidget;

// Adds the pieces in order without clearing first (module null: the engine's lookpack).
void FillComboBox(QComboBox* combo, unsigned stringId, const CResourceModule* module = nullptr);
// The combo is the dialog's child whose objectName is controlId; none: nothing happens.
void FillComboBox(QWidget* dialog, int controlId, unsigned stringId, const CResourceModule* module = nullptr);

// The string holds title|width|title|width...: column k gets the k-th title, left alignment
// and the width in pixels. An odd number of pieces throws std::invalid_argument.
void InitListColumns(QTreeWidget* list, unsigned stringId, const CResourceModule* module = nullptr);

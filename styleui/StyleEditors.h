// The element editors of a style catalog, one per kind: symbols drawn in an embedded map, line
// styles written in the line-style language, fills made from images.
#pragma once

class CStyleCatalog;
class QWidget;

// Opens the editor of the kind (1 symbol, 2 line, 4 fill) on the catalog's element at index
// (0x7FFFFFFF: a new one); true when the catalog was changed.
bool RunStyleEditor(int kind, QWidget* parent, CStyleCatalog* catalog, int index);

#include "styleui/StyleEditors.h"

bool RunStyleEditor(int, QWidget*, CStyleCatalog*, int) { return false; }

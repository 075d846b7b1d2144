// Case-insensitive comparison (Cyrillic included) and GUID registry text.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringView>

namespace plat {

int CompareNoCase(QStringView a, QStringView b);
inline bool EqualsNoCase(QStringView a, QStringView b) { return CompareNoCase(a, b) == 0; }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, 38 characters.
QString GuidToString(const GUID& g);
// Accepts the 38-character form in either letter case (surrounding blanks ignored).
bool GuidFromString(QStringView text, GUID& g);
GUID CreateGuid();
bool IsNullGuid(const GUID& g);

}  // namespace plat

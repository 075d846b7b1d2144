// Font faces of stored texts mapped to the families installed on Linux. Stored face names
// never change; only measuring and drawing go through this table.
#pragma once
#include <QString>

namespace plat {

// The installed family that stands for a stored face (Arial -> Liberation Sans, ...);
// faces without an entry come back unchanged. Names compare ignoring case.
QString MapFontFamily(const QString& face);

// True when the family is installed (ignoring case).
bool IsFontFamilyInstalled(const QString& family);

// Wingdings, Webdings, Symbol: their characters are drawn as Unicode symbols.
bool IsSymbolFont(const QString& face);
// The installed family that draws the Unicode symbols of the symbol fonts.
QString SymbolGlyphFamily();
// Text of a symbol font turned into Unicode (codes 0x20..0xFF or their 0xF020..0xF0FF
// private-use form); other faces, and codes without an entry, are returned unchanged.
QString MapSymbolText(const QString& face, const QString& text);

}  // namespace plat

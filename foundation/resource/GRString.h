// Strings by resource id, and "|"-separated lists of them.
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>

class CResourceModule;

// A pointer value that carries a resource id instead of a text (ids are at most 0xFFFF).
inline const char16_t* MAKEINTRESOURCEW(unsigned id) { return reinterpret_cast<const char16_t*>(uintptr_t(id & 0xFFFFu)); }
inline bool IS_INTRESOURCE(const char16_t* p) { return reinterpret_cast<uintptr_t>(p) <= 0xFFFFu; }

// The string from module; null module: the engine's lookpack, else CResourceModule's default,
// else the window layer's current resource module (plat::GetResourceHandle). Null when missing.
const char16_t* FindResourceString(unsigned id, const CResourceModule* module = nullptr);

class CGRString : public QString {
public:
    CGRString() = default;
    CGRString(const CGRString&) = default;
    CGRString(const QString& s) : QString(s) {}
    CGRString(unsigned id) { LoadStringW(id); }
    CGRString(int id) { LoadStringW(unsigned(id)); }
    // Null: empty; a value above 0xFFFF: the text it points to; else a resource id.
    CGRString(const char16_t* textOrId);
    CGRString& operator=(const CGRString&) = default;
    CGRString& operator=(const QString& s)
    {
        QString::operator=(s);
        return *this;
    }

    // Replaces the text; non-zero when the module holds the id (null: the engine's module).
    int LoadStringW(unsigned id, const CResourceModule* module = nullptr);
};

// Splits at every "|"; the text after the last "|" is an item even when empty.
int BreakString(QStringList& items, const QString& text);
int BreakString(QStringList& items, unsigned id, const CResourceModule* module = nullptr);

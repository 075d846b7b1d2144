// A named collection of symbol, fill and line styles with its own GUID; read and written as
// one catalog record (in its own file, inside layer files and on the clipboard).
#pragma once
#include "render/styles/StyleCatalogElement.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGisError;

class CStyleCatalog {
public:
    enum { RECORD_TYPE = 2, HEAD_SIZE = 20 };
    // Kind selectors of the generic operations (not the element types).
    enum : int { KIND_SYMBOL = 1, KIND_LINE = 2, KIND_FILL = 4 };

    bool m_modified = false;
    GUID m_guid;
    QString m_name;
    QString m_fileName;  // full path; empty for catalogs inside other data

    CStyleCatalog();
    explicit CStyleCatalog(const QString& fileName);
    // Writes itself to its file first when modified.
    virtual ~CStyleCatalog();
    CStyleCatalog(const CStyleCatalog&) = delete;
    // Copies GUID, name and elements through a record; keeps its own file name.
    CStyleCatalog& operator=(const CStyleCatalog& other);

    void Clear();
    bool IsEmpty() const;

    int64_t GetFileSize() const;
    // Reads one record within [cursor, end). Elements that fail keep their places, marked bad;
    // the result is then the last element error (see HasOnlyElementErrors).
    CGisError* ReadFromBuffer(const char*& cursor, const char* end);
    // Writes exactly GetFileSize() bytes.
    void WriteToBuffer(char*& cursor) const;
    // The record as bytes.
    QByteArray WriteToByteArray() const;
    // True when the last read found the record sound and only elements failed.
    bool HasOnlyElementErrors() const { return m_onlyElementErrors; }
    int GetBadElementCount() const;

    CGisError* ReadFromFile(const QString& path);
    CGisError* WriteToFile(const QString& path);
    CGisError* ReadFromFile() { return m_fileName.isEmpty() ? nullptr : ReadFromFile(m_fileName); }
    CGisError* WriteToFile() { return m_fileName.isEmpty() ? nullptr : WriteToFile(m_fileName); }

    int GetStyleCount(int kind) const;
    int GetSymbolCount() const { return int(m_symbols.size()); }
    int GetFillCount() const { return int(m_fills.size()); }
    int GetLineCount() const { return int(m_lines.size()); }

    // Null at or past the count; a negative index throws std::invalid_argument.
    CStyleCatalogElementSymbol* GetSymbolStyle(int index) const;
    CStyleCatalogElementFill* GetFillStyle(int index) const;
    CStyleCatalogElementLine* GetLineStyle(int index) const;
    CStyleCatalogElement* GetStyle(int kind, int index) const;

    CStyleCatalogElementSymbol* GetSymbolStyleByGuid(const GUID& guid) const;
    CStyleCatalogElementFill* GetFillStyleByGuid(const GUID& guid) const;
    CStyleCatalogElementLine* GetLineStyleByGuid(const GUID& guid) const;
    CStyleCatalogElement* GetStyleByGuid(int kind, const GUID& guid) const;

    int GetSymbolStyleNumber(const GUID& guid) const;
    int GetFillStyleNumber(const GUID& guid) const;
    int GetLineStyleNumber(const GUID& guid) const;
    int GetStyleNumber(int kind, const GUID& guid) const;

    // Takes ownership; replaces the element at index or appends when the index is outside
    // 0..count-1. With stamp the element gets the catalog's name and GUID. The index used.
    int UpdateSymbolStyle(int index, CStyleCatalogElementSymbol* element, bool stamp);
    int UpdateFillStyle(int index, CStyleCatalogElementFill* element, bool stamp);
    int UpdateLineStyle(int index, CStyleCatalogElementLine* element, bool stamp);
    // -1 for another kind or an element of another type; the caller keeps the element then.
    int UpdateStyle(int kind, int index, CStyleCatalogElement* element, bool stamp);

    // False outside 0..count-1; later elements move down by one.
    bool DeleteSymbolStyle(int index);
    bool DeleteFillStyle(int index);
    bool DeleteLineStyle(int index);
    bool DeleteStyle(int kind, int index);

    void ClearGraphicsCache();

    // Translates line-style language text and appends its styles (all line styles deleted
    // first with replace); on a translation error the catalog is unchanged.
    CGisError* ImportLineStylesFromString(const QString& text, bool replace);

private:
    template <class T>
    int Update(std::vector<std::unique_ptr<T>>& list, int index, T* element, bool stamp);
    template <class T>
    static int FindNumber(const std::vector<std::unique_ptr<T>>& list, const GUID& guid);
    template <class T>
    bool Delete(std::vector<std::unique_ptr<T>>& list, int index);

    std::vector<std::unique_ptr<CStyleCatalogElementSymbol>> m_symbols;
    std::vector<std::unique_ptr<CStyleCatalogElementFill>> m_fills;
    std::vector<std::unique_ptr<CStyleCatalogElementLine>> m_lines;
    bool m_onlyElementErrors = false;
};

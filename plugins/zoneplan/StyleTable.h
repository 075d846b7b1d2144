// The style table of the plug-in: a style catalog and items that map a layer type, an object type
// and classification values to an object style; and the choice and application of an object's
// style from it. Window-free: the attribute window owns one and shows its operations.
#pragma once
#include "model/primitives/VectorObjectStyle.h"
#include "render/styles/StyleCatalog.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CResourceModule;
class CVectorGeoLayer;
class CVectorObjIndex;
class CVectorObject;
class TP_Layer;

class CTPStyleTable {
public:
    // Little-endian reading within the bytes of the table; every count and length is checked
    // against what is left.
    class CReader {
    public:
        CReader(const char* begin, const char* end) : m_cursor(begin), m_end(end) {}
        bool U32(uint32_t& value);
        bool String(QString& value);
        bool StringList(QStringList& values);
        bool Bytes(qsizetype count, const char*& at);
        qsizetype Left() const { return m_end - m_cursor; }
        const char*& Cursor() { return m_cursor; }
        const char* End() const { return m_end; }

    private:
        const char* m_cursor;
        const char* m_end;
    };

    struct SStyleItem {
        struct SOtherColumn {
            QString column;
            QStringList values;
            bool Read(CReader& reader);
            void Write(QByteArray& out) const;
        };
        CVectorObjectStyle style;
        int32_t typeMask = 0;
        QString layerName;  // upper case
        QStringList classId, status, regStatus;
        std::vector<std::unique_ptr<SOtherColumn>> others;

        // Reads one item; skipped is set (and true returned) for an item whose style record is
        // not 88 bytes, which is passed over by its rest size.
        bool Read(CReader& reader, bool& skipped);
        void Write(QByteArray& out) const;
    };

    // resources: the plug-in's module tables, where RCDATA 1014 is looked for (may be null).
    explicit CTPStyleTable(const CResourceModule* resources = nullptr);

    // Reads the table from the file, or with an empty path from the resource; a message is shown
    // in a warning box titled "Ошибка" and what was read is kept.
    void LoadStyleTable(const QString& path);
    // Chooses the style of the object from the table and gives it to the object.
    void ApplyStyle(TP_Layer* type, CVectorObjIndex* object);
    // The winning item for the loaded object of the layer (null: the default style).
    const SStyleItem* ChooseStyle(const QString& layerName, CVectorGeoLayer* layer, CVectorObjIndex* object) const;
    // The item's style words into the object, its catalog references into the layer's catalog.
    void SetObjectStyle(const CVectorObjectStyle& style, CVectorGeoLayer* layer, CVectorObject* object);

    const std::vector<std::unique_ptr<SStyleItem>>& GetItems() const { return m_items; }
    const CStyleCatalog& GetCatalog() const { return m_catalog; }
    const CVectorObjectStyle& GetDefaultStyle() const { return m_defaultStyle; }
    // The last message of LoadStyleTable (empty when the table was read whole).
    const QString& GetLoadMessage() const { return m_loadMessage; }

    // The table's bytes for a catalog and items (the build's table and tests are made with it).
    static QByteArray WriteTable(const CStyleCatalog& catalog, const std::vector<const SStyleItem*>& items);

private:
    void ReadTable(const char* begin, const char* end);
    // 1 plus one per matching list, -1 when a non-empty value is not in a non-empty list.
    static void MatchValueList(int& score, const QStringList& list, const QString& value);

    const CResourceModule* m_resources;
    std::vector<std::unique_ptr<SStyleItem>> m_items;
    CStyleCatalog m_catalog;
    CVectorObjectStyle m_defaultStyle;
    QString m_loadMessage;
};

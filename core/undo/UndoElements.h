// The elements of an undo step: whole-object copies, object styles, single attribute values and
// rows of query results. Elements name layers by UID and objects by id, never by pointer.
#pragma once
#include "model/primitives/VectorObjectStyle.h"
#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class CAttrsDescription;
class CGisMain;
class CPluginInfo2;
class CUndoInstance;
class CVectorGeoLayer;
class CVectorObjIndex;
class CVectorObject;

class CUndoElementBase {
public:
    enum EKind : int { KIND_BASE = 0, KIND_ENTIRE_OBJECT = 1, KIND_QUERY_ROW = 3, KIND_UPDATE_ATTR = 5, KIND_STYLE = 6 };

    int64_t m_layerUid = -1;
    int m_kind = KIND_BASE;
    CPluginInfo2* m_plugin = nullptr;

    CUndoElementBase() = default;
    CUndoElementBase(const CUndoElementBase&) = delete;
    CUndoElementBase& operator=(const CUndoElementBase&) = delete;
    virtual ~CUndoElementBase() = default;

    virtual int GetMemorySize() const { return 24; }
    virtual bool DoUndo(CGisMain* gis, CUndoInstance* step) { return true; }
    virtual bool DoRedo(CGisMain* gis, CUndoInstance* step) { return true; }
    virtual int64_t GetObjectId() const { return -1; }
    // "Point", "Polyline", "Polygon", "Text" of the object, with its first text line.
    virtual QString GetUndoDetails(CGisMain* gis) const;

protected:
    // The vector layer (type 1) of m_layerUid, or null.
    CVectorGeoLayer* FindVectorLayer(CGisMain* gis) const;
};

class CUndoElementObjectStyle : public CUndoElementBase {
public:
    int64_t m_objectId = -1;
    CVectorObjectStyle m_before;
    CVectorObjectStyle m_after;

    CUndoElementObjectStyle() { m_kind = KIND_STYLE; }
    int GetMemorySize() const override { return 208; }
    bool DoUndo(CGisMain* gis, CUndoInstance* step) override;
    bool DoRedo(CGisMain* gis, CUndoInstance* step) override;
    int64_t GetObjectId() const override { return m_objectId; }

private:
    bool Apply(CGisMain* gis, const CVectorObjectStyle& expected, const CVectorObjectStyle& style, bool checkExpected);
};

class CUndoElementEntireObject : public CUndoElementBase {
public:
    enum EChange : int { CHANGED = 1, DELETED = 2, CREATED = 3, PARTS_ADDED = 4, PARTS_REMOVED = 5 };

    int m_parts = 0;
    int m_change = CHANGED;
    CVectorObject* m_before = nullptr;       // owned
    CVectorObject* m_after = nullptr;        // owned
    CAttrsDescription* m_structure = nullptr;  // owned; the copies' rows refer to it

    CUndoElementEntireObject() { m_kind = KIND_ENTIRE_OBJECT; }
    ~CUndoElementEntireObject() override;
    int GetMemorySize() const override;
    bool DoUndo(CGisMain* gis, CUndoInstance* step) override;
    bool DoRedo(CGisMain* gis, CUndoInstance* step) override;
    int64_t GetObjectId() const override;

    // A copy of the object's parts; with attributes the row is pointed at m_structure (made
    // from the row's structure when there is none yet).
    CVectorObject* CopyObject(const CVectorObject* object);

private:
    bool RestoreFromCopy(CGisMain* gis, const CVectorObject* copy, int parts);
    bool DeleteParts(CGisMain* gis, int64_t id, int parts);
    // True when the object now holds exactly the parts of copy: nothing edited it since.
    bool StateIs(CGisMain* gis, const CVectorObject* copy, int parts) const;
    // True when none of the parts of object id is live.
    bool PartsAreGone(CGisMain* gis, int64_t id, int parts) const;
};

class CUndoElementExcludeRecordFromQuery : public CUndoElementBase {
public:
    int m_row = -1;
    int m_sourceCount = 0;
    std::vector<int64_t> m_sourceObjectIds;  // -1 for no object
    bool m_added = false;

    CUndoElementExcludeRecordFromQuery() { m_kind = KIND_QUERY_ROW; }
    int GetMemorySize() const override { return 40 + 8 * m_sourceCount; }
    bool DoUndo(CGisMain* gis, CUndoInstance* step) override { return Apply(gis, m_added); }
    bool DoRedo(CGisMain* gis, CUndoInstance* step) override { return Apply(gis, !m_added); }

private:
    bool Apply(CGisMain* gis, bool exclude);
};

class CUndoElementUpdateAttr : public CUndoElementBase {
public:
    FILETIME m_structureTime{};
    int m_column = -1;
    QByteArray m_before;
    QByteArray m_after;
    int64_t m_objectId = -1;

    CUndoElementUpdateAttr() { m_kind = KIND_UPDATE_ATTR; }
    int GetMemorySize() const override { return 64 + int(m_before.size()) + int(m_after.size()); }
    bool DoUndo(CGisMain* gis, CUndoInstance* step) override { return Write(gis, nullptr, m_before); }
    // Only onto the value the undo left.
    bool DoRedo(CGisMain* gis, CUndoInstance* step) override { return Write(gis, &m_before, m_after); }
    int64_t GetObjectId() const override { return m_objectId; }

    // The value of a cell as the element keeps it (types 5 and 7: the bytes of the value).
    static QByteArray CellValue(const CVectorObject* object, int column);

private:
    // Writes value when the cell still holds expected (a newer edit is never overwritten).
    bool Write(CGisMain* gis, const QByteArray* expected, const QByteArray& value);
};

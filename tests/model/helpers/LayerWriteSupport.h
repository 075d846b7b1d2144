// Objects of the layer writer tests, shared by the tests and the child process that saves and
// appends while the tests kill or follow it.
#pragma once
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <cstring>

namespace layertest {

// The stamps the byte-exact scenario gives every record (those of tests/data/layers/make_layer.py).
constexpr FILETIME kStamp{0x12345678u, 0x01D9ABCDu};
constexpr uint32_t kInst = 0x1111, kUser = 0x2222;

// Overwrites time, installation and user on the object and on its attribute record, so saved bytes
// do not depend on the clock. An object without an attribute record gets only the first three.
inline void StampObject(CVectorObject* o)
{
    o->m_modified = kStamp;
    o->m_installation = kInst;
    o->m_userId = kUser;
    if (o->m_attributes) {
        o->m_attributes->m_time = kStamp;
        o->m_attributes->m_installation = kInst;
        o->m_attributes->m_userId = kUser;
    }
}

// Flattens the parts: m_partSizes keeps the length of each part and m_points holds their points
// back to back. Parts of 4 and 3 points give sizes {4, 3} and 7 points.
inline CVectorPrimitive Poly(int type, const std::vector<std::vector<CVectorPoint>>& parts)
{
    CVectorPrimitive p;
    p.m_type = type;
    for (const auto& part : parts) {
        p.m_partSizes.push_back(int32_t(part.size()));
        p.m_points.insert(p.m_points.end(), part.begin(), part.end());
    }
    return p;
}

// The geometry of save_oracle.py's geometry(uid, moved).
inline void ScenarioGeometry(CVectorObject* o, int64_t uid, bool moved = false)
{
    // For uid 2 the origin is (20, -10); moved shifts x alone, to 21.
    double x0 = double(uid) * 10.0, y0 = double(uid) * -5.0;
    if (moved) x0 += 1.0;
    o->m_primitives.clear();
    // The remainder picks the shape: uid 3 gives one part of three points, uid 4 parts of 6 and 2
    // points, uid 5 parts of 4 and 3.
    switch (uid % 3) {
    case 0:
        o->m_primitives.push_back(Poly(4, {{{x0, y0, 0, 0}, {x0 + 10, y0, 0, 1}, {x0 + 10, y0 + 10, 0.5, 2}}}));
        break;
    case 1: {
        std::vector<CVectorPoint> a;
        for (int i = 0; i < 6; ++i) a.push_back({x0 + i, y0 + i * i, 0, i});
        o->m_primitives.push_back(Poly(2, {a, {{x0, y0, 1, 7}, {x0 - 1, y0 - 1, 2, 8}}}));
        break;
    }
    default:
        o->m_primitives.push_back(Poly(4, {{{x0, y0, 0, 0}, {x0 + 8, y0, 0, 0}, {x0 + 8, y0 + 8, 0, 0}, {x0, y0 + 8, 0, 0}},
                                           {{x0 + 2, y0 + 2, 0, 0}, {x0 + 4, y0 + 2, 0, 0}, {x0 + 3, y0 + 4, 0, 0}}}));
    }
    // The product is formed in 64 bits and cut to the low 32: word 0 is 2654435761 for uid 1 and
    // 1013904226 for uid 2.
    for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i)
        o->m_style.SetWord(i, uint32_t((uint64_t(uid) * 2654435761u + uint64_t(i) * 40503u) & 0xFFFFFFFFu));
}

// make_layer.py's COLUMNS.
inline void ScenarioColumns(CAttrsDescription& d)
{
    // ScenarioRow addresses these columns by position 0 to 7, so their order and types must stay
    // in step with it.
    d.m_fields.clear();
    d.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("Номер"), QStringLiteral("целое")));
    d.AddField(CAttrField(ATTRTYPE_INT64, 0, QStringLiteral("Big")));
    d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, QStringLiteral("Area"), QStringLiteral("площадь"), 2));
    d.AddField(CAttrField(ATTRTYPE_DATETIME, 0, QStringLiteral("Date")));
    d.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("Name"), QStringLiteral("имя")));
    d.AddField(CAttrField(ATTRTYPE_FIXSTRING, 12, QStringLiteral("Code")));
    d.AddField(CAttrField(ATTRTYPE_BINARY, 0, QStringLiteral("Blob")));
    d.AddField(CAttrField(ATTRTYPE_FIXBINARY, 4, QStringLiteral("Fix")));
    d.CountDispsAndSize();
}

// make_layer.py's row_values(COLUMNS, uid).
inline void ScenarioRow(CAttributes* a, int64_t uid)
{
    a->SetInt(0, int32_t(-uid * 3));
    a->SetInt64(1, uid * 1000000000000LL);
    a->SetDouble(2, double(uid) / 7.0);
    const uint64_t date = 132000000000000000ull + uint64_t(uid);
    std::memcpy(a->GetCell(3), &date, 8);
    a->SetString(4, uid % 4 ? QStringLiteral("Объект %1").arg(uid) : QString());
    // Cut to six characters: uid 123456 gives "K12345".
    a->SetString(5, QStringLiteral("K%1").arg(uid).left(6));
    std::vector<uint8_t> blob;
    // The length is uid % 5: uid 7 gives the bytes 7 and 8, uid 5 an empty blob.
    for (int i = 0; i < uid % 5; ++i) blob.push_back(uint8_t(uid + i));
    a->SetVariable(6, blob.data(), uint32_t(blob.size()));
    // Bytes wrap at 256: uid 100 starts at 300, stored as 44.
    for (int i = 0; i < 4; ++i) a->GetCell(7)[i] = char(uint8_t(uid * 3 + i));
}

}  // namespace layertest

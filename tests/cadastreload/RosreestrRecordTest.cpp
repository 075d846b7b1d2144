// The object record against an independent encoding of its layout (tests/data/cadastre).
#include "tools/cadastreload/RosreestrObject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Coordinates travel as the hex of their 64 bits, so JSON number formatting cannot round them.
// Leading zeros are not written: -0.0 becomes 8000000000000000, while the smallest denormal is
// just 1.
QString bitsHex(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return QString::number(u, 16);
}

QJsonObject toJson(const SRosreestrObject& o)
{
    QJsonArray prims;
    for (const auto& p : o.m_primitives) {
        QJsonArray parts, points;
        for (int32_t k : p.m_parts) parts.append(k);
        for (const auto& pt : p.m_points) points.append(QJsonArray{bitsHex(pt.x), bitsHex(pt.y)});
        prims.append(QJsonObject{{"type", p.m_type}, {"parts", parts}, {"points", points}});
    }
    QJsonArray attrs;
    for (const QString& a : o.m_attributes) attrs.append(a);
    // The 64-bit cast leaves room for a colour such as 0xFFFFFFFF as the positive number
    // 4294967295, which int cannot hold.
    return QJsonObject{{"primitives", prims}, {"color", qint64(o.m_color)}, {"attributes", attrs}};
}

// Sends all objects to the script as one JSON array on its standard input and reads back one hex
// line per record. Blank lines are dropped and process failures do not stop the test here, so the
// caller must compare the counts before indexing the result.
std::vector<QByteArray> oracle(const std::vector<SRosreestrObject>& objects)
{
    QJsonArray list;
    for (const auto& o : objects) list.append(toJson(o));
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VELTA_TEST_DATA "/cadastre/record_oracle.py")});
    EXPECT_TRUE(py.waitForStarted());
    py.write(QJsonDocument(list).toJson());
    // Closing the channel gives the script its end of input; a script that reads to the end would
    // otherwise wait until the timeout.
    py.closeWriteChannel();
    EXPECT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();
    std::vector<QByteArray> out;
    for (const QByteArray& line : py.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) out.push_back(QByteArray::fromHex(line));
    return out;
}

SRosreestrObject::SPrimitive prim(int32_t type, std::vector<int32_t> parts, std::vector<SRosreestrObject::SPoint> pts)
{
    SRosreestrObject::SPrimitive p;
    p.m_type = type;
    p.m_parts = std::move(parts);
    p.m_points = std::move(pts);
    return p;
}

}  // namespace

TEST(RosreestrRecord, SerializeMatchesTheRecordLayout)
{
    std::vector<SRosreestrObject> objects(5);
    // 0: a new object: P = 0, the grey colour, A = 0.
    // 1: a circle as a point pair (position, then east at the radius), no part sizes.
    objects[1].m_primitives.push_back(prim(1, {}, {{100.25, -7.5}, {102.25, -7.5}}));
    objects[1].m_color = 0x80FF0000;
    // 2: several primitives with several parts, odd doubles, empty and Cyrillic attributes.
    objects[2].m_primitives.push_back(prim(4, {4, 3}, {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {1, 1}, {2, 1}, {1, 1}}));
    objects[2].m_primitives.push_back(prim(2, {2}, {{-0.0, 1e300}, {std::numeric_limits<double>::denorm_min(), M_PI}}));
    objects[2].m_primitives.push_back(prim(1, {}, {{5, 5}, {6, 5}, {7, 7}, {8, 7}}));
    objects[2].m_attributes = {QString(), QStringLiteral("Кадастровый номер 77:01:0001001:1"), QStringLiteral("x")};
    // 3: attributes outside the basic plane (surrogate pairs) and a long text.
    objects[3].m_attributes = {QString::fromUtf8("\xF0\x9F\x98\x80 \xF0\x90\x8D\x88"), QString(5000, QChar(u'Ж'))};
    objects[3].m_color = 0xFFFFFFFF;
    // 4: a polyline with no points and no parts.
    objects[4].m_primitives.push_back(prim(2, {}, {}));

    const std::vector<QByteArray> expected = oracle(objects);
    ASSERT_EQ(expected.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray record = objects[i].Serialize();
        EXPECT_EQ(record.toHex(), expected[i].toHex());
        // 4 + sum(12 + 4K + 16N) + 8 + sum(4 + 2L)
        int64_t formula = 12;
        // The starting 12 is the fixed part, 4 + 8. For object 1 there are no part sizes and two
        // points, so the sum is 12 + 12 + 0 + 32 = 56 bytes.
        for (const auto& p : objects[i].m_primitives) formula += 12 + 4 * int64_t(p.m_parts.size()) + 16 * int64_t(p.m_points.size());
        for (const auto& a : objects[i].m_attributes) formula += 4 + 2 * int64_t(a.size());
        EXPECT_EQ(record.size(), formula);
        // The announced size must equal the length Serialize really produces, not just the
        // formula.
        EXPECT_EQ(objects[i].SerializedSize(), formula);
    }
    EXPECT_EQ(expected[0].size(), 12);
}

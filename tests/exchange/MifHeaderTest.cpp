/*
 * Feeds MIF headers and single CoordSys clauses to CMapinfoInterchangeFormat and checks the
 * messages, the parsed fields and the engine projection made from them. Whole headers go through
 * StartReadFile, which returns an empty string on success and the message otherwise. Clauses go
 * through ReadProjection over an in-memory tokenizer that the test keeps, so it can see where
 * reading stopped. The last test covers the defaults of the import and export parameters and the
 * single-file rule.
 */
#include "MifTestSupport.h"
#include "exchange/ExchangeParams.h"
#include "model/proj/GeoProjection.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
// A header text and the exact result expected for it; an empty message means that the header must
// be accepted.
struct SHeaderCase {
    const char* text;
    const char16_t* message;  // "%p" stands for the quoted path
};

TEST(MifHeader, ErrorsCarryTheirMessagesAndLines)
{
    const SHeaderCase cases[] = {
        {"Charset \"WindowsCyrillic\"\nColumns 1\n  a Integer\nData\n", u"Нет версии файла"},
        {"Version 299\nColumns 1\n  a Integer\nData\n", u"Line 1: некорректная версия файла"},
        {"Version 300\nColumns 0\nData\n", u"Требуется хотя бы одна колонка с данными"},
        {"Version 300\nColumns 1\n  a Blob\nData\n", u"Line 3: Не распознан тип"},
        {"Version 300\nColumns 1\n  a Integer\nDada\n", u"Line 4: Ожидается \"DARA\""},
        {"Version 300\nColumns 1\n  a Integer\n", u"Line 3: Ожидается \"DARA\""},
        {"Version 300\nCoordSys Sky\nColumns 1\n a Integer\nData\n", u"Line 2: Ожидается Earth или NonEarth"},
        {"Version 300\nCoordSys NonEarth Units \"m\"\nColumns 1\n a Integer\nData\n",
         u"Line 2: Не определена секция \"Bounds\""},
        {"Version 300\nCoordSys NonEarth Units \"parsec\" Bounds (0, 0) (1, 1)\nColumns 1\n a Integer\nData\n",
         u"Line 2: Не известная единица измерения"},
        {"Version 300\nCoordSys Earth Projection 8, 104, 12, 39, 0, 1, 0, 0\nColumns 1\n a Integer\nData\n",
         u"Line 1: unsupported units"},
        {"Version 300\n42\nColumns 1\n a Integer\nData\n", u"%p, Line 2: Ожидается оператор"},
        {"Version 300\nColumns 1\n a Char(x)\nData\n", u"%p, Line 2: Ожидается число"},
        {"Version 300\nColumns 99999\n a Integer\nData\n", u"%p, Line 2: некорректное количество"},
        {"Version 300\nColumns 1\n a Integer\nData\n", u""},
    };
    CMifFiles files;
    for (const SHeaderCase& c : cases) {
        // Each case overwrites the same file and gets a fresh reader, so nothing parsed from a
        // rejected header can reach the next one. The path is known only at run time, hence the
        // replacement of "%p" below.
        const QString path = files.Write(u"h.mif"_s, c.text);
        CMapinfoInterchangeFormat format(4096, 4096);
        QString expected = QString::fromUtf16(c.message);
        expected.replace(u"%p"_s, u"\""_s + path + u"\""_s);
        EXPECT_EQ(format.StartReadFile(path), expected) << c.text;
    }
}

// Reads a header with keywords in different cases and with Unique, Index and Transform clauses,
// which must be passed over without disturbing the columns that follow.
TEST(MifHeader, ReadsColumnsCharsetAndDelimiter)
{
    CMifFiles files;
    const QString path = files.Write(
        u"c.mif"_s,
        "VERSION 450\nDelimiter \";\"\nUnique 1 2\nIndex 1\nTransform 1, 2, 3, 4\nCoordSys Earth Projection 1, 104\n"
        "Columns 9\n a Char(12)\n b Integer\n c Smallint\n d Decimal(10, 2)\n e Float\n f Date\n g Time\n"
        " h DateTime\n i Logical\nDATA\n");
    CMapinfoInterchangeFormat format(4096, 4096);
    ASSERT_EQ(format.StartReadFile(path), QString());
    EXPECT_EQ(format.m_version, 450);
    EXPECT_EQ(format.m_charset, "WindowsCyrillic");  // none given
    EXPECT_EQ(format.m_delimiter, ';');
    ASSERT_EQ(format.m_columns.size(), 9u);
    // The columns are declared in the order of their type codes, so column i must have type i + 1:
    // Char is 1, Integer 2, and so on to Logical with 9.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(format.m_columns[size_t(i)].m_type, i + 1);
    EXPECT_EQ(format.m_columns[0].m_width, 12);
    EXPECT_EQ(format.m_columns[3].m_width, 10);
    EXPECT_EQ(format.m_columns[3].m_decimals, 2);
    EXPECT_EQ(format.m_columns[7].m_name, "h");
    EXPECT_TRUE(format.m_projection.m_present);
    EXPECT_EQ(format.m_projection.m_type, 1);
    // The reader has already taken in a good header; a missing file is still reported through the
    // return value.
    EXPECT_EQ(format.StartReadFile(files.m_dir.filePath(u"missing.mif"_s)), u"ошибка открытия файла"_s);
}

// One clause and the engine system expected from it. The meridian is given in degrees and
// converted for the comparison, since the engine keeps radians: 39 becomes about 0.6807.
struct SCoordSysCase {
    const char* clause;
    int32_t type;
    int32_t ellipsoid;
    double meridianDegrees;
    double falseEasting;
    double falseNorthing;
};

TEST(MifHeader, CoordSysClausesBecomeEngineSystems)
{
    // Projection 8 depends on datum and scale: 1001 with scale 1 gives Gauss-Kruger, 104 with
    // 0.9996 or 0.99996 gives Transverse Mercator. Scale 0.9 gives eNone with the meridian and
    // offsets left at 0, whereas an origin latitude of 10 also gives eNone but keeps them. The
    // ellipsoid is set for each Earth clause, even where the type is eNone.
    const SCoordSysCase cases[] = {
        {"Earth Projection 8, 1001, \"m\", 39, 0, 1, 500000, 0", CGeoProjection::eGaussKruger, 'K', 39, 500000, 0},
        {"Earth Projection 8, 104, \"m\", 39, 0, 0.9996, 500000, 0", CGeoProjection::eTransverseMercator, 'W', 39,
         500000, 0},
        {"Earth Projection 8, 104, \"m\", 27, 0, 0.99996, 500000, 10", CGeoProjection::eTransverseMercator, 'W', 27,
         500000, 10},
        {"Earth Projection 8, 1001, \"m\", 39, 0, 0.9, 500000, 0", CGeoProjection::eNone, 'K', 0, 0, 0},
        {"Earth Projection 8, 1001, 7, 39, 10, 1, 500000, 0", CGeoProjection::eNone, 'K', 39, 500000, 0},
        {"Earth Projection 1, 104", CGeoProjection::eGeographic, 'W', 0, 0, 0},
        {"Earth Projection 1, 1001 Bounds (20, 40) (60, 80)", CGeoProjection::eGeographic, 'K', 0, 0, 0},
        {"Earth Projection 10, 157, \"m\", 0", CGeoProjection::eSphericalMercator, 'W', 0, 0, 0},
        {"Earth Projection 10, 104, \"m\", 0", CGeoProjection::eSphericalMercator, 'W', 0, 0, 0},
        {"Earth Projection 3, 104, \"m\", 45, 50, 40, 60, 0, 0", CGeoProjection::eNone, 'W', 0, 0, 0},
        {"NonEarth Units \"m\" Bounds (0, 0) (100, 100)", CGeoProjection::eNone, 0, 0, 0, 0},
    };
    for (const SCoordSysCase& c : cases) {
        // A keyword is put after the clause because optional parts such as Bounds make the parser
        // look ahead; it must leave that word for the next reader.
        CTextFileForString tokenizer(QByteArray(c.clause) + "\nColumns");
        CMapinfoInterchangeFormat format(&tokenizer);
        format.ReadProjection(false);
        CGeoProjection system;
        format.m_projection.ConvertToGisProj(&system);
        EXPECT_EQ(system.m_type, c.type) << c.clause;
        EXPECT_EQ(system.m_ellipsoid, c.ellipsoid) << c.clause;
        EXPECT_DOUBLE_EQ(system.m_centralMeridian, c.meridianDegrees * 3.141592653589793 / 180) << c.clause;
        EXPECT_EQ(system.m_falseEasting, c.falseEasting) << c.clause;
        EXPECT_EQ(system.m_falseNorthing, c.falseNorthing) << c.clause;
        // The clause ends before the next keyword.
        EXPECT_EQ(format.ReadItem(), CTextFile::tWord);
        EXPECT_EQ(tokenizer.m_token, "Columns") << c.clause;
    }
}

TEST(MifHeader, CoordSysPartsAndReferences)
{
    {
        // Units occurs twice: the first belongs to the affine transform, the second to the
        // coordinates. The last index of each array is checked, so a skipped or swapped number
        // shows up.
        CTextFileForString t("NonEarth Affine Units \"km\" 1, 2, 3, 4, 5, 6 Units \"cm\" Bounds (1, 2) (3, 4)");
        CMapinfoInterchangeFormat format(&t);
        format.ReadProjection(false);
        const auto& p = format.m_projection;
        EXPECT_FALSE(p.m_earth);
        EXPECT_TRUE(p.m_hasAffine);
        EXPECT_EQ(p.m_affineUnits, u"km"_s);
        EXPECT_EQ(p.m_affine[5], 6);
        EXPECT_EQ(p.m_units, u"cm"_s);
        EXPECT_EQ(p.m_bounds[3], 4);
    }
    {
        // The loose form takes a non-earth system without bounds.
        CTextFileForString t("NonEarth Units \"m\"");
        CMapinfoInterchangeFormat format(&t);
        EXPECT_NO_THROW(format.ReadProjection(true));
    }
    {
        CTextFileForString t("Table Roads");
        CMapinfoInterchangeFormat format(&t);
        format.ReadProjection(false);
        // The kind tells what the clause refers to: 2 for a table, whose name is kept, and 1 for
        // the layout, which has units instead.
        EXPECT_EQ(format.m_referenceKind, 2);
        EXPECT_EQ(format.m_referenceName, "Roads");
    }
    {
        CTextFileForString t("Layout Units \"in\"");
        CMapinfoInterchangeFormat format(&t);
        format.ReadProjection(false);
        EXPECT_EQ(format.m_referenceKind, 1);
        EXPECT_EQ(format.m_projection.m_units, u"in"_s);
    }
    {
        // A system given for writing is checked for its datum and units.
        CMapinfoInterchangeFormat::SProjection p;
        // Test reports the first problem it finds, in the order type, datum, units, so each value
        // filled in brings up the next message.
        p.m_projectionGiven = true;
        EXPECT_EQ(p.Test(), u"Не определен тип проекции"_s);
        p.m_type = 8;
        EXPECT_EQ(p.Test(), u"Не определен датум"_s);
        p.m_datum = 104;
        p.m_units = u"parsec"_s;
        EXPECT_EQ(p.Test(), u"Не известная единица измерения"_s);
        // Type 1 passes although the units are still "parsec": they are checked for type 8 but not
        // for this one.
        p.m_type = 1;
        EXPECT_EQ(p.Test(), QString());
    }
}

// Pins the defaults that callers get when they set nothing, then the rule for writing one file.
TEST(ExchangeParams, DefaultsAndSingleFile)
{
    SImportParams in;
    EXPECT_EQ(in.m_format, 0);
    EXPECT_EQ(in.m_mifSegmentsPerEllipse, 64);
    EXPECT_TRUE(in.m_mifVarWChar);
    EXPECT_EQ(in.m_mifPointSize, 20.0);
    EXPECT_TRUE(in.m_mifPointAsText);
    EXPECT_TRUE(in.m_cadOneLayer);
    EXPECT_EQ(in.m_cadSegmentsPerEllipse, 64);
    EXPECT_TRUE(in.m_shapeUseOriginalProj);
    EXPECT_TRUE(in.m_dbfNative);
    SExportParams out;
    EXPECT_EQ(out.m_format, 1);
    EXPECT_EQ(out.m_cadVersion, 2010);
    EXPECT_TRUE(out.m_singleFile && out.m_objectAsBlock && out.m_insertAttributes);
    EXPECT_FALSE(out.m_3dPolylines || out.m_useDefinedBounds || out.m_selectedOnly);

    // A single layer always counts as one file, whatever the flag. With two layers the flag must
    // be set and the format be 4 or 5; formats 1 and 3 refuse it. Format 6 gives one file for
    // three layers even without the flag, and no layers at all give false.
    struct {
        int layers;
        int format;
        bool single;
        bool expected;
    } cases[] = {
        {1, 1, false, true}, {2, 1, true, false}, {2, 3, true, false}, {2, 4, true, true},
        {2, 5, true, true},  {2, 4, false, false}, {3, 6, false, true}, {0, 1, true, false},
    };
    for (const auto& c : cases) {
        SExportParams p;
        // The cases differ in the number of layers only; the 7 is the same filler for each entry.
        p.m_layers.assign(size_t(c.layers), 7);
        p.m_format = c.format;
        p.m_singleFile = c.single;
        EXPECT_EQ(p.IsSingleFile(), c.expected) << c.layers << " " << c.format;
    }
}
}  // namespace

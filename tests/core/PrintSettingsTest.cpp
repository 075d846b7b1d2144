/*
 * Exercises the print settings object through its two faces, the binary device-mode block and the
 * XML form. Values go in by construction, import or assignment and are read back both as raw bytes
 * and through the static field readers, so a field must be right in the block and not just in a
 * member. The import test runs only where no printer can be queried; elsewhere it is skipped.
 */
#include "common/QtPrinters.h"
#include "core/settings/PrintSettings.h"
#include "foundation/util/Base64.h"

#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<_tagXMLNode> parse(const QString& text)
{
    auto n = std::make_unique<_tagXMLNode>();
    // EXPECT is used because ASSERT needs a function returning void; on a failed load the node is
    // still returned and the caller's checks run on it.
    EXPECT_NE(n->Load(text), nullptr);
    return n;
}

bool noPrinters() { return CPrintSettings::InstalledPrinters().isEmpty() && CPrintSettings::DefaultPrinterName().isEmpty(); }

}  // namespace

TEST(PrintSettingsTest, DefaultsAndExportedFields)
{
    CPrintSettings p;
    const QByteArray& dm = p.GetDevMode();
    ASSERT_EQ(dm.size(), 220);
    EXPECT_EQ(uint8_t(dm[64]) | uint8_t(dm[65]) << 8, 0x0401);
    // The size is stored low byte first. The uint8_t casts matter here: 220 is 0xDC, which a
    // signed char would read as -36.
    EXPECT_EQ(uint8_t(dm[68]) | uint8_t(dm[69]) << 8, 220);
    // 0x2513 is made of six bits: 0x1, 0x2, 0x10, 0x100, 0x400 and 0x2000. Five of them return
    // below as elements; the sixth is the scale.
    EXPECT_EQ(CPrintSettings::GetDevModeFields(dm), 0x2513u);
    EXPECT_EQ(CPrintSettings::GetDevModeField(dm, CPrintSettings::DM_SCALE), 100);
    EXPECT_EQ(p.m_physicalWidth, 2480);
    EXPECT_EQ(p.m_printableHeight, 3507);
    EXPECT_EQ(p.BufferSize, 0x2000000u);

    _tagXMLNode n;
    n.m_name = u"PrintSettings"_s;
    p.ExportAsXML(&n);
    QStringList names;
    for (const _tagXMLNode* c : n.m_children) names << c->m_name;
    // Only the fields whose dmFields bit is set, in their fixed order (scale has no element).
    EXPECT_EQ(names, (QStringList{u"PrinterName"_s, u"BufferSize"_s, u"BinaryData"_s, u"Orientation"_s,
                                  u"PaperSize"_s, u"Copies"_s, u"PrintQuality"_s, u"YResolution"_s}));
    QByteArray decoded;
    Base64Decode(*n.GetChildValue(u"BinaryData"), decoded);
    EXPECT_EQ(decoded, dm);
}

TEST(PrintSettingsTest, WithoutPrintersTheStoredNameAndDeviceModeStay)
{
    if (!noPrinters()) GTEST_SKIP() << "a printer is installed";
    QByteArray block(100, '\0');
    // Bytes 1 to 100 are all distinct and non-zero, so a kept byte can be told from a padded or
    // overwritten one.
    for (int i = 0; i < 100; ++i) block[i] = char(i + 1);
    block[72] = char(0x02);  // dmFields: paper size only
    block[73] = block[74] = block[75] = 0;
    const QString xml = u"<P><PrinterName>Office Laser</PrinterName><BufferSize>0x100</BufferSize><BinaryData>"_s +
                        Base64Encode(block.constData(), int(block.size())) +
                        u"</BinaryData><Orientation>0x2</Orientation><Copies>70000</Copies>"
                        u"<MediaType>4294967295</MediaType><Color></Color></P>"_s;
    CPrintSettings p;
    // The temporary node lives until the end of this statement, long enough for the import to read
    // it.
    p.ImportFromXML(parse(xml).get());
    EXPECT_EQ(p.PrinterName, u"Office Laser"_s);
    EXPECT_EQ(p.BufferSize, 0x100u);
    const QByteArray& dm = p.GetDevMode();
    ASSERT_EQ(dm.size(), 220) << "a short block is padded to the structure size";
    EXPECT_EQ(dm.left(72), block.left(72)) << "bytes no field element names stay as decoded";
    // The padding is zero from offset 100 up to 195; the check stops there because a later field,
    // the media type, was written by its element.
    EXPECT_EQ(dm.mid(100, 96), QByteArray(96, '\0'));
    // 0x02 comes from the block, and each imported field element adds its own bit: orientation
    // 0x1, copies 0x100, media type 0x2000000, colour 0x800. The empty Color element counts too,
    // with value 0.
    EXPECT_EQ(CPrintSettings::GetDevModeFields(dm), 0x02u | 0x1 | 0x100 | 0x2000000 | 0x800);
    EXPECT_EQ(CPrintSettings::GetDevModeField(dm, CPrintSettings::DM_ORIENTATION), 2);
    // The field is 16 bits wide, so 70000 (0x11170) keeps its low half 0x1170 and reads as 4464.
    EXPECT_EQ(CPrintSettings::GetDevModeField(dm, CPrintSettings::DM_COPIES), int16_t(70000 & 0xFFFF));
    EXPECT_EQ(uint32_t(CPrintSettings::GetDevModeField(dm, CPrintSettings::DM_MEDIATYPE)), 0xFFFFFFFFu);
    EXPECT_EQ(CPrintSettings::GetDevModeField(dm, CPrintSettings::DM_COLOR), 0);
    EXPECT_EQ(p.m_horizontalResolution, 300) << "no printer: the device figures stay";

    // No printer to query: the print paths give nothing and change nothing.
    EXPECT_EQ(p.GetPrinterParamsAndDC(true), nullptr);
    EXPECT_EQ(p.InitWithDefaultPrinterAndGetDC(true), nullptr);
    EXPECT_EQ(p.PrinterName, u"Office Laser"_s);
    EXPECT_EQ(p.GetDevMode(), dm);

    // Empty and missing elements.
    CPrintSettings q;
    q.ImportFromXML(parse(u"<P><BufferSize/></P>"_s).get());
    EXPECT_EQ(q.PrinterName, QString());
    EXPECT_EQ(q.BufferSize, 0x2000000u);
    // An import with no BinaryData replaces the default block by zeros, so the default field bits
    // are gone as well.
    EXPECT_EQ(q.GetDevMode(), QByteArray(220, '\0'));
}

TEST(PrintSettingsTest, AssignmentCopiesBlockAndFiguresButNotPageRanges)
{
    CPrintSettings a;
    // 300 bytes is more than the structure size of 220; the longer block must be kept and copied
    // at its full length.
    QByteArray big(300, '\x5A');
    a.SetDevMode(big);
    a.PrinterName = u"P"_s;
    a.m_physicalWidth = 1234;
    a.BufferSize = 77;
    a.m_pageRanges[0] = {2, 5};
    a.m_pageRangeCount = 1;
    CPrintSettings b;
    b = a;
    EXPECT_EQ(b.GetDevMode(), big);
    EXPECT_EQ(b.PrinterName, u"P"_s);
    EXPECT_EQ(b.m_physicalWidth, 1234);
    EXPECT_EQ(b.BufferSize, 77u);
    EXPECT_EQ(b.m_pageRangeCount, 0);
    a.SetDevMode(QByteArray(220, '\0'));
    EXPECT_EQ(b.GetDevMode(), big) << "the block is duplicated, not shared";
}

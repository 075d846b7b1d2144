/*
 * Checks how CMapSettings and CGisFrameSettings travel through XML trees and plain copies. A table
 * of keys drives a shared checker, which gets export and import adapters and a factory, while the
 * other tests parse short literal documents and compare fields after the import. Much of this
 * turns on what an import does to a field whose element is absent, empty or only partly readable,
 * since the answer differs between fields. Later tests export a filled object, read the text back,
 * and show that a copy shares no XML nodes with its source. Each test builds its own objects, so
 * no state passes between them.
 */
#include "SettingsTestUtil.h"
#include "core/settings/MapSettings.h"
#include "render/VectorRenderer.h"

#include <memory>

using namespace Qt::StringLiterals;
using settings_test::F;
using settings_test::SKey;

namespace {

// Each row holds a key path, the default text, a different text, and a fourth text that is
// sometimes a zero, sometimes the default and sometimes the third text again. The General rows
// agree with the empty-group test below: BackgroundColor has 0x00000000 there because an empty
// group zeroes it, while SnapMode repeats 2 because its value is kept.
std::vector<SKey> mapKeys()
{
    // The fourth text has to be settled per key, not per group: in Grid, ZeroPoint repeats its
    // third text while MinimalStep goes from 40 to 0.
    std::vector<SKey> k = {
        {u"BaseSettings/TargetDPI"_s, u"96"_s, u"72"_s, u"0"_s},
        {u"BaseSettings/FramesRedraw"_s, u"0"_s, u"2"_s, u"0"_s},
        {u"BaseSettings/VectorRenderingQuality"_s, u"1"_s, u"3"_s, u"0"_s},
        {u"BaseSettings/ObjectCheckReserve"_s, u"3"_s, u"7"_s, u"0"_s},
        {u"BaseSettings/TargetScale"_s, u"1"_s, u"2.5"_s, u"2.5"_s},
        {u"Layout:layout"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"Layout/ShowPageNumbers"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"Layout/WorkArea"_s, u"0.19,0.277"_s, u"0.2,0.3"_s, u"0.2,0.3"_s},
        {u"Layout/BackgroundColor"_s, u"0xFF567DB0"_s, u"0x12345678"_s, u"0x00000000"_s},
        {u"Layout/MarginsColor"_s, u"0xFF606060"_s, u"0x01020304"_s, u"0x00000000"_s},
        {u"Layout/PageBordersColor"_s, u"0xFFFF8080"_s, u"0x0A0B0C0D"_s, u"0x00000000"_s},
        {u"Layout/PageNumbersColor"_s, u"0xC0FF0000"_s, u"0x11223344"_s, u"0x11223344"_s},
        {u"Layout/PageNumbersSize"_s, F(0.2f), u"0.5"_s, u"0.5"_s},
        {u"Layout/DisplayCornerCoordinates"_s, u"False"_s, u"True"_s, u"True"_s},
        {u"Layout/UsePrinterPaperSize"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"Layout/PrintSettings/BufferSize"_s, u"0x02000000"_s, u"0x01000000"_s, u"0x02000000"_s},
        // The decoded block holds the defaults; a field element overrides them.
        {u"Layout/PrintSettings/Orientation"_s, u"1"_s, u"2"_s, u"1"_s},
        {u"Layout/PrintSettings/PaperSize"_s, u"9"_s, u"8"_s, u"9"_s},
        {u"Layout/PrintSettings/Copies"_s, u"1"_s, u"3"_s, u"1"_s},
        {u"Layout/PrintSettings/PrintQuality"_s, u"300"_s, u"600"_s, u"300"_s},
        {u"Layout/PrintSettings/YResolution"_s, u"300"_s, u"600"_s, u"300"_s},
        {u"General/BackgroundColor"_s, u"0xFFFFFFFF"_s, u"0x00ABCDEF"_s, u"0x00000000"_s},
        {u"General/SnapMode"_s, u"0"_s, u"2"_s, u"2"_s},
        {u"General/MoveSeveralPointsAtOnce"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"General/ShowGrid"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"General/NodeSize"_s, u"2"_s, u"4"_s, u"4"_s},
        {u"General/SwapCoordinates"_s, u"False"_s, u"True"_s, u"True"_s},
        {u"VectorRendering/ObjectPrintReserve"_s, u"30"_s, u"45"_s, u"30"_s},
        {u"VectorRendering/MinimalDistanceBetweenPoints"_s, u"1"_s, u"1.5"_s, u"0"_s},
        {u"VectorRendering/MinimalObjectSize"_s, u"1"_s, u"2.5"_s, u"0"_s},
        {u"VectorRendering/MinimalTextHeight"_s, u"4"_s, u"6"_s, u"0"_s},
        {u"VectorRendering/DrawObjectsInUidOrder"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"Selection/MinimalObjectSize"_s, u"2"_s, u"3"_s, u"0"_s},
        {u"Selection/MaximalDistanceToLine"_s, u"4"_s, u"5"_s, u"0"_s},
        {u"Selection/MaximalDistanceToPoint"_s, u"7"_s, u"9"_s, u"0"_s},
        {u"Selection/ControlsDisplacement"_s, u"5"_s, u"6"_s, u"0"_s},
        {u"Selection/ControlsSize"_s, u"8"_s, u"10"_s, u"0"_s},
        {u"AutomaticScroll/Enabled"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"AutomaticScroll/ZoneSize"_s, u"50"_s, u"60"_s, u"0"_s},
        {u"AutomaticScroll/MinimalSpeed"_s, u"100"_s, u"150"_s, u"0"_s},
        {u"AutomaticScroll/MaximalSpeed"_s, u"1500"_s, u"2000"_s, u"0"_s},
        {u"AutomaticScroll/KeyboardScrollSpeed"_s, u"32"_s, u"16"_s, u"16"_s},
        {u"Edit/DelayBeforeBeginMoving"_s, u"300"_s, u"500"_s, u"0"_s},
        {u"Edit/NodeSize"_s, u"6"_s, u"7"_s, u"0"_s},
        {u"Edit/SelectedNodeSize"_s, u"8"_s, u"9"_s, u"0"_s},
        {u"CreatingNewObject/AllowSpecifyingTextHeight"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"CreatingNewObject/AllowSpecifyingTextAngle"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"CreatingNewObject/SegmentsPerEllipse"_s, u"128"_s, u"64"_s, u"0"_s},
        {u"CreatingNewObject/DefaultTextObjectStyle/FontFace"_s, u"Arial"_s, u"Times New Roman"_s,
         u"Times New Roman"_s},
        {u"Grid/ZeroPoint"_s, u"0,0"_s, u"10.5,-3"_s, u"10.5,-3"_s},
        {u"Grid/MinimalStep"_s, u"30"_s, u"40"_s, u"0"_s},
        {u"Grid/Color"_s, u"0x20808080"_s, u"0x30909090"_s, u"0x00000000"_s},
        {u"Grid/ColorStrong"_s, u"0x80808080"_s, u"0x90A0A0A0"_s, u"0x00000000"_s},
        {u"Grid/FontFace"_s, u"Arial"_s, u"Liberation Sans"_s, u""_s},
        {u"Grid/FontSize"_s, u"14"_s, u"12"_s, u"0"_s},
    };
    // Without installed printers the stored name stays as read.
    if (CPrintSettings::DefaultPrinterName().isEmpty())
        k.push_back({u"Layout/PrintSettings/PrinterName"_s, u""_s, u"Gone Printer"_s, u""_s});
    // The number of rows depends on the machine, because the PrinterName row is added only when no
    // default printer name is reported.
    return k;
}

// Gives the member function the free-function shape in which it is passed to CheckKeyTable;
// importMap does the same for reading.
void exportMap(const CMapSettings& s, _tagXMLNode* n) { s.ExportAsXML(n); }
void importMap(CMapSettings& s, const _tagXMLNode* n) { s.ImportFromXML(n); }

// Returns a node the caller owns, and never null: a failed Load is only recorded as a non-fatal
// failure. In calls such as parse(...).get() the temporary owner lives to the end of the full
// statement, so the pointer holds during the import but must not be stored.
std::unique_ptr<_tagXMLNode> parse(const QString& text)
{
    auto n = std::make_unique<_tagXMLNode>();
    EXPECT_NE(n->Load(text), nullptr) << text.toStdString();
    return n;
}

}  // namespace

TEST(MapSettingsTest, KeysDefaultsRoundTripAndReadModes)
{
    settings_test::CheckKeyTable<CMapSettings>(mapKeys(), exportMap, importMap,
                                               [] { return std::make_unique<CMapSettings>(); });
}

TEST(MapSettingsTest, EmptyGeneralGroupResetsOnlyZeroModeValues)
{
    // The starting values differ from both zero and the defaults where that matters.
    // BackgroundColor ends at 0 and not at its default 0xFFFFFFFF, which tells zeroing apart from
    // restoring a default, and NodeSize staying 5 instead of 2 shows that it was not touched.
    CMapSettings s;
    s.BackgroundColor = 0xFF112233;
    s.MoveSeveralPointsAtOnce = s.ShowGrid = s.SwapCoordinates = true;
    s.SnapMode = 2;
    s.NodeSize = 5;
    s.ImportFromXML(parse(u"<M><General/></M>"_s).get());
    EXPECT_EQ(s.BackgroundColor, 0u);
    EXPECT_FALSE(s.MoveSeveralPointsAtOnce);
    EXPECT_FALSE(s.ShowGrid);
    EXPECT_EQ(s.SnapMode, 2);
    EXPECT_EQ(s.NodeSize, 5);
    EXPECT_TRUE(s.SwapCoordinates);
    EXPECT_EQ(s.GridColor, 0x20808080u) << "an absent group changes nothing";
}

TEST(MapSettingsTest, SnapAndObjectCheckReserveRules)
{
    // Snap alone maps True to mode 1 and False to 0, but SnapMode wins when both are present,
    // giving 3. ObjectCheckReserve may come from two groups: the VectorRendering value 9 replaces
    // the 4 from BaseSettings, while an empty element there leaves the 4. With neither group
    // present the default 3 remains.
    struct {
        const char16_t* xml;
        int snapMode;
        int checkReserve;
    } const cases[] = {
        {u"<M><General><Snap>True</Snap></General></M>", 1, 3},
        {u"<M><General><Snap>true</Snap><SnapMode>3</SnapMode></General></M>", 3, 3},
        {u"<M><General><Snap>False</Snap></General></M>", 0, 3},
        {u"<M><BaseSettings><ObjectCheckReserve>4</ObjectCheckReserve></BaseSettings>"
         u"<VectorRendering><ObjectCheckReserve>9</ObjectCheckReserve></VectorRendering></M>",
         0, 9},
        {u"<M><BaseSettings><ObjectCheckReserve>4</ObjectCheckReserve></BaseSettings>"
         u"<VectorRendering><ObjectCheckReserve/></VectorRendering></M>",
         0, 4},
    };
    for (const auto& c : cases) {
        // A fresh object per case is needed, because an import leaves the fields of absent groups
        // alone and a leftover value could then pass for a result.
        CMapSettings s;
        s.ImportFromXML(parse(QString::fromUtf16(c.xml)).get());
        EXPECT_EQ(s.SnapMode, c.snapMode) << QString::fromUtf16(c.xml).toStdString();
        EXPECT_EQ(s.ObjectCheckReserve, c.checkReserve) << QString::fromUtf16(c.xml).toStdString();
    }
}

TEST(MapSettingsTest, PartlyParsablePointsSetWhatTheyCan)
{
    // A readable first number is stored even without a second, so x becomes 0.5 and y keeps its
    // default 0.277. An unreadable first number also holds back the second: for "x,2" the y stays
    // 0 and does not become 2.
    CMapSettings s;
    s.ImportFromXML(parse(u"<M><Layout><WorkArea>0.5</WorkArea></Layout><Grid><ZeroPoint>x,2</ZeroPoint></Grid></M>"_s).get());
    EXPECT_DOUBLE_EQ(s.WorkArea.x, 0.5);
    EXPECT_DOUBLE_EQ(s.WorkArea.y, 0.277);
    EXPECT_DOUBLE_EQ(s.GridZeroPoint.x, 0);
    EXPECT_DOUBLE_EQ(s.GridZeroPoint.y, 0);
}

TEST(MapSettingsTest, ProjectionStylesAndAdditionalSettingsSurviveExportAndAssignment)
{
    CMapSettings s;
    // This is fatal on failure, since the later projection comparisons would prove little if no
    // projection had been set.
    ASSERT_TRUE(s.MapProjection.InitFromEPSG(28404));
    s.DefaultObjectStyle.m_lineColor1 = 0xFF102030;
    s.DefaultObjectStyle.m_lineWidth = 2.5f;
    s.DefaultTextObjectStyle.m_fillColor = 0xFF00FF00;
    s.DefaultTextObjectStyle.m_charSpacing = 0.25f;
    // The subtree combines an attribute, nested children and a value with a space at both ends, so
    // the round trip has to keep structure and white space alike.
    _tagXMLNode* extra = s.AdditionalSettings.AppendChild(u"Plugin"_s);
    extra->AppendAttr(u"a"_s, u"1"_s);
    extra->AppendChild(u"Deep"_s)->AppendChild(u"Deeper"_s, u"x"_s);
    extra->AppendChild(u"Leaf"_s, u" text "_s);

    _tagXMLNode root;
    // The node needs a name before GetXML, because the text is parsed again and an XML element
    // cannot go without one.
    root.m_name = u"M"_s;
    s.ExportAsXML(&root);
    CMapSettings back;
    back.ImportFromXML(parse(root.GetXML()).get());
    EXPECT_EQ(back.MapProjection.GetName(), s.MapProjection.GetName());
    EXPECT_TRUE(back.MapProjection == s.MapProjection);
    EXPECT_TRUE(back.DefaultObjectStyle == s.DefaultObjectStyle);
    EXPECT_EQ(back.DefaultTextObjectStyle.m_fillColor, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(back.DefaultTextObjectStyle.m_charSpacing, 0.25f);
    EXPECT_EQ(back.AdditionalSettings.m_name, u"AdditionalSettings"_s);
    EXPECT_EQ(back.AdditionalSettings.GetXML().toStdString(), s.AdditionalSettings.GetXML().toStdString());
    // A kept subtree does not grow when read and written again.
    _tagXMLNode root2;
    root2.m_name = u"M"_s;
    back.ExportAsXML(&root2);
    EXPECT_EQ(root2.GetXML().toStdString(), root.GetXML().toStdString());

    // Assignment copies deeply: later edits of the source do not reach the copy.
    CMapSettings copy;
    // The object already exists here, so this runs the assignment operator and not the copy
    // constructor.
    copy = s;
    s.AdditionalSettings.GetChild(u"Plugin")->GetChild(u"Leaf")->m_value = u"changed"_s;
    s.MapProjection.InitFromEPSG(4326);
    EXPECT_EQ(copy.AdditionalSettings.GetChild(u"Plugin")->GetChild(u"Leaf")->m_value, u" text "_s);
    EXPECT_EQ(copy.AdditionalSettings.GetChild(u"Plugin")->GetChild(u"Deep")->GetChildValue(u"Deeper")->toStdString(),
              "x");
    // The comparison is against back, because s has just been given another projection and no
    // longer holds the one that was copied.
    EXPECT_TRUE(copy.MapProjection == back.MapProjection);
    EXPECT_TRUE(copy.DefaultObjectStyle == back.DefaultObjectStyle);

    // An import without AdditionalSettings empties it; the name stays.
    copy.ImportFromXML(parse(u"<M/>"_s).get());
    // The copy held the Plugin child until this import, so 0 shows a real removal. Ordinary groups
    // behave differently: their absence leaves the fields as they were.
    EXPECT_EQ(copy.AdditionalSettings.GetChildCount(), 0);
    EXPECT_EQ(copy.AdditionalSettings.m_name, u"AdditionalSettings"_s);
}

TEST(MapSettingsTest, FrameSettingsCopyScalesAndRenderer)
{
    CGisFrameSettings f;
    f.TargetDPI = 120;
    f.TargetScale = 0.5;
    f.AdditionalSettings.AppendChild(u"X"_s, u"1"_s);
    // This runs the copy constructor. Changing the source node to 2 afterwards must leave 1 in the
    // copy, so the two objects cannot share nodes.
    CGisFrameSettings copy(f);
    f.AdditionalSettings.GetChild(u"X")->m_value = u"2"_s;
    EXPECT_FLOAT_EQ(copy.TargetDPI, 120);
    EXPECT_DOUBLE_EQ(copy.TargetScale, 0.5);
    EXPECT_EQ(*copy.AdditionalSettings.GetChildValue(u"X"), u"1"_s);

    CGisFrameSettings d;
    // The two conversions undo each other over several magnitudes. The tolerance grows with x,
    // since rounding error in a double is relative: for 25000 it is 2.5e-8.
    for (double x : {500.0, 25000.0, 1e6}) EXPECT_NEAR(d.ScaleToDisplay(d.DisplayToScale(x)), x, x * 1e-12);
    // At the default 96 DPI one metre of screen holds 96 / 0.0254 pixels; divided by the scale
    // 10000 this gives 96 / 254, about 0.378 pixels per metre of ground.
    EXPECT_NEAR(d.ScaleToDisplay(10000), 96 / 254.0, 1e-12);
    // This static pair depends on no DPI and differs by a factor of 1000, so 0.25 corresponds to
    // 250.
    EXPECT_DOUBLE_EQ(CGisFrameSettings::TargetScaleToDisplay(0.25), 250);
    EXPECT_DOUBLE_EQ(CGisFrameSettings::DisplayToTargetScale(250), 0.25);

    // The factory returns a raw pointer, and the unique_ptr takes over deleting it.
    std::unique_ptr<CVectorRenderer> r(d.CreateVectorRenderer());
    EXPECT_NE(r, nullptr);
}

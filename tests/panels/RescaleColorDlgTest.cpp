// The 16-bit window dialog driven by control id: its three choices, the limits of the minimum
// and maximum, Cancel, and the ".xref" it writes beside the raster.
#include "panels/raster/RescaleColorDlg.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterTestSupport.h"
#include "raster/RasterTiff.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace {

// Each test gets its own small raster file, opened through a real layer, and runs the modal dialog
// on it with Run. The effect is then checked in three places: the messages the engine fixture
// collects, the window fields of m_tiff, and the attributes read back from disk by XrefAttr.
class RescaleColorDlgTest : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        gis->CreateRasterCache();
        // 2 x 2 grey 16: 1000, 2000, 3000 and one black pixel that the statistics skip.
        QByteArray pixels;
        // Each value is appended as its two raw bytes in host order, so the four samples make 8
        // bytes.
        for (uint16_t v : {uint16_t(1000), uint16_t(2000), uint16_t(3000), uint16_t(0)})
            pixels.append(reinterpret_cast<const char*>(&v), 2);
        CTiffWriter t = GrayTiff(2, 2, pixels);
        // Tag 258 is BitsPerSample in TIFF. It has to say 16 to agree with the two bytes written
        // for each sample.
        t.Short(258, {16});
        m_path = dir.filePath(u"grey.tif"_s);
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(t.Bytes());
        f.close();
        m_layer = std::make_unique<CRasterGeoLayer>(gis.get());
        // A null result means success here; an error would come back as an object.
        ASSERT_EQ(COpenGeoreferencingFile::OpenRasterFile(m_path, m_layer.get(), false), nullptr);
        // m_tiff is borrowed from the layer and is never deleted here, so it must not be used once
        // m_layer is reset.
        m_tiff = dynamic_cast<CRasterTiff*>(m_layer->GetRaster());
        ASSERT_NE(m_tiff, nullptr);
    }
    void TearDown() override
    {
        // The layer was built on the raw gis pointer, so it goes before the base teardown. Left to
        // the member destructor, it would be released only afterwards.
        m_layer.reset();
        EngineUiFixture::TearDown();
    }
    int Run(std::function<void(QWidget*)> inside)
    {
        // The callback is registered first because DoModal does not return until the dialog
        // closes. For the same reason each callback ends with a click on OK or Cancel.
        uitest::OnModal(std::move(inside));
        CRescaleColorDlg dialog(nullptr);
        return dialog.DoModal(m_tiff);
    }
    static void Click(QWidget* d, int id) { uitest::Ctl<QAbstractButton>(d, id)->click(); }
    static void Type(QWidget* d, int id, const QString& text) { uitest::Ctl<QLineEdit>(d, id)->setText(text); }
    // Reads the file afresh on each call, so it sees what was saved and not what is in memory. A
    // missing file, section or attribute gives "none". The value is copied out before root frees
    // the tree.
    QString XrefAttr(const char16_t* name) const
    {
        std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(m_path + u".xref"_s));
        _tagXMLNode* node = root ? root->GetChild(u"ColorRescaleData") : nullptr;
        const QString* v = node ? node->GetAttrValue(name) : nullptr;
        return v ? *v : u"none"_s;
    }

    QTemporaryDir dir;
    QString m_path;
    std::unique_ptr<CRasterGeoLayer> m_layer;
    CRasterTiff* m_tiff = nullptr;
};

}  // namespace

TEST_F(RescaleColorDlgTest, MinimumAndMaximumWithTheirLimits)
{
    QString shownPath, shownSize;
    const int result = Run([&](QWidget* d) {
        shownPath = plat::GetWindowText(uitest::Ctl<QWidget>(d, CRescaleColorDlg::IDC_PATH));
        shownSize = uitest::Ctl<QLineEdit>(d, CRescaleColorDlg::IDC_SIZE)->text();
        EXPECT_TRUE(uitest::Ctl<QAbstractButton>(d, CRescaleColorDlg::IDC_FULL)->isChecked());
        Click(d, CRescaleColorDlg::IDC_MINMAX);
        // 70000 is above 65535, so this OK only brings the first message and the dialog stays open
        // for the next attempt.
        Type(d, CRescaleColorDlg::IDC_MIN, u"70000"_s);
        Click(d, plat::IDOK);
        Type(d, CRescaleColorDlg::IDC_MIN, u"3000"_s);
        // 65536 is the first value past the limit. The minimum is valid by now, so the second
        // message concerns the maximum alone.
        Type(d, CRescaleColorDlg::IDC_MAX, u"65536"_s);
        Click(d, plat::IDOK);
        // Reversed limits give the same window.
        Type(d, CRescaleColorDlg::IDC_MAX, u"1000"_s);
        Click(d, plat::IDOK);
    });
    EXPECT_EQ(result, plat::IDOK);
    EXPECT_EQ(shownPath, m_path);
    EXPECT_EQ(shownSize, u"0"_s);
    EXPECT_EQ(messages, QStringList({u"Минимальное значение превысило 65535"_s, u"Максимальное значение превысило 65535"_s}));
    // The window 1000 to 3000 is stored as its middle, (1000 + 3000) / 2 = 2000, and its half
    // width, (3000 - 1000) / 2 = 1000.
    EXPECT_EQ(m_tiff->m_mid[0], 2000);
    EXPECT_EQ(m_tiff->m_dev[0], 1000);
    // The window is spread over 0 to 255: 2000 lies halfway, 127.5, and is expected as 127. 3500
    // lies above the window and is held at 255.
    const std::pair<uint32_t, int> mapping[] = {{1000, 0}, {2000, 127}, {3000, 255}, {3500, 255}};
    for (const auto& [v, level] : mapping) EXPECT_EQ(m_tiff->Rescale(0, v), level) << v;
    EXPECT_EQ(XrefAttr(u"rMidle"), u"2000"_s);
    EXPECT_EQ(XrefAttr(u"deviationFactor"), u"1"_s);
}

TEST_F(RescaleColorDlgTest, StatisticsAndFullRangeKeepOtherSections)
{
    // A ".xref" that appeared meanwhile keeps its other sections.
    {
        std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
        root->AppendChild(u"ReferencingParamsEx"_s, u"kept"_s);
        ASSERT_TRUE(root->SaveToFile(m_path + u".xref"_s));
    }
    EXPECT_EQ(Run([](QWidget* d) {
                  Click(d, CRescaleColorDlg::IDC_STATISTICS);
                  Type(d, CRescaleColorDlg::IDC_FACTOR, u"3"_s);
                  Click(d, plat::IDOK);
              }),
              plat::IDOK);
    // Mean 2000 of the three counted pixels, sample deviation 1000.
    EXPECT_EQ(m_tiff->m_mid[0], 2000);
    // The differences from the mean are -1000, 0 and 1000; their squares sum to 2000000, divided
    // by 3 - 1 that is 1000000, and the root is 1000. Counting the black pixel would move the mean
    // to 1500.
    EXPECT_EQ(m_tiff->m_dev[0], 1000);
    // The factor is kept apart from the deviation, which stays 1000 and is not multiplied to 3000.
    EXPECT_EQ(m_tiff->m_deviationFactor, 3.0);
    EXPECT_EQ(XrefAttr(u"rDev"), u"1000"_s);
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(m_path + u".xref"_s));
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->GetChild(u"ReferencingParamsEx"), nullptr);
    // The prepared file had no such section, so saving from the dialog added it beside the kept
    // one.
    EXPECT_NE(root->GetChild(u"ReferencingParams"), nullptr);

    // OK without touching a choice gives the full range, with its middle at 32768, although the
    // previous run used the statistics.
    EXPECT_EQ(Run([](QWidget* d) { Click(d, plat::IDOK); }), plat::IDOK);
    EXPECT_EQ(m_tiff->m_mid[0], 32768);
    EXPECT_EQ(m_tiff->m_deviationFactor, 1.0);
    EXPECT_EQ(XrefAttr(u"rMidle"), u"32768"_s);
}

TEST_F(RescaleColorDlgTest, CancelWritesNothing)
{
    EXPECT_EQ(Run([](QWidget* d) {
                  Click(d, CRescaleColorDlg::IDC_MINMAX);
                  Type(d, CRescaleColorDlg::IDC_MIN, u"10"_s);
                  Click(d, plat::IDCANCEL);
              }),
              plat::IDCANCEL);
    // The middle is still the one the raster had after opening, and the typed minimum of 10 has
    // left no trace. The next check also shows that opening a raster does not write the ".xref" by
    // itself.
    EXPECT_EQ(m_tiff->m_mid[0], 32768);
    EXPECT_FALSE(QFileInfo::exists(m_path + u".xref"_s));
}

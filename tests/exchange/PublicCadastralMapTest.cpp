// The public cadastral map dialog against a stand-in service on 127.0.0.1: the export requests
// with their boxes (compared with PROJ), the service's answers and failures, the temporary and
// the permanent raster layer, and the dialog's controls by id.
#include "ExchangeTestSupport.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "exchange/pkk/PublicCadastralMapDlg.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/xml/XmlNode.h"
#include "mapview/PlainMap.h"
#include "model/objects/VectorObject.h"
#include "model/index/VectorObjIndex.h"
#include "raster/RasterBase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A map whose selection box the tests set.
class CTestMap : public CPlainMap {
public:
    CTestMap(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, u"Карта"_s) {}
    // Edges are in view pixels with y growing downwards, so the top is the smaller number. Nothing
    // here clears the flag: the box stays valid for dialogs opened later in the test.
    void SetSelectionBox(double l, double t, double r, double b)
    {
        m_selectionBoxValid = true;
        m_selLeft = l, m_selTop = t, m_selRight = r, m_selBottom = b;
    }
};

// These are URL paths without the leading slash, so that serve() can use them as file names under
// the served folder.
const QString kCadastre = u"arcgis/rest/services/PKK6/CadastreObjects/MapServer/export"_s;
const QString kZones = u"arcgis/rest/services/PKK6/ZONES/MapServer/export"_s;
// UTM 37N view position and scale: 2000 m over 1024 pixels.
constexpr double kX0 = 410000, kY0 = 6180000, kScale = 1024.0 / 2000.0;

// Each test gets its own server process, site folder, map and dialog. A test puts files into the
// site, works the dialog through its control ids and then reads what the server logged. The dialog
// keeps to the map and the map to the engine, so they have to be taken down in that order.
class PublicCadastralMapTest : public ExchangeTest {
protected:
    // The folder the server works in: the tests put answers and pictures here, and the server
    // writes requests.log beside them.
    QTemporaryDir m_site;
    // Keeps its trailing slash, because expected file names are made by plain joining.
    QString m_tmp;
    QProcess m_server;
    int m_port = 0;
    std::unique_ptr<CTestMap> m_map;
    std::unique_ptr<CPublicCadastralMapDlg> m_dlg;

    void SetUp() override
    {
        ExchangeTest::SetUp();
        m_tmp = Path(u"tmp/"_s);
        QDir().mkpath(m_tmp);
        m_gis->GetSettings()->TemporaryPath = m_tmp;
        m_server.setProgram(u"/usr/bin/python3"_s);
        m_server.setArguments({QStringLiteral(VELTA_TEST_DATA "/pkk/standin_server.py"), m_site.path(), u"300"_s});
        m_server.start();
        // The first output line carries the port, so waiting for it also waits for the server to
        // start. Text that is no number gives 0 and stops the test at the check below.
        ASSERT_TRUE(m_server.waitForReadyRead(10000));
        m_port = m_server.readLine().trimmed().toInt();
        ASSERT_GT(m_port, 0);
        m_gis->GetSettings()->PublicCadastralMapServer = u"http://127.0.0.1:%1"_s.arg(m_port);
        auto* settings = new CMapSettings;
        settings->MapProjection = Utm37();
        m_map = std::make_unique<CTestMap>(m_gis.get(), settings);
        // The view box that the dialog asks for does not follow this size: the tests below expect
        // 1024 pixels, that is 2000 m, on each side.
        m_map->SetTargetSize(800, 600, false);
        m_map->SetViewPosition(kX0, kY0, kScale);
        // The remembered choice is static and outlives the dialog, so without this a test would
        // start with the kind chosen by the one before.
        CPublicCadastralMapDlg::sm_rememberedIndex = 0;
        writeSite(u"img.png"_s, Png());
    }
    void TearDown() override
    {
        // The dialog was built on the map and the map on the engine, so both go before the base
        // class takes its turn.
        m_dlg.reset();
        m_map.reset();
        m_server.kill();
        // Waits for the killed process to end before the site folder is removed with the fixture.
        m_server.waitForFinished(3000);
        ExchangeTest::TearDown();
    }

    static CGeoProjectionNamed Utm37()
    {
        CGeoProjectionNamed p;
        p.m_type = CGeoProjection::eTransverseMercator;
        p.m_ellipsoid = CGeoProjection::kWGS84;
        // The angle is in radians: 39 degrees is about 0.6807. Together with the false easting
        // this is zone 37 north, the system ProjBox names as EPSG 32637.
        p.m_centralMeridian = 39.0 * M_PI / 180.0;
        p.m_falseEasting = 500000;
        return p;
    }
    static QByteArray Png()
    {
        // Much smaller than the 1024 pixels the answers declare, which lets a test tell the
        // declared size from the real one.
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(QColor(255, 0, 0, 128));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    void writeSite(const QString& name, const QByteArray& bytes)
    {
        // The name may hold folders, which are made on the way. An existing file is replaced, so a
        // test can change the answer between two clicks.
        const QString path = m_site.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray answer(const QString& href = u"img.png"_s, int width = 1024, const QByteArray& extent = {}) const
    {
        // The default extent is 2048 m on each side over 1024 pixels, which gives 2 m per pixel.
        // Members such as the scale and the nested list are extra content that the parser has to
        // get past.
        const QByteArray e = extent.isEmpty() ? QByteArray("\"xmin\" : 4187000.5, \"ymin\" : 7508000.25, \"xmax\" : 4189048.5, "
                                                           "\"ymax\" : 7510048.25, \"spatialReference\" : {\"wkid\" : 102100}")
                                              : extent;
        // An empty href stays empty instead of becoming the bare server address; that is the
        // answer without a picture.
        const QString url = href.isEmpty() ? QString() : u"http://127.0.0.1:%1/%2"_s.arg(m_port).arg(href);
        return "{\n  \"href\" : \"" + url.toUtf8() + "\",\n  \"width\" : " + QByteArray::number(width) +
               ",\n  \"height\" : 1024,\n  \"extent\" : {" + e + "},\n  \"scale\" : 7559.87,\n  \"list\" : [1, {\"a\" : \"b\"}]\n}\n";
    }
    void serve(const QByteArray& json)
    {
        // Both layer kinds get the same answer, so a test need not care which one is chosen.
        writeSite(kCadastre, json);
        writeSite(kZones, json);
    }
    QStringList requests() const
    {
        QFile f(m_site.filePath(u"requests.log"_s));
        // No log means no request since it was last deleted. Tests remove the file just before a
        // click to see only what that click sent.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    CPublicCadastralMapDlg* open()
    {
        // The new dialog is built first and the assignment then destroys the old one, so control
        // pointers taken from the earlier dialog are dead after this call.
        m_dlg = std::make_unique<CPublicCadastralMapDlg>(m_map.get(), nullptr);
        EXPECT_TRUE(m_dlg->Create(CPublicCadastralMapDlg::IDD));
        m_dlg->GetDialog()->show();
        return m_dlg.get();
    }
    void click(int id)
    {
        auto* b = qobject_cast<QAbstractButton*>(m_dlg->GetDlgItem(id));
        ASSERT_NE(b, nullptr) << id;
        // The handler runs inside click(), so the request is over when this returns. A disabled
        // button ignores the call, and the checks after it would then see no change.
        b->click();
    }
    // Closing only hides the window. The object lives on, so its layer and file name can still be
    // asked for.
    bool closed() const { return m_dlg->GetDialog()->isHidden(); }
    QStringList tempFiles() const { return QDir(m_tmp).entryList({u"*.png"_s}, QDir::Files); }

    // The box of a map rectangle in spherical Mercator by PROJ: "xmin ymin xmax ymax".
    static std::array<double, 4> ProjBox(double x1, double y1, double x2, double y2)
    {
        QProcess p;
        // All four corners are transformed, since a UTM rectangle comes out slightly turned in
        // Mercator and its extremes may lie at any corner. The traditional axis order keeps x as
        // the easting for both systems.
        const QString script =
            u"from osgeo import osr\n"
            "s=osr.SpatialReference();s.ImportFromEPSG(32637);s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)\n"
            "d=osr.SpatialReference();d.ImportFromEPSG(3857);d.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)\n"
            "t=osr.CoordinateTransformation(s,d)\n"
            "x1,y1,x2,y2=%1,%2,%3,%4\n"
            "pts=[t.TransformPoint(x,y)[:2] for x,y in ((x1,y1),(x1,y2),(x2,y2),(x2,y1))]\n"
            "print('%.6f %.6f %.6f %.6f'%(min(p[0] for p in pts),min(p[1] for p in pts),max(p[0] for p in pts),max(p[1] for p in pts)))\n"_s
                .arg(x1, 0, 'f', 6).arg(y1, 0, 'f', 6).arg(x2, 0, 'f', 6).arg(y2, 0, 'f', 6);
        p.start(u"/usr/bin/python3"_s, {u"-c"_s, script});
        EXPECT_TRUE(p.waitForFinished(30000));
        const QStringList v = QString::fromUtf8(p.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
        EXPECT_EQ(v.size(), 4) << p.readAllStandardError().toStdString();
        std::array<double, 4> r{};
        for (int i = 0; i < 4 && i < v.size(); ++i) r[i] = v[i].toDouble();
        return r;
    }
    // The request's bbox values.
    static std::array<double, 4> RequestBox(const QString& request)
    {
        // The log holds only path and query, so a made-up host completes the URL. Full decoding
        // turns %2C into commas before the split.
        const QUrlQuery q(QUrl(u"http://h"_s + request));
        const QStringList v = q.queryItemValue(u"bbox"_s, QUrl::FullyDecoded).split(u',');
        std::array<double, 4> r{};
        for (int i = 0; i < 4 && i < v.size(); ++i) r[i] = v[i].toDouble();
        return r;
    }
};

TEST_F(PublicCadastralMapTest, RequestsOfBothLayersAndTheSelectionBox)
{
    serve(answer());
    // The view position is the upper left corner, so the box reaches 2000 m to the right and 2000
    // m down.
    const auto view = ProjBox(kX0, kY0 - 2000, kX0 + 2000, kY0);
    for (int index : {0, 1}) {
        open();
        auto* combo = qobject_cast<QComboBox*>(m_dlg->GetDlgItem(CPublicCadastralMapDlg::IDC_LAYER_KIND));
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->count(), 2);
        combo->setCurrentIndex(index);
        QFile::remove(m_site.filePath(u"requests.log"_s));
        click(1);
        ASSERT_TRUE(closed());
        const QStringList sent = requests();
        // One click sends two requests: the export, answered with JSON, and then the picture that
        // its href names.
        ASSERT_EQ(sent.size(), 2) << sent.join(u'\n').toStdString();
        EXPECT_EQ(sent[1], u"/img.png"_s);
        const auto b = RequestBox(sent[0]);
        // Stops before the top edge, which the dialog does not take from the projection but works
        // out from the width.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], view[i], 0.01) << i;
        // Squared on its width from the lower-left corner.
        EXPECT_NEAR(b[3], b[1] + (b[2] - b[0]), 1e-5);
        // Built from the values of the request itself, so the comparison below checks the form,
        // the order and the six decimals; the numbers were checked against PROJ above.
        const QString bbox = plat::Format(u"%f%%2C%f%%2C%f%%2C%f", b[0], b[1], b[2], b[3]);
        const QString expected =
            index == 0
                ? u"/arcgis/rest/services/PKK6/CadastreObjects/MapServer/export?dpi=96&format=PNG&bbox="_s + bbox +
                      u"&bboxSR=102100&imageSR=102100&size=1024%2C1024&transparent=true&f=pjson"_s
                : u"/arcgis/rest/services/PKK6/ZONES/MapServer/export?layers=show%3A6%2C11%2C5%2C4%2C3%2C2%2C1&dpi=96&format=PNG&bbox="_s +
                      bbox + u"&bboxSR=102100&imageSR=102100&size=1024%2C1024&transparent=true&f=pjson&_ts=1588352689779"_s;
        EXPECT_EQ(sent[0], expected);
        EXPECT_EQ(CPublicCadastralMapDlg::sm_rememberedIndex, index);
    }
    // The remembered choice comes back; the selection box spans the map corners of its pixels.
    m_map->SetSelectionBox(100, 50, 612, 306);
    // The selection is set before the dialog opens, and its button is then enabled.
    open();
    EXPECT_EQ(qobject_cast<QComboBox*>(m_dlg->GetDlgItem(CPublicCadastralMapDlg::IDC_LAYER_KIND))->currentIndex(), 1);
    ASSERT_TRUE(m_dlg->GetDlgItem(CPublicCadastralMapDlg::IDC_SELECTION)->isEnabled());
    click(CPublicCadastralMapDlg::IDC_SELECTION);
    QFile::remove(m_site.filePath(u"requests.log"_s));
    click(1);
    const QStringList sent = requests();
    ASSERT_FALSE(sent.isEmpty());
    // Pixels divided by the scale of 0.512 give metres: x runs from 410195.3125 to 411195.3125 and
    // y from 6179402.34375 to 6179902.34375, a box of 1000 by 500 m.
    const double x1 = kX0 + 100 / kScale, x2 = kX0 + 612 / kScale, y2 = kY0 - 50 / kScale, y1 = kY0 - 306 / kScale;
    const auto sel = ProjBox(x1, y1, x2, y2);
    const auto b = RequestBox(sent[0]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], sel[i], 0.01) << i;
    // The top edge is taken from the dialog's own box, which keeps the projected value.
    EXPECT_NEAR(m_dlg->GetSelectionBox().ymax, sel[3], 0.01);
}

TEST_F(PublicCadastralMapTest, AnswersThatGiveNoPicture)
{
    struct Case {
        const char* name;
        QByteArray json;
        QString message;
    };
    // A width of 0, or xmax equal to xmin, leaves no usable pixel size, so both count as no
    // picture, just like an empty href. Only text that is not JSON gets the parsing message.
    const Case cases[] = {
        {"no href", answer(QString()), u"Сервер не вернул изображение"_s},
        {"not JSON", "<html>busy</html>", u"Ошибка парсинга ответа"_s},
        {"zero width", answer(u"img.png"_s, 0), u"Сервер не вернул изображение"_s},
        {"flat extent", answer(u"img.png"_s, 1024, "\"xmin\" : 5, \"ymin\" : 1, \"xmax\" : 5, \"ymax\" : 9"),
         u"Сервер не вернул изображение"_s},
    };
    for (const Case& c : cases) {
        serve(c.json);
        open();
        m_messages.clear();
        click(1);
        EXPECT_EQ(m_messages, QStringList{c.message}) << c.name;
        // The dialog stays open after a refused answer, with no layer made.
        EXPECT_FALSE(closed()) << c.name;
        EXPECT_EQ(m_dlg->GetCreatedLayer(), nullptr);
    }
    EXPECT_TRUE(tempFiles().isEmpty());
    EXPECT_EQ(m_gis->GetLayersCount(), 0);
}

TEST_F(PublicCadastralMapTest, ReadAnswerGivesTheAffine)
{
    CPublicCadastralMapDlg::SAnswer a;
    QString error;
    ASSERT_TRUE(CPublicCadastralMapDlg::ReadAnswer(answer(), a, error)) << error.toStdString();
    EXPECT_EQ(a.href, u"http://127.0.0.1:%1/img.png"_s.arg(m_port));
    EXPECT_EQ(a.width, 1024);
    EXPECT_EQ(a.height, 1024);
    // The pixel size is (4189048.5 - 4187000.5) / 1024 = 2. Third and sixth come the left and top
    // edges. The y step is positive although rows run down from the top edge.
    const double expected[6] = {2.0, 0, 4187000.5, 0, 2.0, 7510048.25};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(a.affine[i], expected[i]) << i;
    // A size given as text is no plain value.
    EXPECT_FALSE(CPublicCadastralMapDlg::ReadAnswer(
        "{\"href\":\"x\",\"width\":{\"v\":3},\"height\":4,\"extent\":{\"xmin\":0,\"ymin\":0,\"xmax\":1,\"ymax\":1}}", a, error));
    EXPECT_EQ(error, u"Сервер не вернул изображение"_s);
}

TEST_F(PublicCadastralMapTest, FailedDownloadAskedAgainOrGivenUp)
{
    serve(answer());
    // No: the dialog closes without a layer.
    writeSite(u"fail"_s, "1");
    open();
    // The reply to the message box has to be ready before the click, because the box is answered
    // while click() is still running.
    m_answers = {plat::IDNO};
    click(1);
    EXPECT_EQ(m_messages, QStringList{u"Не удалось получить данные!\nПовторить запрос?"_s});
    EXPECT_TRUE(closed());
    EXPECT_EQ(m_gis->GetLayersCount(), 0);
    // Yes: the request goes again and the layer comes.
    writeSite(u"fail"_s, "1");
    QFile::remove(m_site.filePath(u"requests.log"_s));
    m_messages.clear();
    open();
    m_answers = {plat::IDYES};
    click(1);
    EXPECT_EQ(m_messages.size(), 1);
    const QStringList sent = requests();
    // The failed export, the same export again, then the picture. The repeat succeeds without the
    // test touching the site, so the file named "fail" spoils one request only.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_TRUE(closed());
    EXPECT_NE(m_dlg->GetCreatedLayer(), nullptr);
}

TEST_F(PublicCadastralMapTest, CancelDuringTheImageDownload)
{
    serve(answer(u"slow.png"_s));
    CBusyIndicator busy;
    m_gis->SetBusyIndicator(&busy);
    open();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The timer fires while click(1) below is still waiting for the download. Ticks before the
        // indicator is shown do nothing.
        if (QPushButton* b = busy.GetCancelButton(); b && busy.IsShown()) b->click();
    });
    timer.start(50);
    QElapsedTimer t;
    t.start();
    click(1);
    // The time limit shows that the cancel cuts the download short.
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_gis->GetLayersCount(), 0);
    EXPECT_TRUE(tempFiles().isEmpty());
    // The indicator is a local of this test, so the engine must let go of it before it is
    // destroyed; TearDown still uses the engine.
    m_gis->SetBusyIndicator(nullptr);
}

TEST_F(PublicCadastralMapTest, TemporaryLayersFilesAndTheirEnd)
{
    serve(answer());
    open();
    click(1);
    ASSERT_TRUE(closed());
    auto* first = dynamic_cast<CTempRasterLayer*>(m_dlg->GetCreatedLayer());
    ASSERT_NE(first, nullptr);
    // The number is the first free one in the temporary folder, so the second fetch below gets 2.
    EXPECT_EQ(m_dlg->GetWrittenFile(), m_tmp + u"ПКК_кад.деление_1.png"_s);
    EXPECT_EQ(first->m_name, u"ПКК_кад.деление_1"_s);
    // A temporary layer reports no storage path, although GetWrittenFile names its file.
    EXPECT_EQ(first->GetStoragePath(), QString());
    EXPECT_EQ(first->m_projection.m_type, int(CGeoProjection::eSphericalMercator));
    EXPECT_EQ(first->m_projection.m_ellipsoid, CGeoProjection::kWGS84);
    double a[6];
    first->GetRaster()->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    const double expected[6] = {2.0, 0, 4187000.5, 0, 2.0, 7510048.25};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(a[i], expected[i]) << i;
    // The 8-pixel picture lies on the answer's extent scaled to its pixels, north up.
    CVectorPoint mn, mx;
    ASSERT_EQ(first->CalcBounds(mn, mx), nullptr);
    EXPECT_DOUBLE_EQ(mn.x, 4187000.5);
    // Eight real pixels of 2 m make 16 m. The pixel size comes from the declared width of 1024,
    // not from the picture's own.
    EXPECT_DOUBLE_EQ(mx.x, 4187000.5 + 16);
    EXPECT_DOUBLE_EQ(mx.y, 7510048.25);
    EXPECT_DOUBLE_EQ(mn.y, 7510048.25 - 16);
    ASSERT_EQ(m_map->GetLayersList().size(), 1u);
    auto* entry = dynamic_cast<CTempRasterMapLayer*>(m_map->GetLayersList().back());
    ASSERT_NE(entry, nullptr);
    // The three shifts ask for the channels one by one, and all start with the same values. The
    // 0.5 is not the picture's alpha: 128 / 255 is 0.502, which would miss the tolerance.
    for (int shift : {32, 16, 0}) {
        double b = 0, c = 0, al = 0;
        entry->GetChannelValues(shift, b, c, al);
        EXPECT_NEAR(b, 1, 1e-3) << shift;
        EXPECT_NEAR(c, 1, 1e-3) << shift;
        EXPECT_NEAR(al, 0.5, 1e-3) << shift;
    }
    // A second fetch beside the first file.
    open();
    click(1);
    ASSERT_NE(m_dlg->GetCreatedLayer(), nullptr);
    EXPECT_EQ(m_dlg->GetWrittenFile(), m_tmp + u"ПКК_кад.деление_2.png"_s);
    EXPECT_EQ(tempFiles(), (QStringList{u"ПКК_кад.деление_1.png"_s, u"ПКК_кад.деление_2.png"_s}));
    // The frame XML names neither; closing the layers deletes their files.
    SGisFrameXMLParams params;
    std::unique_ptr<_tagXMLNode> xml(m_map->ExportToXML(&params));
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->GetChild(u"Layers")->m_children.size(), 0u);
    CGeoLayersArray all;
    // The layers are collected before any is closed, so closing cannot shift the indexes during
    // the walk. The pointers first and entry must not be used afterwards.
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) all.push_back(m_gis->GetLayer(i));
    m_gis->DoCloseLayers(&all, false);
    EXPECT_TRUE(QDir(m_tmp).entryList(QDir::Files).isEmpty()) << QDir(m_tmp).entryList(QDir::Files).join(u' ').toStdString();
}

TEST_F(PublicCadastralMapTest, ImageThatCannotBeOpened)
{
    serve(answer(u"junk.png"_s));
    writeSite(u"junk.png"_s, "not a picture at all");
    open();
    click(1);
    // The download itself worked and only opening failed: the dialog closes silently and the file
    // already written is removed.
    EXPECT_TRUE(closed());
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_gis->GetLayersCount(), 0);
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(PublicCadastralMapTest, TemporaryFileThatCannotBeWritten)
{
    serve(answer());
    // This folder is never created, so the download succeeds and saving the picture fails.
    m_gis->GetSettings()->TemporaryPath = Path(u"missing/folder/"_s);
    open();
    click(1);
    EXPECT_EQ(m_messages, QStringList{u"Ошибка сохранения файла"_s});
    // Unlike a picture that cannot be opened, a failed save brings a message and keeps the dialog
    // open.
    EXPECT_FALSE(closed());
    EXPECT_EQ(m_gis->GetLayersCount(), 0);
}

TEST_F(PublicCadastralMapTest, PermanentLayerWithItsReference)
{
    serve(answer());
    open();
    click(CPublicCadastralMapDlg::IDC_PERMANENT);
    EXPECT_TRUE(m_dlg->GetDlgItem(CPublicCadastralMapDlg::IDC_BROWSE)->isEnabled());
    // Without a path the dialog only reports it and stays open, so the test can go on with the
    // same dialog.
    click(1);
    EXPECT_EQ(m_messages, QStringList{u"Не задан путь к постоянному слою"_s});
    const QString path = Path(u"photo.png"_s);
    m_fileAnswers = {path};
    click(CPublicCadastralMapDlg::IDC_BROWSE);
    EXPECT_EQ(m_dlg->GetDlgItemText(CPublicCadastralMapDlg::IDC_PATH), path);
    click(1);
    ASSERT_TRUE(closed());
    CRasterGeoLayer* layer = m_dlg->GetCreatedLayer();
    ASSERT_NE(layer, nullptr);
    // A permanent layer is a plain raster layer with a storage path, not the temporary kind whose
    // file goes when it is closed.
    EXPECT_EQ(dynamic_cast<CTempRasterLayer*>(layer), nullptr);
    EXPECT_EQ(layer->GetStoragePath(), path);
    EXPECT_TRUE(QFile::exists(path + u".xref"_s));
    std::unique_ptr<_tagXMLNode> xref(_tagXMLNode::LoadFromFile(path + u".xref"_s));
    ASSERT_TRUE(xref);
    EXPECT_EQ(xref->m_name, u"VeltaRasterReferencing"_s);
    const _tagXMLNode* params = xref->GetChild(u"ReferencingParams");
    ASSERT_TRUE(params);
    // The left edge is stored as text with twenty decimals; it is the third value of the affine.
    EXPECT_EQ(*params->GetChildValue(u"cx"), u"4187000.50000000000000000000"_s);
    EXPECT_EQ(layer->m_projection.m_type, int(CGeoProjection::eSphericalMercator));
    // The same path again is refused while the layer is open.
    m_messages.clear();
    open();
    click(CPublicCadastralMapDlg::IDC_PERMANENT);
    // Two replies are needed: after the refusal the file is asked for again, and the empty name
    // stands for a cancel. The path then stays empty.
    m_fileAnswers = {path, QString()};
    click(CPublicCadastralMapDlg::IDC_BROWSE);
    EXPECT_EQ(m_messages, QStringList{u"Этот файл уже открыт!"_s});
    EXPECT_TRUE(m_dlg->GetPermanentPath().isEmpty());
    // A fresh engine opens it in place.
    m_dlg.reset();
    m_map.reset();
    m_gis.reset();
    // The new engine knows nothing of the earlier layer, so the affine and the projection checked
    // below can only come from the files on disk.
    m_gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
    m_gis->LoadResourceModule();
    m_gis->CreateSettings();
    CRasterGeoLayer* again = nullptr;
    ASSERT_EQ(m_gis->OpenRasterLayer(path, &again), nullptr);
    double a[6];
    again->GetRaster()->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    EXPECT_DOUBLE_EQ(a[0], 2.0);
    EXPECT_DOUBLE_EQ(a[2], 4187000.5);
    EXPECT_DOUBLE_EQ(a[5], 7510048.25);
    EXPECT_EQ(again->m_projection.m_type, int(CGeoProjection::eSphericalMercator));
}

TEST_F(PublicCadastralMapTest, ControlsByIdAndTheLink)
{
    open();
    // No selection box was set on the map, so that choice is not offered; the screen and a
    // temporary layer are the defaults.
    EXPECT_FALSE(m_dlg->GetDlgItem(CPublicCadastralMapDlg::IDC_SELECTION)->isEnabled());
    EXPECT_TRUE(m_dlg->IsScreen());
    EXPECT_TRUE(m_dlg->IsTemp());
    EXPECT_FALSE(m_dlg->GetDlgItem(CPublicCadastralMapDlg::IDC_BROWSE)->isEnabled());
    EXPECT_EQ(m_dlg->GetDlgItemText(CPublicCadastralMapDlg::IDC_WIDTH), u"1024"_s);
    // The view box is about 2000 m wide at this latitude in spherical Mercator.
    const double ratio = m_dlg->GetViewBox().ratio;
    EXPECT_GT(ratio, 0.9);
    QWidget* ok = m_dlg->GetDlgItem(1);
    struct Row {
        const char* width;
        bool enabled;
    };
    // The view ratio scales the height, so the limit case is checked with the ratio's own 4096.
    const int limit = int(4096 / std::max(1.0, ratio));
    // Lies beyond the limit on both sides: a ratio of 0.8 gives 5122 with a height of 4097. Both
    // arrays are named because the rows keep pointers into them.
    const QByteArray fits = QByteArray::number(limit), over = QByteArray::number(int(4097 / std::min(1.0, ratio)) + 1);
    // The last row puts 1024 back, on which the width and height checks after the loop depend.
    const Row rows[] = {{"1", true}, {fits.constData(), true}, {over.constData(), false}, {"0", false}, {"", false}, {"1024", true}};
    for (const Row& r : rows) {
        // Setting the text is enough to run the check; no click is needed.
        m_dlg->SetDlgItemText(CPublicCadastralMapDlg::IDC_WIDTH, QString::fromLatin1(r.width));
        EXPECT_EQ(ok->isEnabled(), r.enabled) << r.width;
    }
    EXPECT_EQ(m_dlg->GetWidth(), 1024);
    EXPECT_EQ(m_dlg->GetDlgItemText(CPublicCadastralMapDlg::IDC_HEIGHT), QString::number(int(std::trunc(1024 * ratio))));
    QUrl opened;
    CPublicCadastralMapDlg::sm_openUrl = [&](const QUrl& u) { opened = u; };
    // The link is worked by a command message with its id instead of click(), which takes the test
    // through the dialog's own message handling.
    plat::SendMessage(m_dlg->GetDialog(), WM_COMMAND, plat::MAKEWPARAM(CPublicCadastralMapDlg::IDC_LINK, 0),
                      LPARAM(m_dlg->GetDlgItem(CPublicCadastralMapDlg::IDC_LINK)));
    EXPECT_EQ(opened.toString(), u"https://pkk.rosreestr.ru/#x=13281115&y=9054584&z=3&app=info&opened=1"_s);
}

// The table of the width check over a square box: 4096 allowed, 4097 and a zero height refused,
// and the metres per pixel of 2000 m over 1024 pixels.
TEST_F(PublicCadastralMapTest, WidthTableOverASquareBox)
{
    // A map in spherical Mercator itself: the view box is the square of the view.
    m_map->GetMapSettings()->MapProjection = CPublicCadastralMapDlg::ServiceSystem();
    // Projection and position are set before the dialog opens, since its box is checked right
    // after that.
    m_map->SetViewPosition(4187000, 7510000, kScale);
    open();
    EXPECT_NEAR(m_dlg->GetViewBox().ratio, 1.0, 1e-9);
    // 2000 / 1024 is 1.953, shown with two decimals.
    EXPECT_EQ(m_dlg->GetDlgItemText(CPublicCadastralMapDlg::IDC_METRES_PER_PIXEL), u"1.95"_s);
    EXPECT_TRUE(m_dlg->GetDlgItemText(CPublicCadastralMapDlg::IDC_BOX_WIDTH).startsWith(u"2000"_s));
    QWidget* ok = m_dlg->GetDlgItem(1);
    // The allowed row comes last, so the field holds 12 for the height check after the loop.
    const std::pair<const char*, bool> rows[] = {{"4096", true}, {"4097", false}, {"-3", false}, {"12", true}};
    for (const auto& [w, enabled] : rows) {
        m_dlg->SetDlgItemText(CPublicCadastralMapDlg::IDC_WIDTH, QString::fromLatin1(w));
        EXPECT_EQ(ok->isEnabled(), enabled) << w;
    }
    EXPECT_EQ(m_dlg->GetDlgItemText(CPublicCadastralMapDlg::IDC_HEIGHT), u"12"_s);
    // A selection whose height truncates to 0 at width 1 refuses it.
    m_map->SetSelectionBox(0, 0, 500, 1);
    open();
    click(CPublicCadastralMapDlg::IDC_SELECTION);
    // The selection is 500 by 1 pixels, so its ratio is 0.002 and a width of 1 gives a height of
    // 0.
    m_dlg->SetDlgItemText(CPublicCadastralMapDlg::IDC_WIDTH, u"1"_s);
    EXPECT_FALSE(m_dlg->GetDlgItem(1)->isEnabled());
    // Back to the view: its square ratio allows the width again.
    click(CPublicCadastralMapDlg::IDC_VIEW);
    // The switch alone repeats the check: the width is still 1, and a ratio of 1 makes the height
    // 1 as well.
    EXPECT_TRUE(m_dlg->GetDlgItem(1)->isEnabled());
    EXPECT_EQ(m_dlg->GetDlgItemText(CPublicCadastralMapDlg::IDC_HEIGHT), u"1"_s);
}

// velta-render --pkk over a stored layer in UTM 37N: both kinds at the view, then a refused
// answer and a permanent file.
TEST_F(PublicCadastralMapTest, VeltaRenderPkk)
{
    const QString base = Path(u"parcels"_s);
    {
        std::unique_ptr<CVectorGeoLayer> temp(m_gis->CreateTemporaryGeoLayer(u"scratch"_s, nullptr));
        ASSERT_TRUE(temp);
        // Taken out of the engine's list, because the unique_ptr deletes the layer at the end of
        // this block.
        m_gis->RemoveLayer(temp.get());
        // The tool gets no other word on the coordinate system than the projection stored with
        // this layer.
        temp->m_projection = Utm37();
        CVectorObject* o = temp->CreateNewObject(1, nullptr, 3);
        ASSERT_TRUE(o);
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        // A triangle of three corners; the fourth point repeats the first to close the ring.
        p.m_points = {{kX0, kY0 - 500, 0, 0}, {kX0 + 500, kY0 - 500, 0, 0}, {kX0 + 500, kY0, 0, 0}, {kX0, kY0 - 500, 0, 0}};
        o->m_primitives.push_back(std::move(p));
        // The bounds are worked out only after the points are in the object, before the copy is
        // saved.
        o->m_entry->CalcMinMax();
        ASSERT_EQ(Loader()->SaveLayerCopyToFile(temp.get(), base, &temp->m_projection), nullptr);
    }
    const auto run = [&](QStringList extra) {
        QProcess p;
        // The tool's temporary folder lies in this test's folder (the default one is shared).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir().mkpath(Path(u"tooltmp"_s));
        env.insert(u"TMPDIR"_s, Path(u"tooltmp"_s));
        p.setProcessEnvironment(env);
        QStringList args{u"--pkk"_s, u"http://127.0.0.1:%1"_s.arg(m_port), base};
        p.start(QStringLiteral(VELTA_BIN_DIR "/velta-render"), args + extra);
        EXPECT_TRUE(p.waitForFinished(60000));
        // A refused answer is a normal run too: the exit code must be 0 for it, and the message
        // goes to the output.
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    serve(answer());
    // Seventeen digits carry the scale through text without loss; the position is in whole metres
    // and needs no decimals.
    const QStringList lines = run({u"1"_s, u"2"_s, u"--view"_s, QString::number(kX0, 'f', 0), QString::number(kY0, 'f', 0),
                                   QString::number(kScale, 'g', 17)});
    // A file line and a layer line for each of the two kinds, then one deleted line for each file.
    ASSERT_EQ(lines.size(), 6) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"file\t"_s) && lines[0].endsWith(u"/ПКК_кад.деление_1.png"_s)) << lines[0].toStdString();
    // After the name come the six values of the affine, in the order that ReadAnswer gives them.
    EXPECT_EQ(lines[1], u"layer\tПКК_кад.деление_1\t2\t0\t4187000.5\t0\t2\t7510048.25"_s);
    EXPECT_TRUE(lines[2].endsWith(u"/ПКК_Зоны_1.png"_s)) << lines[2].toStdString();
    EXPECT_EQ(lines[3], u"layer\tПКК_Зоны_1\t2\t0\t4187000.5\t0\t2\t7510048.25"_s);
    EXPECT_TRUE(lines[4].startsWith(u"deleted\t"_s) && lines[4].endsWith(u"\t1"_s)) << lines[4].toStdString();
    EXPECT_TRUE(lines[5].endsWith(u"\t1"_s));
    const QStringList sent = requests();
    ASSERT_GE(sent.size(), 3);
    EXPECT_TRUE(sent[0].contains(u"/CadastreObjects/"_s));
    // Index 1 is the picture of the first kind, so the export of the second kind is at index 2.
    EXPECT_TRUE(sent[2].contains(u"/ZONES/"_s));

    // A refused answer is a message and the dialog closed; the selection and a permanent file.
    serve(answer(QString()));
    // The selection is given in map metres here, not in pixels.
    EXPECT_EQ(run({u"1"_s, u"--select"_s, u"410000"_s, u"6179000"_s, u"410500"_s, u"6179600"_s}),
              (QStringList{u"message\tСервер не вернул изображение"_s, u"closed"_s}));
    serve(answer());
    const QString photo = Path(u"photo.png"_s);
    const QStringList kept = run({u"1"_s, u"--permanent"_s, photo});
    // The closing 0 says that the permanent file was kept, where the temporary files above ended
    // with 1.
    EXPECT_EQ(kept, (QStringList{u"file\t"_s + photo, u"layer\tphoto\t2\t0\t4187000.5\t0\t2\t7510048.25"_s,
                                 u"deleted\t"_s + photo + u"\t0"_s}));
    EXPECT_TRUE(QFile::exists(photo + u".xref"_s));
}

}  // namespace

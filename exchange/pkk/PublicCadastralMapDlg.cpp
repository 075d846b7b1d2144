/*
 * Downloads a picture of the public cadastral map for the current view or selection and adds it to
 * the map as a georeferenced raster layer. The constructor works out both areas in the service's
 * projection, and the controls choose between them. OnOK then asks the server for a JSON answer,
 * takes the picture's address and extent from it, fetches the picture and hands it to the
 * temporary or the permanent route. Downloads run in the task pool while the dialog polls them. A
 * temporary file goes away with its layer, whereas a permanent one is saved with a reference file
 * beside it.
 */
#include "exchange/pkk/PublicCadastralMapDlg.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/controls/HyperLinkAdvanced.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/json/JSONItem.h"
#include "foundation/task/AsyncTask.h"
#include "foundation/task/InternetDownload.h"
#include "foundation/xml/XmlNode.h"
#include "mapview/PlainMap.h"
#include "model/proj/VectorTransformer.h"
#include "platform/file/TempFiles.h"
#include "platform/text/Format.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterBase.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

// Replaceable, so that OnAbout can be run without starting a browser; an empty function is allowed
// and does nothing.
std::function<void(const QUrl&)> CPublicCadastralMapDlg::sm_openUrl = [](const QUrl& url) {
    QDesktopServices::openUrl(url);
};
// Static, so the layer kind picked in one dialog is offered again by the next. OnOK stores it and
// OnInitDialog restores it.
int CPublicCadastralMapDlg::sm_rememberedIndex = 0;

// ---- Temporary raster layers --------------------------------------------------------------------

CTempRasterLayer::~CTempRasterLayer()
{
    // The reader lets go of the file before it is deleted.
    CRasterBase* raster = m_pRaster;
    // Cleared before the delete so that nothing running later, the base destructor included, meets
    // a pointer to a freed raster.
    m_pRaster = nullptr;
    delete raster;
    // An empty path means this layer owns no file.
    if (!m_tempFilePath.isEmpty()) QFile::remove(m_tempFilePath);
}

CTempRasterMapLayer* CTempRasterMapLayer::sCreate(CTempRasterLayer* layer)
{
    auto* entry = new (std::nothrow) CTempRasterMapLayer;
    // Returns null when memory runs out; Clone and addToMap both cope with that.
    if (entry) entry->Init(layer);
    return entry;
}

CMapLayer* CTempRasterMapLayer::Clone(CMapLayer* target) const
{
    // Without a target, the layer's real type decides which entry is made, so a copy of a
    // temporary entry is temporary too. The new entry refers to the same raster layer; the base
    // version then copies the rest.
    if (!target) {
        auto* temp = dynamic_cast<CTempRasterLayer*>(m_rasterLayer);
        target = temp ? static_cast<CMapLayer*>(sCreate(temp)) : CRasterMapLayer::sCreate(m_rasterLayer);
        if (!target) return nullptr;
    }
    return CRasterMapLayer::Clone(target);
}

// ---- Requests and answers -----------------------------------------------------------------------

QString CPublicCadastralMapDlg::LayerLabel(int kind) { return kind == 2 ? u"ПКК_Зоны"_s : u"ПКК_кад.деление"_s; }

QString CPublicCadastralMapDlg::RequestPath(int kind, const SBox& box)
{
    // The requested area is a square standing on ymin, to suit the square picture of 1024 by 1024.
    // A box from x 100 to 300 with ymin 50 gets a top of 250; ymax is not used.
    const double top = box.ymin + (box.xmax - box.xmin);
    // Kind 2 asks for zones and any other kind for the cadastral division. In the format %%2C
    // comes out as %2C, an encoded comma, and f=pjson requests a JSON description instead of the
    // image itself.
    if (kind == 2)
        return plat::Format(u"/arcgis/rest/services/PKK6/ZONES/MapServer/export?layers=show%%3A6%%2C11%%2C5%%2C4%%2C3%%2C2%%2C1"
                            u"&dpi=96&format=PNG&bbox=%f%%2C%f%%2C%f%%2C%f&bboxSR=102100&imageSR=102100&size=%d%%2C%d"
                            u"&transparent=true&f=pjson&_ts=1588352689779",
                            box.xmin, box.ymin, box.xmax, top, 1024, 1024);
    return plat::Format(u"/arcgis/rest/services/PKK6/CadastreObjects/MapServer/export?dpi=96&format=PNG"
                        u"&bbox=%f%%2C%f%%2C%f%%2C%f&bboxSR=102100&imageSR=102100&size=%d%%2C%d&transparent=true&f=pjson",
                        box.xmin, box.ymin, box.xmax, top, 1024, 1024);
}

bool CPublicCadastralMapDlg::ReadAnswer(const QByteArray& bytes, SAnswer& answer, QString& error)
{
    // Both outputs are reset first, so values from an earlier answer cannot survive a failure.
    answer = SAnswer();
    error.clear();
    CJSONItem json;
    // The parser takes an int length, so a larger size is cut to INT32_MAX and does not wrap to a
    // negative one.
    if (!json.StartParseData(bytes.constData(), int(std::min<qsizetype>(bytes.size(), INT32_MAX)))) {
        error = u"Ошибка парсинга ответа"_s;
        return false;
    }
    answer.href = json[u"href"_s].asString();
    // A field that is missing or holds an object counts as 0, which the test below rejects as a
    // picture without size.
    const auto plain = [](const CJSONItem& item) { return item.GetKind() == CJSONItem::eValue ? item.asInt() : 0; };
    answer.width = plain(json[u"width"_s]);
    answer.height = plain(json[u"height"_s]);
    const CJSONItem& extent = json[u"extent"_s];
    answer.xmin = extent[u"xmin"_s].asDouble();
    answer.ymin = extent[u"ymin"_s].asDouble();
    answer.xmax = extent[u"xmax"_s].asDouble();
    answer.ymax = extent[u"ymax"_s].asDouble();
    const double w = answer.xmax - answer.xmin, h = answer.ymax - answer.ymin;
    // A picture without size or extent has no transform (the division would give inf or nan).
    if (answer.href.isEmpty() || answer.width <= 0 || answer.height <= 0 || !std::isfinite(w) || !std::isfinite(h) ||
        w == 0 || h == 0 || !std::isfinite(answer.xmin) || !std::isfinite(answer.ymax)) {
        error = u"Сервер не вернул изображение"_s;
        return false;
    }
    // In the order ax, bx, cx, ay, by, cy that WriteReference names. bx and ay are zero because
    // the picture is not rotated. An extent 2048 wide over 1024 pixels gives ax = 2.
    const double a[6] = {w / answer.width, 0, answer.xmin, 0, h / answer.height, answer.ymax};
    std::copy(std::begin(a), std::end(a), answer.affine);
    return true;
}

QString CPublicCadastralMapDlg::ServerAddress(CGisMain* gis)
{
    const CGisSettings* s = gis ? gis->GetSettings() : nullptr;
    // Without settings, the defaults of a fresh CGisSettings apply. Trailing slashes are then
    // dropped because RequestPath starts with one.
    QString server = s ? s->PublicCadastralMapServer : CGisSettings().PublicCadastralMapServer;
    while (server.endsWith(u'/')) server.chop(1);
    return server;
}

QString CPublicCadastralMapDlg::AboutAddress(CGisMain* gis)
{
    const CGisSettings* s = gis ? gis->GetSettings() : nullptr;
    const QString page = s ? s->PublicCadastralMapPage : CGisSettings().PublicCadastralMapPage;
    // What follows the # is handled by the page in the browser and is not sent to the server.
    return page + u"#x=13281115&y=9054584&z=3&app=info&opened=1"_s;
}

CGeoProjectionNamed CPublicCadastralMapDlg::ServiceSystem()
{
    // Has to agree with the code 102100, Web Mercator, in RequestPath: the box is computed in this
    // system, and the finished layer is given it as its projection.
    CGeoProjectionNamed p;
    p.m_type = CGeoProjection::eSphericalMercator;
    p.m_ellipsoid = CGeoProjection::kWGS84;
    return p;
}

bool CPublicCadastralMapDlg::ServiceBox(const CGeoProjection& mapSystem, double x1, double y1, double x2, double y2,
                                        SBox& box)
{
    // A map without a projection cannot be related to the service. On this and the next failure
    // the caller's box is left as it was.
    if (mapSystem.m_type == CGeoProjection::eNone) return false;
    CVectorTransformerAdvanced t;
    const CGeoProjectionNamed service = ServiceSystem();
    // The setters report failure by a non-zero result.
    if (t.SetSourceCS(&mapSystem) || t.SetDestanationCS(&service)) return false;
    // All four corners are needed: a rectangle on the map may come out turned or skewed in
    // Mercator, and two opposite corners would then miss part of it.
    const CVectorPoint corners[4] = {{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}};
    box = SBox();
    for (int i = 0; i < 4; ++i) {
        CVectorPoint p;
        t.TransformPoint(&corners[i], &p, 0);
        // The first corner seeds all four limits. Starting from the box's initial values instead
        // could leave a limit that no corner reaches.
        if (i == 0 || p.x < box.xmin) box.xmin = p.x;
        if (i == 0 || p.x > box.xmax) box.xmax = p.x;
        if (i == 0 || p.y < box.ymin) box.ymin = p.y;
        if (i == 0 || p.y > box.ymax) box.ymax = p.y;
    }
    const double w = box.xmax - box.xmin;
    // Height over width, used by OnChange to get the pixel height. Zero width gives 0 and avoids
    // the division.
    box.ratio = w != 0 ? (box.ymax - box.ymin) / w : 0;
    return true;
}

QString CPublicCadastralMapDlg::CreateTemporaryFile(const QString& folder, const QString& label, QFile* file)
{
    // Tries label_1.png, label_2.png and so on. The folder is joined without a separator, so it
    // has to end with one. On success the file is returned open for writing.
    for (int i = 1; i < 100000; ++i) {
        const QString path = plat::Format(u"%s%s_%d.png", folder, label, i);
        if (QFileInfo::exists(path)) continue;
        file->setFileName(path);
        // Created exclusively: a file made meanwhile by another fetch is never shared.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) return path;
        // Opening failed although the name is still free, so the cause is the folder and not a
        // rival file; further numbers would fail too. If the file does exist by now, the loop
        // moves on.
        if (!QFileInfo::exists(path)) return QString();
    }
    return QString();
}

bool CPublicCadastralMapDlg::WriteReference(const QString& raster, const CGeoProjectionNamed& system,
                                            const double affine[6])
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
    _tagXMLNode* node = root ? root->AppendChild(u"ReferencingParams"_s) : nullptr;
    if (!node) return false;
    // Same order as the affine array, since names and values are paired by index.
    static const char16_t* const kNames[6] = {u"ax", u"bx", u"cx", u"ay", u"by", u"cy"};
    for (int i = 0; i < 6; ++i)
        if (!node->AppendChild(QString::fromUtf16(kNames[i]), plat::Format(u"%.20f", affine[i]))) return false;
    _tagXMLNode* proj = node->AppendChild(u"Projection"_s);
    if (!proj) return false;
    system.ExportAsXML(proj);
    // Written beside, then renamed into place.
    const QString xref = raster + u".xref"_s;
    const QString temporary = xref + u".new"_s;
    // A failed save removes only the partial file; an earlier reference is still in place.
    if (!root->SaveToFile(temporary)) {
        QFile::remove(temporary);
        return false;
    }
    // QFile::rename does not replace an existing file, so the old reference has to go first.
    QFile::remove(xref);
    return QFile::rename(temporary, xref);
}

// ---- The dialog ---------------------------------------------------------------------------------

CPublicCadastralMapDlg::CPublicCadastralMapDlg(CPlainMap* map, QWidget* parent)
    : plat::CDialog(IDD, parent), m_map(map), m_gis(map ? map->GetGisMain() : nullptr),
      m_serviceSystem(ServiceSystem())
{
    OnControl(IDC_VIEW, plat::BN_CLICKED, [this] { OnChangeGSize(); });
    OnControl(IDC_SELECTION, plat::BN_CLICKED, [this] { OnChangeGSize(); });
    OnControl(IDC_WIDTH, plat::EN_CHANGE, [this] { OnChangeHSizePX(); });
    OnControl(IDC_TEMPORARY, plat::BN_CLICKED, [this] { OnTarget(); });
    OnControl(IDC_PERMANENT, plat::BN_CLICKED, [this] { OnTarget(); });
    OnControl(IDC_BROWSE, plat::BN_CLICKED, [this] { OnSetTarget(); });
    OnControl(IDC_LINK, plat::BN_CLICKED, [this] { OnAbout(); });
    // Done before there is a window, so OnInitDialog already knows whether a selection can be
    // offered.
    computeBoxes();
}

void CPublicCadastralMapDlg::computeBoxes()
{
    if (!m_map || !m_map->GetMapSettings()) return;
    const CGeoProjection& system = m_map->GetMapSettings()->MapProjection;
    // The 1024-pixel square whose upper-left corner is the view position.
    const double x0 = m_map->GetViewXLeftTop(), y0 = m_map->GetViewYLeftTop();
    const double scale = m_map->GetViewScale();
    // Scale is pixels per map unit: at scale 2 the 1024 pixels cover 512 units. A scale of zero or
    // less gives an empty square.
    const double c = scale > 0 ? 1024 / scale : 0;
    // Map y grows upwards, so the square reaches down from y0 to y0 - c.
    ServiceBox(system, x0, y0 - c, x0 + c, y0, m_viewBox);
    double l = 0, t = 0, r = 0, b = 0;
    CVectorTransformer* screen = m_map->GetBaseTransformer();
    // The selection is in screen coordinates. Its corners may swap order when converted, as screen
    // y runs downwards, so they are sorted before use; a selection without width or height does
    // not count.
    if (screen && m_map->GetSelectionBox(l, t, r, b)) {
        const C2DPoint s1{l, t}, s2{r, b};
        CVectorPoint p1, p2;
        screen->ScreenToMapD(&s1, &p1);
        screen->ScreenToMapD(&s2, &p2);
        if (p1.x != p2.x && p1.y != p2.y)
            m_hasSelection = ServiceBox(system, std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::max(p1.x, p2.x),
                                        std::max(p1.y, p2.y), m_selectionBox);
    }
}

bool CPublicCadastralMapDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_LAYER_KIND))) {
        combo->clear();
        // The number attached to each item is the kind that OnOK passes to RequestPath and
        // LayerLabel.
        combo->addItem(u"Кадастровое деление"_s, 1);
        combo->addItem(u"Зоны"_s, 2);
        combo->setCurrentIndex(std::clamp(sm_rememberedIndex, 0, 1));
    }
    CheckRadioButton(IDC_VIEW, IDC_SELECTION, IDC_VIEW);
    CheckRadioButton(IDC_TEMPORARY, IDC_PERMANENT, IDC_TEMPORARY);
    // The choice is offered only when computeBoxes found a usable selection.
    if (QWidget* selection = GetDlgItem(IDC_SELECTION)) selection->setEnabled(m_hasSelection);
    if (QWidget* old = GetDlgItem(IDC_LINK)) {
        // Takes the place of the plain control under the same ID and with its caption, so the
        // click handler set in the constructor still applies.
        auto* link = new CHyperLinkAdvanced;
        link->setText(plat::GetWindowText(old));
        QFont bold = GetDialog()->font();
        bold.setBold(true);
        link->setFont(bold);
        link->setCursor(Qt::PointingHandCursor);
        ReplaceDlgItem(IDC_LINK, link);
    }
    // Brings the path controls into line with the radio button just checked.
    OnTarget();
    m_width = 1024;
    m_height = 1024;
    // Source 0 matches no control, so the width field is filled in as well.
    UpdateControls(0);
    return true;
}

// Without a window this and IsTemp answer true, the same choices that OnInitDialog checks at
// first.
bool CPublicCadastralMapDlg::IsScreen() const { return !GetDialog() || IsDlgButtonChecked(IDC_VIEW); }
bool CPublicCadastralMapDlg::IsTemp() const { return !GetDialog() || IsDlgButtonChecked(IDC_TEMPORARY); }

// Both area buttons pass the same ID; what matters to UpdateControls is just that it is not
// IDC_WIDTH.
void CPublicCadastralMapDlg::OnChangeGSize() { OnChange(IDC_VIEW); }
void CPublicCadastralMapDlg::OnChangeHSizePX() { OnChange(IDC_WIDTH); }

void CPublicCadastralMapDlg::OnChange(UINT source)
{
    // UpdateControls writes the width field, which raises a change event and leads back here; the
    // flag stops that loop.
    if (m_updating) return;
    // The width as typed against the selected area's ratio; the area's change takes its ratio.
    const double ratio = selectedBox().ratio;
    // Text that is not a number gives 0 and fails the range test.
    const int w = GetDlgItemText(IDC_WIDTH).trimmed().toInt();
    // Width 1000 at ratio 0.75 gives 750. The height stays a double until it has passed the
    // limits, because converting a huge value to int is undefined.
    const double h = std::trunc(double(w) * ratio);
    const bool fits = w >= 1 && w <= 4096 && h >= 1 && h <= 4096;
    // Control 1 is the OK button. With a size that does not fit it is disabled, and the last valid
    // size is kept.
    if (QWidget* ok = GetDlgItem(1)) ok->setEnabled(fits);
    if (!fits) return;
    m_width = w;
    m_height = int(h);
    UpdateControls(source);
}

void CPublicCadastralMapDlg::UpdateControls(UINT source)
{
    if (!GetDialog()) return;
    m_updating = true;
    // While the user types, the field is left alone, as rewriting it would disturb the cursor.
    if (source != IDC_WIDTH) SetDlgItemText(IDC_WIDTH, QString::number(m_width));
    SetDlgItemText(IDC_HEIGHT, QString::number(m_height));
    const SBox& box = selectedBox();
    SetDlgItemText(IDC_BOX_WIDTH, CDataConverter::DoubleToStr(box.xmax - box.xmin, 2));
    SetDlgItemText(IDC_BOX_HEIGHT, CDataConverter::DoubleToStr(box.ymax - box.ymin, 2));
    SetDlgItemText(IDC_METRES_PER_PIXEL, CDataConverter::DoubleToStr(m_width ? (box.xmax - box.xmin) / m_width : 0, 2));
    m_updating = false;
}

void CPublicCadastralMapDlg::OnTarget()
{
    const bool temp = IsTemp();
    if (QWidget* w = GetDlgItem(IDC_PATH)) w->setEnabled(!temp);
    if (QWidget* w = GetDlgItem(IDC_BROWSE)) w->setEnabled(!temp);
    if (temp) {
        // Going back to a temporary layer forgets the chosen file, so a permanent one has to be
        // picked again before OnOK accepts it.
        m_permanentPath.clear();
        SetDlgItemText(IDC_PATH, QString());
    }
}

bool CPublicCadastralMapDlg::pathIsOpen(const QString& path) const
{
    if (!m_gis || path.isEmpty()) return false;
    // Only raster layers are compared, and by name regardless of case, so two spellings of one
    // path through different folders are not recognised as equal.
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) {
        auto* r = dynamic_cast<CRasterGeoLayer*>(m_gis->GetLayer(i));
        if (r && r->GetSourceFileName().compare(path, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

void CPublicCadastralMapDlg::SetPermanentPath(const QString& path)
{
    m_permanentPath = path;
    SetDlgItemText(IDC_PATH, path);
}

void CPublicCadastralMapDlg::OnSetTarget()
{
    plat::CFileDialog dialog(false, u"png"_s, QString(), plat::OFN_OVERWRITEPROMPT | plat::OFN_HIDEREADONLY,
                             u"*.png|*.png||"_s, GetDialog());
    // Returning false keeps the file dialog open for another choice.
    dialog.m_onFileOK = [this](plat::CFileDialog& d) {
        if (!pathIsOpen(d.GetPathName())) return true;
        plat::MessageBox(GetDialog(), u"Этот файл уже открыт!"_s, u"Ошибка"_s, plat::MB_OK | plat::MB_ICONERROR);
        return false;
    };
    if (dialog.DoModal() != plat::IDOK) return;
    SetPermanentPath(dialog.GetPathName());
}

void CPublicCadastralMapDlg::OnAbout()
{
    if (sm_openUrl) sm_openUrl(QUrl(AboutAddress(m_gis)));
}

void CPublicCadastralMapDlg::showError(const QString& text)
{
    // The map window owns the message when there is one; otherwise this dialog does.
    QWidget* owner = m_map && m_map->GetSafeHwnd() ? m_map->GetSafeHwnd() : GetDialog();
    plat::MessageBox(owner, text, u"Ошибка"_s,
                     plat::MB_OK | plat::MB_ICONERROR);
}

bool CPublicCadastralMapDlg::GetUrlData(const QString& url, QByteArray& bytes, const QString& caption)
{
    CAsyncTaskManager* pool = m_gis ? m_gis->GetAsyncTaskManager() : nullptr;
    if (!pool) return false;
    // Each pass is one attempt with a new task. The user's Yes after an error starts another, and
    // every other ending returns.
    for (;;) {
        bytes.clear();
        auto* task = new (std::nothrow) CAsyncInternetDownloadTaskData(url);
        if (!task) return false;
        pool->AddTask(task);
        CBusyIndicator* busy = m_gis->GetBusyIndicator();
        // Kept in a variable so the pointer handed to the indicator stays valid during the call.
        const std::u16string captionText = caption.toStdU16String();
        if (busy) busy->BeginOperation(captionText.c_str(), u"", true, 0, GetDialog());
        bool cancelled = false;
        // Looks every 100 ms. The progress call in the loop is also where the user's cancelling is
        // noticed, so without an indicator the wait ends only with the task.
        while (task->GetState() != CAsyncTaskBase::eFinished && task->GetState() != CAsyncTaskBase::eCancelled) {
            if (busy && (!busy->OperationProgressAuto1() || busy->IsCancelled())) {
                cancelled = true;
                break;
            }
            QThread::msleep(100);
        }
        // Ended before any message box, so the indicator does not stay up behind the question.
        if (busy) busy->EndOperation();
        if (cancelled || task->GetState() != CAsyncTaskBase::eFinished) {
            // The pool owns the task from here; nobody waits for it.
            task->Cancel();
            return false;
        }
        // Copied before Release, after which the task must not be touched; the data below is taken
        // in the same order.
        const QString error = task->GetErrorText();
        if (!error.isEmpty()) {
            task->Release();
            const int answer = plat::MessageBox(GetDialog(), u"Не удалось получить данные!\nПовторить запрос?"_s,
                                                QString(), plat::MB_YESNO | plat::MB_ICONQUESTION);
            if (answer == plat::IDYES) continue;
            return false;
        }
        bytes.append(task->GetData());
        task->Release();
        return true;
    }
}

void CPublicCadastralMapDlg::OnOK()
{
    // Results of an earlier attempt are cleared, since the dialog can stay open after an error and
    // be confirmed again.
    m_writtenFile.clear();
    m_createdLayer = nullptr;
    const bool temp = IsTemp();
    if (!temp && m_permanentPath.isEmpty()) {
        showError(u"Не задан путь к постоянному слою"_s);
        return;
    }
    const SBox box = selectedBox();
    int kind = 1;
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_LAYER_KIND))) {
        // An empty combo has index -1, which is stored as 0.
        sm_rememberedIndex = std::max(0, combo->currentIndex());
        kind = combo->currentData().toInt();
    }
    const QString label = LayerLabel(kind);
    m_lastRequest = RequestPath(kind, box);
    QByteArray bytes;
    // GetUrlData has already asked about errors or was cancelled, so the dialog closes without a
    // further message.
    if (!GetUrlData(ServerAddress(m_gis) + m_lastRequest, bytes, u"Запрос информации"_s)) {
        EndDialog(plat::IDCANCEL);
        return;
    }
    SAnswer answer;
    QString error;
    // An unusable answer is shown and leaves the dialog open for another try.
    if (!ReadAnswer(bytes, answer, error)) {
        showError(error);
        return;
    }
    QByteArray image;
    // The address in the answer is used as it stands, without the server's part in front.
    if (!GetUrlData(answer.href, image, u"Запрос изображения"_s)) {
        EndDialog(plat::IDCANCEL);
        return;
    }
    // Both routes signal in the same way: false with a text is shown and keeps the dialog open,
    // false without one closes it as cancelled.
    if (temp ? !addTemporaryLayer(image, label, answer, error) : !addPermanentLayer(image, answer, error)) {
        if (!error.isEmpty()) {
            showError(error);
            return;
        }
        EndDialog(plat::IDCANCEL);
        return;
    }
    EndDialog(plat::IDOK);
}

bool CPublicCadastralMapDlg::addTemporaryLayer(const QByteArray& image, const QString& label, const SAnswer& answer,
                                               QString& error)
{
    const CGisSettings* s = m_gis ? m_gis->GetSettings() : nullptr;
    QFile file;
    const QString path = CreateTemporaryFile(s ? s->TemporaryPath : QString(), label, &file);
    // Flushing belongs to the test because a full disk may show only when buffered bytes are
    // really written.
    if (path.isEmpty() || file.write(image) != image.size() || !file.flush()) {
        // Closed before removal, since Windows does not delete a file that is still open.
        file.close();
        if (!path.isEmpty()) QFile::remove(path);
        error = u"Ошибка сохранения файла"_s;
        return false;
    }
    file.close();
    m_writtenFile = path;
    auto* layer = new (std::nothrow) CTempRasterLayer(m_gis);
    if (!layer) {
        // No layer exists yet to own the file, so it is removed by hand.
        QFile::remove(path);
        return false;
    }
    // Set before the raster is opened: from here on deleting the layer also removes the file,
    // which the two failure paths below count on.
    layer->SetTempFilePath(path);
    // A non-zero result means failure, as it does for SetAffineTransform below.
    if (COpenGeoreferencingFile::OpenRasterFile(path, layer, false) || !layer->GetRaster()) {
        delete layer;  // takes the file with it
        return false;
    }
    layer->m_sourceFileName = path;
    // The picture was requested in the service's system, so the layer gets that one and not the
    // map's.
    layer->m_projection = m_serviceSystem;
    layer->m_name = m_gis ? m_gis->CreateUniqueLayerName(QFileInfo(path).completeBaseName()) : QFileInfo(path).completeBaseName();
    const double* a = answer.affine;
    if (layer->GetRaster()->SetAffineTransform(a[0], a[1], a[2], a[3], a[4], a[5])) {
        delete layer;
        return false;
    }
    addToMap(layer, CTempRasterMapLayer::sCreate(layer));
    return true;
}

bool CPublicCadastralMapDlg::addPermanentLayer(const QByteArray& image, const SAnswer& answer, QString& error)
{
    const QString path = m_permanentPath;
    // Checked again because a path given through SetPermanentPath has not passed the test in the
    // file dialog.
    if (pathIsOpen(path)) {
        error = u"Этот файл уже открыт!"_s;
        return false;
    }
    plat::AtomicFileWriter writer;
    // The steps stop at the first failure, so the reference is written only once the picture is in
    // place under its final name.
    if (writer.Begin(path) != plat::FileError::None || writer.Write(image) != plat::FileError::None ||
        writer.Commit() != plat::FileError::None ||
        !WriteReference(path, m_serviceSystem, answer.affine)) {
        error = u"Ошибка сохранения файла"_s;
        return false;
    }
    m_writtenFile = path;
    CRasterGeoLayer* layer = nullptr;
    // No transform or projection is set on this layer, unlike the temporary one; both were written
    // to the .xref file. A failure here gives no error text, so OnOK closes the dialog as
    // cancelled.
    if (!m_gis || m_gis->OpenRasterLayer(path, &layer) || !layer) return false;
    addToMap(layer, CRasterMapLayer::sCreate(layer));
    return true;
}

void CPublicCadastralMapDlg::addToMap(CRasterGeoLayer* layer, CRasterMapLayer* entry)
{
    if (m_gis) m_gis->AddLayer(layer);
    m_createdLayer = layer;
    // Without an entry or a map the layer is still opened and recorded, just not shown.
    if (!entry || !m_map) return;
    for (int shift : {32, 16, 0}) entry->SetChannelValues(shift, 1, 1, 0.5);
    m_map->GetLayersList().push_back(entry);
    // Announced after the entry is in the list, so listeners find the new content; the redraw
    // comes last.
    if (m_gis) m_gis->OnMapLayersContentChanged(m_map, nullptr);
    m_map->FullRedraw();
}

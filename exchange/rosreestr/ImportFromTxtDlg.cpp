/*
 * Collects a target layer name, a layout kind, a template and a list of source files, then turns
 * the files into objects of one vector layer. The members hold the state, toControls and
 * fromControls move it to and from the window, and both do nothing without a window, so the import
 * also runs headless. OnOK validates and calls WorkProcRoot, which sends each source to m_importer
 * for kind 0 or to TXT_CreateParcel for kinds 1 to 4. The text path goes from TXT_ReadLine through
 * TXT_ParseLine to a point list, then to polygon rings and an inserted object. LoadTemplate has to
 * run before a kind 0 import, because OnOK refuses that kind while no template tree is loaded.
 * Text outcomes gather in m_log, which CLogDialog shows after the run.
 */
#include "exchange/rosreestr/ImportFromTxtDlg.h"

#include "core/EngineHooks.h"
#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "core/frames/GisFrame.h"
#include "layers/GeoLayer.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/attrs/AttrsDescription.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Indexed by m_kind, so the order must follow the five radio buttons that start at IDC_KIND.
const char16_t* const kFilters[5] = {
    u"Данные Росреестра (XML)|*.xml;*.zip|Все файлы|*.*||",
    u"Текстовые файлы (*.txt, *.inv, *.csv)|*.txt;*.inv;*.csv|Все файлы|*.*||",
    u"Текстовые файлы (*.txt)|*.txt|Все файлы|*.*||",
    u"Текстовые файлы (*.txt, *.inv, *.csv)|*.txt;*.inv;*.csv|Все файлы|*.*||",
    u"*.kat|*.kat|Все файлы|*.*||",
};

// The first number at the front of a token; an empty token is 0.
double frontNumber(const QString& token)
{
    // strtod stops at the first character that cannot continue the number and gives 0 when there
    // is none: "12-5" yields 12 and a lone "+" yields 0.
    if (token.isEmpty()) return 0;
    const QByteArray bytes = token.toLatin1();
    return std::strtod(bytes.constData(), nullptr);
}

}  // namespace

CImportFromTxtDlg::CImportFromTxtDlg(CGisMain* gis, QWidget* parent) : plat::CDialog(IDD, parent), m_gis(gis)
{
    // Only the path is settled here; the template itself is read by LoadTemplate.
    m_templatePath = DefaultTemplatePath(gis);
    m_importer.SetEngine(gis);
    m_importer.SetDialog(this);
    OnControl(IDC_NEW_LAYER, plat::BN_CLICKED, [this] { OnCreateNewLayer(); });
    OnControl(IDC_SELECT_LAYER, plat::BN_CLICKED, [this] { OnSelectExistingLayer(); });
    OnControl(IDC_ADD_SOURCE, plat::BN_CLICKED, [this] { OnAddSource(); });
    OnControl(IDC_DEL_SOURCE, plat::BN_CLICKED, [this] { OnDelSource(); });
    OnControl(IDC_DEL_ALL, plat::BN_CLICKED, [this] { OnDelSourceAll(); });
    OnControl(IDC_SET_TEMPLATE, plat::BN_CLICKED, [this] { OnSetTemplate(); });
}

QString CImportFromTxtDlg::DefaultTemplatePath(CGisMain* gis)
{
    const CUISettings* ui = gis ? gis->GetUISettings() : nullptr;
    // A non-empty user setting wins; OnSetTemplate writes it after a template has been read
    // without error.
    if (ui && !ui->RosreestrTemplate.isEmpty()) return ui->RosreestrTemplate;
    return CGisMain::GetApplicationDataPath() + u"rosreestr/template.xml"_s;
}

void CImportFromTxtDlg::LoadTemplate()
{
    // The error text is dropped on purpose of flow: what decides is whether a tree exists. Without
    // one, kind 0 cannot run, so a dialog still at 0 moves to kind 1, while kinds 1 to 4 stay as
    // they are.
    m_importer.ReadTemplate(m_templatePath, nullptr);
    if (!m_importer.TemplateTree() && m_kind == 0) m_kind = 1;
}

bool CImportFromTxtDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // Must come before toControls, since it may change m_kind and decides whether the template
    // path is displayed.
    LoadTemplate();
    toControls();
    if (QWidget* first = GetDlgItem(IDC_KIND)) first->setEnabled(m_importer.TemplateTree() != nullptr);
    // Rows are added in the order of m_sources, because OnDelSource uses one index for both.
    if (auto* list = qobject_cast<QListWidget*>(GetDlgItem(IDC_SOURCES)))
        for (const QString& s : m_sources) list->addItem(s);
    return true;
}

void CImportFromTxtDlg::toControls()
{
    if (!GetDialog()) return;
    SetDlgItemText(IDC_LAYER, m_layerName);
    // The field stays blank while no tree is loaded, although m_templatePath still holds the path
    // that was tried.
    SetDlgItemText(IDC_TEMPLATE, m_importer.TemplateTree() ? m_templatePath : QString());
    // The radio ids are consecutive, so m_kind 0 to 4 is simply the offset from IDC_KIND.
    CheckRadioButton(IDC_KIND, IDC_KIND + 4, IDC_KIND + UINT(m_kind));
}

void CImportFromTxtDlg::fromControls()
{
    if (!GetDialog()) return;
    m_layerName = GetDlgItemText(IDC_LAYER);
    // When no button is checked, m_kind keeps its former value.
    for (int i = 0; i < 5; ++i)
        if (IsDlgButtonChecked(int(IDC_KIND) + i)) m_kind = i;
}

void CImportFromTxtDlg::OnOK()
{
    fromControls();
    QString error;
    // The checks form a chain, so only the first failure is reported, and the dialog stays open
    // for a correction.
    if (m_kind == 0 && !m_importer.TemplateTree()) error = u"Не инициализирован блок импорта XML-документов!"_s;
    else if (m_layerName.isEmpty()) error = u"Не задан целевой слой!"_s;
    else if (!IsLayerExists()) error = u"Не найден целевой слой!"_s;
    else if (m_sources.isEmpty()) error = u"Список источников пуст!"_s;
    if (!error.isEmpty()) {
        plat::MessageBox(GetDialog(), error, QString(), plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    WorkProcRoot();
    if (!m_log.empty()) {
        // CLogDialog keeps a reference to m_log, not a copy, so the vector has to stay alive and
        // unchanged while the window is up.
        CLogDialog log(m_log, GetDialog());
        log.DoModal();
    }
    EndDialog(plat::IDOK);
}

// The name must match exactly, case included, and belong to a vector layer that is not read-only;
// a raster layer of the same name does not count.
bool CImportFromTxtDlg::IsLayerExists() const
{
    if (!m_gis) return false;
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) {
        CGeoLayer* l = m_gis->GetLayer(i);
        if (l && l->GetType() == CGeoLayer::TYPE_VECTOR && !l->m_readOnly && l->m_name == m_layerName) return true;
    }
    return false;
}

void CImportFromTxtDlg::FillAttrDescription(CAttrsDescription* description) const
{
    // Every column is a string column, and a field marked m_ro gets flag 2. TXT_CreateParcel later
    // finds its source columns by these same names.
    for (const CRosreestrFile::SLayerField& f : m_importer.LayerStructure())
        description->AddField(CAttrField(ATTRTYPE_STRING, 0, f.m_name, f.m_desc, f.m_ro ? 2u : 0u));
}

void CImportFromTxtDlg::WriteToLog(const QString& source, const QString& message)
{
    m_log.push_back({QDateTime::currentDateTime().toString(u"yyyy-MM-dd hh:mm:ss"_s), source, message});
}

void CImportFromTxtDlg::WorkProcRoot()
{
    // Null without an engine, for an unknown name, or when the named layer is not a vector layer;
    // the import then ends before the busy indicator starts.
    auto* target = m_gis ? dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayerByName(m_layerName)) : nullptr;
    if (!target) return;
    CBusyIndicator* busy = m_gis->GetBusyIndicator();
    try {
        // Formatted in two stages: "%%i" survives as "%i" while the total is filled in, so three
        // sources give a pattern ending in "%i из 3" for the running count. The string lives to
        // the end of the try block, which keeps the pointer passed to BeginOperation valid
        // throughout the operation.
        const QString progress = plat::Format(u"Обработано файлов %%i из %d", int(m_sources.size()));
        if (busy) busy->BeginOperation(u"Идёт импорт ...", reinterpret_cast<const char16_t*>(progress.utf16()), true);
        m_importer.SetBusyIndicator(busy);
        // One step is shared by all sources, so a single undo takes back the whole import.
        CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"занесение участков"_s, false);
        int done = 0;
        for (const QString& source : m_sources) {
            // TXT_CreateParcel reports trouble through the log instead of stopping, so one bad
            // file does not keep the later ones from being imported.
            if (m_kind == 0) m_importer.ImportFile(source, target, step);
            else TXT_CreateParcel(source, target, m_kind, step);
            ++done;
            if (busy && !busy->IsCancelled()) busy->OperationProgress(done);
        }
        if (busy) busy->EndOperation();
        m_importer.SetBusyIndicator(nullptr);
        // The step is handed to the undo manager, or deleted here when the engine has none.
        if (step) {
            if (CUndo* undo = m_gis->GetUndo()) undo->AddUndo(step);
            else CUndoInstance::sDeleteUndoInstance(step);
        }
        showTarget(target);
    } catch (const std::bad_alloc&) {
        // The exception may come before BeginOperation or after EndOperation, hence the IsBusy
        // test before closing the operation.
        if (busy && busy->IsBusy()) busy->EndOperation();
        m_importer.SetBusyIndicator(nullptr);
        CGisError::OutOfMemory();
    }
}

void CImportFromTxtDlg::showTarget(CVectorGeoLayer* target)
{
    // The first active frame decides; if it is not a plain map, the result is null even when other
    // maps are open.
    auto activeMap = [this]() -> CPlainMap* {
        for (int i = 0; i < m_gis->GetFramesCount(); ++i)
            if (CGisFrame* f = m_gis->GetFrame(i); f && f->IsActive()) return dynamic_cast<CPlainMap*>(f);
        return nullptr;
    };
    // A map that already has a vector entry for this layer is left alone, so repeated imports do
    // not stack duplicate entries.
    auto addTo = [&](CPlainMap* map) {
        for (CMapLayer* l : map->GetLayersList())
            if (dynamic_cast<CVectorMapLayer*>(l) && l->m_layer == target) return;
        if (CVectorMapLayer* entry = CVectorMapLayer::sCreate(target)) {
            map->AddLayer(entry, false);
            m_gis->OnMapLayersContentChanged(map, nullptr);
            map->FullRedraw();
        }
    };
    // With an active map the layer is added but the view is not moved. Only the path below, which
    // asks the main frame for a map, zooms to the whole layer.
    if (CPlainMap* map = activeMap()) {
        addTo(map);
        return;
    }
    // The command's result is taken as a frame pointer. If it is null or not a plain map, the
    // active frame is looked up again before giving up.
    auto* made = reinterpret_cast<CGisFrame*>(m_gis->PerformUIMainFrameCommand(1, 1));
    CPlainMap* map = made ? dynamic_cast<CPlainMap*>(made) : nullptr;
    if (!map) map = activeMap();
    if (!map) return;
    addTo(map);
    CGeoLayersArray layers;
    layers.push_back(target);
    map->ViewEntireLayers(&layers);
}

void CImportFromTxtDlg::OnCreateNewLayer()
{
    // Takes over what the user has typed and checked first, otherwise toControls at the end would
    // overwrite it with stale members.
    fromControls();
    plat::CFileDialog dialog(false, QString(), QString(), plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT,
                             u"Векторные слои|*.geoind||"_s, GetDialog());
    if (dialog.DoModal() != plat::IDOK) return;
    QString storage = dialog.GetPathName();
    // Storage paths are compared and created without the extension; ".geoind" has 7 characters, so
    // "D:/plots.geoind" becomes "D:/plots".
    if (storage.endsWith(u".geoind"_s, Qt::CaseInsensitive)) storage.chop(7);
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) {
        CGeoLayer* l = m_gis->GetLayer(i);
        // Storage that is already open is not created again: the open layer becomes the target
        // under its own name.
        if (l && l->GetType() == CGeoLayer::TYPE_VECTOR && l->GetStoragePath() == storage) {
            m_layerName = l->m_name;
            toControls();
            plat::MessageBox(GetDialog(), u"Слой с этим именем файла уже открыт"_s, QString(),
                             plat::MB_OK | plat::MB_ICONINFORMATION);
            return;
        }
    }
    auto* loader = dynamic_cast<CVectorLoader*>(m_gis->GetVectorLoader());
    CAttrsDescription description;
    FillAttrDescription(&description);
    CVectorLayerStorageFile file(storage);
    const CGeoProjectionNamed none;
    CVectorGeoLayer* layer = nullptr;
    // Each following step runs only while error is null, so a missing loader, a failed creation, a
    // failed opening and an absent layer all end in the one message below.
    CGisError* error = loader ? loader->CreateNewLayer(&file, 3, &none, &description)
                              : CGisError::Error(2, u"CImportFromTxtDlg, no layer store");
    if (!error) error = m_gis->OpenVectorLayer(file, &layer);
    if (!error && !layer) error = CGisError::Error(2, u"CImportFromTxtDlg, no layer");
    if (error) {
        plat::MessageBox(m_gis->GetMainWindow(),
                         plat::Format(u"%s\n%s", CGisError::DescribeErrorCode(error->m_code), error->m_text), QString(),
                         plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    // The name is taken from the opened layer, not from the file path, because IsLayerExists and
    // WorkProcRoot look the layer up by name.
    m_layerName = layer->m_name;
    toControls();
}

void CImportFromTxtDlg::OnSelectExistingLayer()
{
    fromControls();
    SChooseLayerParams params;
    CGeoLayersArray chosen;
    // Only the first chosen layer is used; OnOK later checks that it is a writable vector layer.
    if (m_gis->RunLayerChooser(m_gis->GetMainWindow(), params, chosen) != plat::IDOK || chosen.empty()) return;
    m_layerName = chosen[0]->m_name;
    toControls();
}

void CImportFromTxtDlg::OnAddSource()
{
    // Brings m_kind up to date with the radio buttons, since it selects the file filter.
    fromControls();
    // Several paths come back separated by line feeds.
    plat::CFileDialog dialog(true, QString(), QString(), plat::OFN_EXPLORER | plat::OFN_FILEMUSTEXIST | plat::OFN_PATHMUSTEXIST,
                             QString::fromUtf16(kFilters[std::clamp(m_kind, 0, 4)]), GetDialog());
    if (dialog.DoModal() != plat::IDOK) return;
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(IDC_SOURCES));
    for (const QString& path : dialog.GetPathName().split(u'\n', Qt::SkipEmptyParts)) {
        // The list and m_sources grow together to keep their indexes equal. Duplicates are kept,
        // so a path added twice is imported twice.
        m_sources.append(path);
        if (list) list->addItem(path);
    }
}

void CImportFromTxtDlg::OnDelSource()
{
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(IDC_SOURCES));
    if (!list) return;
    // Goes from the last row to the first so that a removal does not shift rows still to be
    // visited: with rows 1 and 3 selected, 3 goes first and 1 keeps its index.
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->item(i)->isSelected()) {
            // takeItem passes ownership of the item to the caller, so it is deleted here.
            delete list->takeItem(i);
            if (i < m_sources.size()) m_sources.removeAt(i);
        }
}

void CImportFromTxtDlg::OnDelSourceAll()
{
    if (auto* list = qobject_cast<QListWidget*>(GetDlgItem(IDC_SOURCES))) list->clear();
    m_sources.clear();
}

void CImportFromTxtDlg::OnSetTemplate()
{
    plat::CFileDialog dialog(true, u"xml"_s, m_templatePath, plat::OFN_HIDEREADONLY,
                             u"Шаблон для импорта документов Росреестра (*.xml)|*.xml|Все файлы (*.*)|*.*||"_s,
                             GetDialog());
    if (dialog.DoModal() != plat::IDOK) return;
    const QString chosen = dialog.GetPathName();
    // The chosen file is read straight into m_importer, replacing the current template. On failure
    // the old path is therefore read again, and m_templatePath changes only after a success.
    const QString error = m_importer.ReadTemplate(chosen, nullptr);
    if (!error.isEmpty()) {
        m_importer.ReadTemplate(m_templatePath, nullptr);
        plat::MessageBox(GetDialog(), error, u"Ошибка"_s, plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    m_templatePath = chosen;
    SetDlgItemText(IDC_TEMPLATE, chosen);
    if (QWidget* first = GetDlgItem(IDC_KIND)) first->setEnabled(true);
    if (CUISettings* ui = m_gis ? m_gis->GetUISettings() : nullptr) ui->RosreestrTemplate = chosen;
}

// ---- Text files ------------------------------------------------------------------------------

bool CImportFromTxtDlg::TXT_ParseLine(QByteArray bytes, int kind, SPointParams* point, const SPointParams& previous)
{
    // Decoding comes first because the quarter letters tested below are Cyrillic. Blank lines and
    // lines without one character of kAny hold no point.
    QString line = plat::FromAnsi(bytes).trimmed();
    static const QString kAny = u"ЮС0123456789.-+'|"_s;
    static const QString kNumber = u"0123456789.-+'"_s;
    if (line.isEmpty()) return false;
    bool any = false;
    for (const QChar c : line)
        if (kAny.contains(c)) {
            any = true;
            break;
        }
    if (!any) return false;
    // A line that starts with a bar is a table row: it needs a digit, point or sign right after
    // the bar and at least three bars. "|1|100.5|200.5|" passes, while a heading such as "| N | X
    // | Y |" does not.
    if (line[0] == u'|') {
        if (line.size() < 2 || !u"0123456789.-+"_s.contains(line[1]) || line.count(u'|') < 3) return false;
    }
    QString quarter;
    // The two quarter letters and the spaces after them are cut off, so that the angle becomes
    // token 0. A separator left in front would make token 0 empty.
    if (line[0] == u'Ю' || line[0] == u'С') {
        quarter = line.left(2);
        line = line.mid(2);
        qsizetype i = 0;
        while (i < line.size() && line[i].isSpace()) ++i;
        line = line.mid(i);
    }
    // A run of characters outside kNumber is one separator, and a new token opens only when the
    // next number character arrives, so trailing separators add nothing. A leading separator
    // leaves token 0 empty: "|1|100.5|200.5|" gives "", "1", "100.5", "200.5". A comma also
    // separates, so decimals need a point.
    QStringList tokens{QString()};
    bool inSeparator = false;
    for (const QChar c : line) {
        if (!kNumber.contains(c)) {
            inSeparator = true;
            continue;
        }
        if (inSeparator) {
            // Six tokens are kept at most; the start of a seventh ends the scan.
            if (tokens.size() == 6) break;
            tokens.append(QString());
            inSeparator = false;
        }
        tokens.last().append(c);
    }
    // A missing token reads as empty and so becomes 0: the line "5" under kind 1 gives y = 5 and x
    // = 0.
    auto token = [&](int i) { return i < tokens.size() ? tokens[i] : QString(); };
    *point = SPointParams();
    // In the coordinate layouts y stands before x. Kind 1 is "y x", kind 3 is "name y x", and kind
    // 4 has one more column, which is skipped, between name and y.
    switch (kind) {
    case 1:
        point->y = frontNumber(token(0));
        point->x = frontNumber(token(1));
        break;
    case 3:
        point->m_name = token(0);
        point->y = frontNumber(token(1));
        point->x = frontNumber(token(2));
        break;
    case 4:
        point->m_name = token(0);
        point->y = frontNumber(token(2));
        point->x = frontNumber(token(3));
        break;
    case 2: {
        // Degrees, minutes and seconds are joined by apostrophes without spaces, since a space
        // would begin the distance token. "45'30'0" gives 45 + 30/60 + 0/3600 = 45.5, and absent
        // parts count as 0.
        const QStringList dms = token(0).split(u'\'');
        const double a = frontNumber(dms.value(0)) + frontNumber(dms.value(1)) / 60 + frontNumber(dms.value(2)) / 3600;
        double b = a;
        // Turns the quarter angle into a full bearing clockwise from the y axis: for 45.5, ЮВ
        // gives 134.5, ЮЗ 225.5 and СЗ 314.5. Any other quarter, or none, leaves the angle
        // unchanged.
        if (quarter == u"ЮВ"_s) b = 180 - a;
        else if (quarter == u"ЮЗ"_s) b = 180 + a;
        else if (quarter == u"СЗ"_s) b = 360 - a;
        const double d = frontNumber(token(1));
        const double r = b * 0.017453292519943295;
        // The point is an offset from the previous one, with sine for x and cosine for y because
        // the bearing starts at the y axis. Bearing 134.5 and distance 100 move x by about +71.3
        // and y by about -70.1.
        point->x = previous.x + d * std::sin(r);
        point->y = previous.y + d * std::cos(r);
        break;
    }
    default: return false;
    }
    return true;
}

bool CImportFromTxtDlg::TXT_ReadLine(FILE* file, int kind, SPointParams* point, const SPointParams& previous,
                                     QString* error)
{
    char buffer[256];
    for (;;) {
        if (!std::fgets(buffer, sizeof buffer, file)) {
            // fgets returns null both at the end and on a failure. Only a failure sets the text,
            // so the caller recognises a normal end by an empty error.
            if (!std::feof(file) && error) *error = u"ошибка чтения файла"_s;
            return false;
        }
        QByteArray line(buffer);
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        // Lines without a point are skipped, so headings and blank lines may stand between points.
        if (TXT_ParseLine(line, kind, point, previous)) return true;
    }
}

bool CImportFromTxtDlg::TXT_CreateParcel(const QString& path, CVectorGeoLayer* layer, int kind, CUndoInstance* undo)
{
    // Binary mode leaves carriage returns in the data; TXT_ReadLine strips them. Every way out of
    // this method returns true, and the outcome is found only in the log.
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        WriteToLog(path, u"ошибка открытия файла"_s);
        return true;
    }
    // The list starts with a zero point so that points.back() is valid as the previous point of
    // the first line.
    std::vector<SPointParams> points(1);
    QString error;
    if (kind == 2) {
        // A kind 2 file begins with absolute coordinates in the kind 1 layout. They replace the
        // zero point and anchor the bearings and distances that follow.
        if (!TXT_ReadLine(file, 1, &points[0], SPointParams(), &error)) {
            std::fclose(file);
            WriteToLog(path, error.isEmpty() ? u"Ошибка чтения"_s : error);
            return true;
        }
    }
    for (;;) {
        SPointParams p;
        if (!TXT_ReadLine(file, kind, &p, points.back(), &error)) break;
        points.push_back(p);
    }
    // A read error discards the whole file, so no parcel is built from part of its points.
    if (!error.isEmpty()) {
        std::fclose(file);
        WriteToLog(path, error);
        return true;
    }
    if (std::fclose(file) != 0) {
        WriteToLog(path, u"ошибка закрытия файла"_s);
        return true;
    }
    // Drops the zero placeholder; for kind 2 the first element is the real start point and stays
    // as a vertex.
    if (kind != 2) points.erase(points.begin());
    // Removes consecutive repeats by exact comparison. Without this, a start point written twice
    // in a row would close its ring after one point.
    std::vector<SPointParams> distinct;
    for (const SPointParams& p : points)
        if (distinct.empty() || distinct.back().x != p.x || distinct.back().y != p.y) distinct.push_back(p);
    // Rings: a point equal to its ring's start closes the ring and is dropped.
    CVectorPrimitive primitive;
    primitive.m_type = CVectorPrimitive::TYPE_POLYGON;
    // The two indexes drift apart by one with each closed ring, because the closing point is not
    // stored. For A B C A D E F D the first closure sets start to 4 and ringFirst to 3, and the
    // part sizes become 3 and 3.
    size_t start = 0;      // the ring's start in the point list
    int32_t ringFirst = 0;  // and among the primitive's points
    for (size_t i = 0; i < distinct.size(); ++i) {
        const SPointParams& p = distinct[i];
        if (i > start && p.x == distinct[start].x && p.y == distinct[start].y) {
            primitive.m_partSizes.push_back(int32_t(primitive.m_points.size()) - ringFirst);
            ringFirst = int32_t(primitive.m_points.size());
            start = i + 1;
            continue;
        }
        CVectorPoint v;
        v.x = p.x;
        v.y = p.y;
        v.z = 0;
        v.value = 0;
        primitive.m_points.push_back(v);
    }
    // Points after the last closed ring form a last part (all points when no ring closed).
    if (int32_t(primitive.m_points.size()) > ringFirst)
        primitive.m_partSizes.push_back(int32_t(primitive.m_points.size()) - ringFirst);
    CValue value;
    const CGeoProjectionNamed none;
    if (CGisError* e = value.Init(&primitive, &none, nullptr)) {
        WriteToLog(path, e->m_text);
        return true;
    }
    // A layer without columns gets an object without attributes; the same flag later decides which
    // parts are loaded and recorded.
    const bool hasColumns = layer->m_attrDescription.GetFieldsCount() > 0;
    CVectorObjIndex* entry = nullptr;
    if (CGisError* e = layer->InsertGeoObject(&value, hasColumns, nullptr, &entry, -1)) {
        WriteToLog(path, e->m_text);
        return true;
    }
    if (!entry) {
        WriteToLog(path, u" "_s);
        return true;
    }
    bool sourceSet = true;
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    // Fields marked m_source receive the file's absolute path. Columns are looked up by name
    // because an existing target layer may lack them; a failure keeps the object and only changes
    // the log message.
    for (const CRosreestrFile::SLayerField& f : m_importer.LayerStructure()) {
        if (!f.m_source) continue;
        const int column = layer->GetAttrColumnNumberByName(f.m_name);
        if (column < 0 || !layer->AttrSetAsString(entry, column, fullPath, nullptr, nullptr)) sourceSet = false;
    }
    // The new object is recorded for undo even when a source column failed.
    const int parts = 1 | (hasColumns ? 2 : 0);
    // Loading comes after the attributes are written and before the undo record, which needs
    // entry->m_object. The same parts value, 3 with columns and 1 without, serves both calls.
    if (CGisError* e = layer->LoadObject(entry, parts)) {
        WriteToLog(path, e->m_text);
        return true;
    }
    if (undo && entry->m_object) undo->AddEntireObjectAfterCreate(entry->m_object, parts, layer, nullptr);
    // A blank message instead of OK tells that at least one source column could not be filled.
    WriteToLog(path, sourceSet ? u"OK"_s : u" "_s);
    return true;
}

// ---- Log window ------------------------------------------------------------------------------

CLogDialog::CLogDialog(const std::vector<CImportFromTxtDlg::SLogStruct>& log, QWidget* parent)
    : plat::CDialog(IDD, parent), m_log(log)
{
}

QString CLogDialog::FormatLog(const std::vector<CImportFromTxtDlg::SLogStruct>& log)
{
    // Each entry ends with a carriage return and line feed, the last one too; an empty log gives
    // an empty string.
    QString text;
    for (const CImportFromTxtDlg::SLogStruct& e : log)
        text += plat::Format(u"%s %s - %s\r\n", e.m_time, e.m_source, e.m_message);
    return text;
}

bool CLogDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // The text is built once when the window opens, so entries added later would not appear.
    SetDlgItemText(IDC_TEXT, FormatLog(m_log));
    return true;
}

/*
 * Gathers the settings for exporting a layout as an image. The page size in millimetres has to be
 * in the public fields before the dialog opens, since OnInitDialog derives the pixel size from it
 * and the resolution. From then on, editing width, height or resolution recomputes the other two,
 * while m_updating keeps the program's own writes from setting off the handlers again. OnOK saves
 * the choices in the UI settings, and GetExport packs them for the caller.
 */
#include "mapview/ExportLayoutDialog.h"

#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceLists.h"
#include "layers/VectorGeoLayer.h"
#include "platform/text/Format.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

#include <QComboBox>
#include <QFileInfo>
#include <QSlider>
#include <QWidget>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Inclusive limit for either side of the image.
constexpr int kMaxPixels = 32767;

CGisMain* EngineOf(CVectorGeoLayer* layer) { return layer ? layer->m_gisMain : nullptr; }

QString WithoutExtension(const QString& path)
{
    // suffix() is the part after the last dot of the file name, so plan.v2.bmp becomes plan.v2;
    // the extra 1 removes the dot.
    const QFileInfo info(path);
    if (info.suffix().isEmpty()) return path;
    return path.left(path.size() - info.suffix().size() - 1);
}

}  // namespace

CExportLayoutDialog::CExportLayoutDialog(QWidget* parent, CVectorGeoLayer* layoutLayer)
    : plat::CDialog(IDD, parent), m_layer(layoutLayer)
{
    // Without a layer, engine or settings the defaults of the fields stand, such as 96 dpi and
    // quality 95.
    if (CUISettings* ui = EngineOf(layoutLayer) ? EngineOf(layoutLayer)->GetUISettings() : nullptr) {
        m_dpi = ui->ExportLayoutDPI;
        m_path = ui->ExportLayoutFileName;
        m_format = ui->ExportLayoutFileFormat;
        m_subFormat = ui->ExportLayoutCompressionType;
        m_quality = ui->ExportLayoutCompressionQuality;
    }
}

// Empty, non-numeric or overflowing text reads as 0, which IsValid then refuses.
int CExportLayoutDialog::ReadInt(int id) const
{
    bool ok = false;
    const int v = GetDlgItemText(id).trimmed().toInt(&ok);
    return ok ? v : 0;
}

bool CExportLayoutDialog::OnInitDialog()
{
    m_updating = true;
    // Must come before OnFormatChanged, which takes the sub-format name from this list.
    BreakString(m_subFormatNames, CGRString(unsigned(IDS_SUBFORMATS)));
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_FORMAT))) {
        combo->clear();
        FillComboBox(combo, IDS_FORMATS);
        // The inner max keeps the upper bound from falling below 0 for an empty list, which
        // std::clamp does not allow.
        combo->setCurrentIndex(std::clamp(m_format, 0, std::max(0, combo->count() - 1)));
    }
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(IDC_QUALITY))) {
        slider->setRange(0, 100);
        slider->setValue(std::clamp(m_quality, 0, 100));
    }
    SetDlgItemText(IDC_PAGE_WIDTH, plat::Format(u"%g", m_widthMm));
    SetDlgItemText(IDC_PAGE_HEIGHT, plat::Format(u"%g", m_heightMm));
    SetDlgItemText(IDC_PATH, m_path);
    // Runs after the path is set, because OnOK saves the path without its extension and this call
    // puts it back.
    OnFormatChanged();
    // The result is cut, not rounded: 210 mm at 96 dpi is 793.7 and gives 793.
    m_widthPx = PixelsFor(m_widthMm, m_dpi);
    m_heightPx = PixelsFor(m_heightMm, m_dpi);
    ShowNumbers();
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_BINDING))) {
        combo->clear();
        // Row 0 means no binding, so row n stands for m_frames[n - 1]; GetExport counts on this
        // shift and on names matching m_frames in order.
        combo->addItem(u"<< Без привязки >>"_s);
        std::vector<QString> names;
        CollectLayoutFrames(EngineOf(m_layer), m_layer, m_frames, &names);
        for (const QString& n : names) combo->addItem(n);
        combo->setCurrentIndex(0);
        combo->setEnabled(combo->count() > 1);
    }
    m_updating = false;
    UpdateValidity();
    UpdateQualityLabel();
    OnControl(IDC_FORMAT, plat::CBN_SELCHANGE, [this] { OnFormatChanged(); });
    OnControl(IDC_SUBFORMAT, plat::CBN_SELCHANGE, [this] { OnFormatChanged(); });
    OnControl(IDC_PIXEL_WIDTH, plat::EN_CHANGE, [this] { OnWidthChanged(); });
    OnControl(IDC_PIXEL_HEIGHT, plat::EN_CHANGE, [this] { OnHeightChanged(); });
    OnControl(IDC_DPI, plat::EN_CHANGE, [this] { OnDpiChanged(); });
    OnControl(IDC_BROWSE, plat::BN_CLICKED, [this] { OnBrowse(); });
    if (QWidget* w = GetDlgItem(IDC_PIXEL_WIDTH)) w->setFocus();
    // By dialog convention, false says that the focus has been set here and must not be moved to
    // the first control.
    return false;
}

void CExportLayoutDialog::ShowNumbers()
{
    // The former value is restored instead of false, because OnInitDialog calls this with the flag
    // already set and still needs it.
    const bool was = m_updating;
    m_updating = true;
    SetDlgItemText(IDC_PIXEL_WIDTH, QString::number(m_widthPx));
    SetDlgItemText(IDC_PIXEL_HEIGHT, QString::number(m_heightPx));
    SetDlgItemText(IDC_DPI, QString::number(m_dpi));
    m_updating = was;
}

void CExportLayoutDialog::OnFormatChanged()
{
    auto* format = qobject_cast<QComboBox*>(GetDlgItem(IDC_FORMAT));
    auto* sub = qobject_cast<QComboBox*>(GetDlgItem(IDC_SUBFORMAT));
    if (format) m_format = std::max(0, format->currentIndex());
    // The path takes the format's extension.
    QString path = WithoutExtension(GetDlgItemText(IDC_PATH));
    // Format 0 gets .bmp and 1 gets .jpg; with another format the path is left without an
    // extension.
    if (m_format == 0) path += u".bmp"_s;
    else if (m_format == 1) path += u".jpg"_s;
    const bool was = m_updating;
    m_updating = true;
    SetDlgItemText(IDC_PATH, path);
    if (sub) {
        const int keep = sub->currentIndex();
        sub->clear();
        // The list gets a single row, whose data is 1 for format 1 and 0 otherwise. That data
        // becomes m_subFormat, so the quality controls are enabled only for format 1.
        const int which = m_format == 1 ? 1 : 0;
        sub->addItem(which < m_subFormatNames.size() ? m_subFormatNames[which] : QString(), which);
        sub->setCurrentIndex(std::clamp(keep, 0, sub->count() - 1));
        sub->setEnabled(sub->count() > 1);
        m_subFormat = sub->currentData().toInt();
    }
    m_updating = was;
    const bool quality = m_subFormat != 0;
    if (QWidget* w = GetDlgItem(IDC_QUALITY)) w->setEnabled(quality);
    if (QWidget* w = GetDlgItem(IDC_QUALITY_LABEL)) w->setEnabled(quality);
}

void CExportLayoutDialog::OnWidthChanged()
{
    if (m_updating) return;
    m_widthPx = ReadInt(IDC_PIXEL_WIDTH);
    // The page keeps its proportions: on 210 by 297 mm, a width of 1000 gives height 1414 and 120
    // dpi, both cut to whole numbers. The edited field is not rewritten, so typing is not
    // disturbed.
    if (m_widthMm > 0) {
        m_heightPx = int(m_heightMm * m_widthPx / m_widthMm);
        m_dpi = int(m_widthPx * 25.4 / m_widthMm);
    }
    m_updating = true;
    SetDlgItemText(IDC_PIXEL_HEIGHT, QString::number(m_heightPx));
    SetDlgItemText(IDC_DPI, QString::number(m_dpi));
    m_updating = false;
    UpdateValidity();
}

void CExportLayoutDialog::OnHeightChanged()
{
    if (m_updating) return;
    m_heightPx = ReadInt(IDC_PIXEL_HEIGHT);
    // The resolution is taken from the width just computed. Because of the cutting, going back is
    // not exact: height 1414 on the same page gives width 999, not 1000.
    if (m_heightMm > 0 && m_widthMm > 0) {
        m_widthPx = int(m_heightPx * m_widthMm / m_heightMm);
        m_dpi = int(m_widthPx * 25.4 / m_widthMm);
    }
    m_updating = true;
    SetDlgItemText(IDC_PIXEL_WIDTH, QString::number(m_widthPx));
    SetDlgItemText(IDC_DPI, QString::number(m_dpi));
    m_updating = false;
    UpdateValidity();
}

void CExportLayoutDialog::OnDpiChanged()
{
    if (m_updating) return;
    m_dpi = ReadInt(IDC_DPI);
    // Here both sides follow from the page: 210 by 297 mm at 300 dpi gives 2480 by 3507.
    m_widthPx = PixelsFor(m_widthMm, m_dpi);
    m_heightPx = PixelsFor(m_heightMm, m_dpi);
    m_updating = true;
    SetDlgItemText(IDC_PIXEL_WIDTH, QString::number(m_widthPx));
    SetDlgItemText(IDC_PIXEL_HEIGHT, QString::number(m_heightPx));
    m_updating = false;
    UpdateValidity();
}

bool CExportLayoutDialog::IsValid() const
{
    // The resolution can reach 0 through cutting: 8 pixels across 210 mm is 0.97 dpi, stored as 0
    // and refused.
    return m_widthPx >= 1 && m_widthPx <= kMaxPixels && m_heightPx >= 1 && m_heightPx <= kMaxPixels && m_dpi != 0;
}

void CExportLayoutDialog::UpdateValidity()
{
    const bool valid = IsValid();
    if (QWidget* ok = GetDlgItem(plat::IDOK)) ok->setEnabled(valid);
    if (QWidget* warning = GetDlgItem(IDC_WARNING)) warning->setVisible(!valid);
}

void CExportLayoutDialog::UpdateQualityLabel()
{
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(IDC_QUALITY))) m_quality = slider->value();
    SetDlgItemText(IDC_QUALITY_LABEL, plat::Format(u"%i%%", m_quality));
}

void CExportLayoutDialog::OnHScroll(UINT, UINT, QWidget* control)
{
    // Scroll messages of other controls are ignored.
    if (control == GetDlgItem(IDC_QUALITY)) UpdateQualityLabel();
}

void CExportLayoutDialog::OnBrowse()
{
    // The filter offers the extension the path has now: for plan.jpg the pattern is *.jpg.
    const QString ext = QFileInfo(GetDlgItemText(IDC_PATH)).suffix();
    const QString filter = plat::Format(u"Точечный рисунок %s|*.%s||", ext.toUpper(), ext);
    plat::CFileDialog dialog(false, ext, GetDlgItemText(IDC_PATH), plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT,
                             filter, GetDialog());
    if (dialog.DoModal() == plat::IDOK) SetDlgItemText(IDC_PATH, dialog.GetPathName());
}

void CExportLayoutDialog::OnOK()
{
    if (!IsValid()) return;
    m_path = GetDlgItemText(IDC_PATH);
    if (QFileInfo::exists(m_path)) {
        const QString question = u"Файл "_s + m_path + u" существует!\nЗаменить?"_s;
        // Any answer but Yes leaves the dialog open and the settings unsaved.
        if (plat::MessageBox(GetDialog(), question, QString(), plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
            return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_BINDING))) m_binding = std::max(0, combo->currentIndex());
    if (CUISettings* ui = EngineOf(m_layer) ? EngineOf(m_layer)->GetUISettings() : nullptr) {
        ui->ExportLayoutDPI = m_dpi;
        // Saved without the extension, since the next opening adds the one that suits the format.
        ui->ExportLayoutFileName = WithoutExtension(m_path);
        ui->ExportLayoutFileFormat = m_format;
        ui->ExportLayoutCompressionType = m_subFormat;
        ui->ExportLayoutCompressionQuality = m_quality;
    }
    EndDialog(plat::IDOK);
}

CPlainMap::SLayoutExport CExportLayoutDialog::GetExport() const
{
    CPlainMap::SLayoutExport e;
    e.m_path = m_path;
    e.m_format = m_format;
    e.m_width = m_widthPx;
    e.m_height = m_heightPx;
    e.m_dpi = m_dpi;
    e.m_quality = m_quality;
    // Binding 2 picks m_frames[1]. With 0 or a number past the end, m_bound and m_frame keep their
    // initial values.
    if (m_binding > 0 && size_t(m_binding) <= m_frames.size()) {
        e.m_bound = true;
        e.m_frame = m_frames[size_t(m_binding - 1)];
    }
    return e;
}

/*
 * Keeps a print setup as a printer name plus a raw DEVMODEW block, whose fields are read and
 * written at fixed byte offsets. MakeStoredPrinter turns the stored name and block into a
 * QPrinter, and ProcessPrintDlgEx writes a QPrinter's choices back and refreshes the cached
 * metrics. A field counts only when its bit is set in the dmFields mask, and setting a value does
 * not set that bit, so writers must update both. Loading from XML also ends at the installed
 * printers, with the default one as fallback.
 */
#include "core/settings/PrintSettings.h"

#include "core/settings/SettingsXml.h"
#include "foundation/util/Base64.h"
#include "platform/text/TextUtil.h"

#include <QGuiApplication>
#include <QPageLayout>
#include <QPageRanges>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace settings_xml;

namespace {

// Offsets in DEVMODEW.
constexpr int kOffDmVersion = 64;
constexpr int kOffSize = 68;
constexpr int kOffFields = 72;
constexpr int kDeviceNameUnits = 32;

struct SFieldDef {
    uint32_t bit;
    int offset;
    bool wide;  // 32-bit unsigned instead of signed 16-bit
    const char16_t* element;
};

// In the order of the XML form.
constexpr SFieldDef kFields[] = {
    {CPrintSettings::DM_ORIENTATION, 76, false, u"Orientation"},
    {CPrintSettings::DM_PAPERSIZE, 78, false, u"PaperSize"},
    {CPrintSettings::DM_PAPERLENGTH, 80, false, u"PaperLength"},
    {CPrintSettings::DM_PAPERWIDTH, 82, false, u"PaperWidth"},
    {CPrintSettings::DM_COPIES, 86, false, u"Copies"},
    {CPrintSettings::DM_DEFAULTSOURCE, 88, false, u"DefaultSource"},
    {CPrintSettings::DM_PRINTQUALITY, 90, false, u"PrintQuality"},
    {CPrintSettings::DM_COLOR, 92, false, u"Color"},
    {CPrintSettings::DM_YRESOLUTION, 96, false, u"YResolution"},
    {CPrintSettings::DM_COLLATE, 100, false, u"Collate"},
    {CPrintSettings::DM_MEDIATYPE, 196, true, u"MediaType"},
    {CPrintSettings::DM_DITHERTYPE, 200, true, u"DitherType"},
};
// Scale stays out of kFields, so the XML loops neither write nor read it as an element and it
// travels only inside BinaryData. findField checks it separately, which keeps the get and set
// calls working for it.
constexpr SFieldDef kScaleField{CPrintSettings::DM_SCALE, 84, false, nullptr};

const SFieldDef* findField(uint32_t bit)
{
    if (bit == kScaleField.bit) return &kScaleField;
    for (const SFieldDef& f : kFields)
        if (f.bit == bit) return &f;
    return nullptr;
}

// Builds the value from single bytes, lowest first, so the host's byte order and the alignment of
// the offset do not matter: 13 25 00 00 gives 0x2513. Past the end of a short block the result is
// 0.
uint32_t readU32(const QByteArray& b, int off)
{
    if (off + 4 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + off;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeU32(QByteArray& b, int off, uint32_t v)
{
    if (off + 4 > b.size()) return;
    for (int i = 0; i < 4; ++i) b[off + i] = char(v >> (8 * i));
}

// The pair is joined as unsigned and then turned into a signed number, so the bytes FC FF read as
// -4. Print quality can hold such negative codes instead of a resolution, and MakeStoredPrinter
// applies only positive ones.
int16_t readI16(const QByteArray& b, int off)
{
    if (off + 2 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + off;
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

void writeU16(QByteArray& b, int off, uint16_t v)
{
    if (off + 2 > b.size()) return;
    b[off] = char(v);
    b[off + 1] = char(v >> 8);
}

// Qt's printer classes need a QGuiApplication. Without one, or with only a QCoreApplication, the
// printer queries here return empty results instead.
bool haveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// dmDeviceName: the name in at most 31 units, zero-filled.
void writeDeviceName(QByteArray& b, const QString& name)
{
    const QString n = name.left(kDeviceNameUnits - 1);
    for (int i = 0; i < kDeviceNameUnits; ++i) writeU16(b, 2 * i, i < n.size() ? n[i].unicode() : 0);
}

}  // namespace

// ---- Device mode ------------------------------------------------------------------------

QByteArray CPrintSettings::DefaultDevMode()
{
    QByteArray b(kDevModeSize, '\0');
    writeU16(b, kOffDmVersion, 0x0401);
    writeU16(b, kOffSize, kDevModeSize);
    // The mask names exactly the six fields set below: 0x1 orientation, 0x2 paper size, 0x10
    // scale, 0x100 copies, 0x400 print quality and 0x2000 vertical resolution add up to 0x2513.
    // Another field set here needs its bit added too.
    writeU32(b, kOffFields, 0x2513);
    SetDevModeField(b, DM_ORIENTATION, 1);
    SetDevModeField(b, DM_PAPERSIZE, 9);
    SetDevModeField(b, DM_SCALE, 100);
    SetDevModeField(b, DM_COPIES, 1);
    SetDevModeField(b, DM_PRINTQUALITY, 300);
    SetDevModeField(b, DM_YRESOLUTION, 300);
    return b;
}

int32_t CPrintSettings::GetDevModeField(const QByteArray& block, uint32_t bit)
{
    const SFieldDef* f = findField(bit);
    if (!f) return 0;
    return f->wide ? int32_t(readU32(block, f->offset)) : readI16(block, f->offset);
}

// A narrow field keeps only the low 16 bits, so 70000 would be stored as 4464 and callers have to
// limit the range first. An unknown bit is ignored.
void CPrintSettings::SetDevModeField(QByteArray& block, uint32_t bit, int32_t value)
{
    const SFieldDef* f = findField(bit);
    if (!f) return;
    if (f->wide) writeU32(block, f->offset, uint32_t(value));
    else writeU16(block, f->offset, uint16_t(value));
}

uint32_t CPrintSettings::GetDevModeFields(const QByteArray& block) { return readU32(block, kOffFields); }
void CPrintSettings::SetDevModeFields(QByteArray& block, uint32_t fields) { writeU32(block, kOffFields, fields); }

void CPrintSettings::SetDevMode(const QByteArray& block)
{
    m_devMode = block;
    // Padding matters because writes past the end of the block are dropped. An empty block becomes
    // all zeros with no field marked as present, and a longer one is kept whole, including the
    // bytes after the fixed part.
    if (m_devMode.size() < kDevModeSize) m_devMode.append(QByteArray(kDevModeSize - m_devMode.size(), '\0'));
}

// ---- Life -------------------------------------------------------------------------------

CPrintSettings::CPrintSettings() : PrinterName(DefaultPrinterName().left(255)), m_devMode(DefaultDevMode()) {}

// The source is not read: a copy-constructed object starts with the default block, and its
// settings have to come through assignment.
CPrintSettings::CPrintSettings(const CPrintSettings&) : m_devMode(DefaultDevMode()) {}

CPrintSettings::~CPrintSettings() = default;

CPrintSettings& CPrintSettings::operator=(const CPrintSettings& other)
{
    if (this == &other) return *this;
    PrinterName = other.PrinterName;
    m_horizontalResolution = other.m_horizontalResolution;
    m_verticalResolution = other.m_verticalResolution;
    m_physicalWidth = other.m_physicalWidth;
    m_physicalHeight = other.m_physicalHeight;
    m_physicalOffsetX = other.m_physicalOffsetX;
    m_physicalOffsetY = other.m_physicalOffsetY;
    m_printableWidth = other.m_printableWidth;
    m_printableHeight = other.m_printableHeight;
    BufferSize = other.BufferSize;
    m_devMode = other.m_devMode;
    return *this;
}

// ---- XML --------------------------------------------------------------------------------

void CPrintSettings::ExportAsXML(_tagXMLNode* node) const
{
    if (!node) return;
    node->AppendChild(u"PrinterName"_s, PrinterName);
    node->AppendChildHex(u"BufferSize", BufferSize);
    // The whole block goes out as Base64, and the marked fields follow once more as readable
    // elements. On import those elements are applied after the block, so they win when the two
    // disagree.
    node->AppendChild(u"BinaryData"_s, Base64Encode(m_devMode.constData(), int(m_devMode.size())));
    const uint32_t fields = GetDevModeFields(m_devMode);
    for (const SFieldDef& f : kFields) {
        if (!(fields & f.bit)) continue;
        const int32_t v = GetDevModeField(m_devMode, f.bit);
        if (f.wide) node->AppendChildUInt(f.element, uint32_t(v));
        else node->AppendChildInt(f.element, v);
    }
}

void CPrintSettings::ImportFromXML(const _tagXMLNode* node)
{
    if (!node) return;
    const QString* name = node->GetChildValue(u"PrinterName");
    PrinterName = name ? *name : QString();
    Def(node, u"BufferSize", BufferSize, 0x2000000u);

    // Without BinaryData the array stays empty and SetDevMode yields a zeroed block, not
    // DefaultDevMode. The elements below refine this block and would be lost if it were set after
    // them.
    QByteArray decoded;
    if (const QString* data = node->GetChildValue(u"BinaryData")) Base64Decode(*data, decoded);
    SetDevMode(decoded);

    uint32_t fields = GetDevModeFields(m_devMode);
    for (const SFieldDef& f : kFields) {
        const QString* text = node->GetChildValue(f.element);
        if (!text) continue;
        // An element marks its field as present even when its text is empty, in which case the
        // value is 0. Fields without an element keep the value and bit they have in the block.
        fields |= f.bit;
        if (f.wide) SetDevModeField(m_devMode, f.bit, int32_t(text->isEmpty() ? 0u : XmlParseUInt(*text)));
        else SetDevModeField(m_devMode, f.bit, text->isEmpty() ? 0 : XmlParseInt(*text));
    }
    SetDevModeFields(m_devMode, fields);

    bool installed = false;
    for (const QString& p : InstalledPrinters())
        if (plat::EqualsNoCase(p, PrinterName)) installed = true;
    if (installed) {
        GetPrinterParamsAndDC(false);
        return;
    }
    // The printer is gone: the default printer, when there is one, replaces it.
    InitWithDefaultPrinterAndGetDC(false);
}

// ---- Printers ---------------------------------------------------------------------------

QStringList CPrintSettings::InstalledPrinters()
{
    return haveGui() ? QPrinterInfo::availablePrinterNames() : QStringList();
}

QString CPrintSettings::DefaultPrinterName() { return haveGui() ? QPrinterInfo::defaultPrinterName() : QString(); }

void CPrintSettings::GetPrinterParams(const QPrinter& printer)
{
    const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
    const QRect page = printer.pageRect(QPrinter::DevicePixel).toRect();
    m_horizontalResolution = printer.logicalDpiX();
    m_verticalResolution = printer.logicalDpiY();
    m_physicalWidth = paper.width();
    m_physicalHeight = paper.height();
    m_physicalOffsetX = page.left() - paper.left();
    m_physicalOffsetY = page.top() - paper.top();
    m_printableWidth = page.width();
    m_printableHeight = page.height();
}

// The printer's choices written into the device mode: the stored block when it belongs to the
// same printer (its other bytes stay as they are), else a fresh default block.
void CPrintSettings::ProcessPrintDlgEx(const QPrinter& printer)
{
    const QString name = printer.printerName();
    // This comparison needs the old PrinterName, so the member is overwritten only further down. A
    // block is not carried over to another printer, because its remaining bytes may belong to a
    // different driver.
    QByteArray block = plat::EqualsNoCase(name, PrinterName) ? m_devMode : DefaultDevMode();
    writeDeviceName(block, name);
    uint32_t fields = GetDevModeFields(block);
    const QPageLayout layout = printer.pageLayout();
    SetDevModeField(block, DM_ORIENTATION, layout.orientation() == QPageLayout::Landscape ? 2 : 1);
    const int paperId = layout.pageSize().windowsId();
    if (paperId > 0) {
        SetDevModeField(block, DM_PAPERSIZE, paperId);
        // The length and width bits are cleared because MakeStoredPrinter prefers an explicit size
        // over the paper number. Left set from an earlier custom sheet, they would override the
        // paper just chosen.
        fields = (fields | DM_PAPERSIZE) & ~uint32_t(DM_PAPERLENGTH | DM_PAPERWIDTH);
    } else {
        const QSizeF mm = layout.pageSize().size(QPageSize::Millimeter);
        SetDevModeField(block, DM_PAPERSIZE, 0);
        SetDevModeField(block, DM_PAPERWIDTH, int(mm.width() * 10 + 0.5));
        SetDevModeField(block, DM_PAPERLENGTH, int(mm.height() * 10 + 0.5));
        fields |= DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
    }
    // The field is a signed 16-bit number: without the upper limit, 40000 copies would read back
    // as -25536.
    SetDevModeField(block, DM_COPIES, std::clamp(printer.copyCount(), 1, 32767));
    SetDevModeField(block, DM_PRINTQUALITY, printer.resolution());
    SetDevModeField(block, DM_YRESOLUTION, printer.resolution());
    SetDevModeField(block, DM_COLOR, printer.colorMode() == QPrinter::Color ? 2 : 1);
    SetDevModeField(block, DM_COLLATE, printer.collateCopies() ? 1 : 0);
    fields |= DM_ORIENTATION | DM_COPIES | DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLOR | DM_COLLATE;
    SetDevModeFields(block, fields);
    m_devMode = block;
    PrinterName = name;
    GetPrinterParams(printer);
}

// Null means there is no usable stored printer (no GUI, no name, not installed or not valid), and
// the callers choose the fallback. Only fields marked in dmFields are applied, so the others keep
// the printer's own defaults. The settings themselves do not change.
std::unique_ptr<QPrinter> CPrintSettings::MakeStoredPrinter() const
{
    if (!haveGui() || PrinterName.isEmpty()) return nullptr;
    QPrinterInfo info;
    for (const QPrinterInfo& p : QPrinterInfo::availablePrinters())
        if (plat::EqualsNoCase(p.printerName(), PrinterName)) info = p;
    if (info.isNull()) return nullptr;
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    if (!printer->isValid()) return nullptr;
    const uint32_t fields = GetDevModeFields(m_devMode);
    QPageLayout layout = printer->pageLayout();
    if (fields & DM_ORIENTATION)
        layout.setOrientation(GetDevModeField(m_devMode, DM_ORIENTATION) == 2 ? QPageLayout::Landscape
                                                                               : QPageLayout::Portrait);
    const int paper = (fields & DM_PAPERSIZE) ? GetDevModeField(m_devMode, DM_PAPERSIZE) : 0;
    const int width = (fields & DM_PAPERWIDTH) ? GetDevModeField(m_devMode, DM_PAPERWIDTH) : 0;
    const int length = (fields & DM_PAPERLENGTH) ? GetDevModeField(m_devMode, DM_PAPERLENGTH) : 0;
    // An explicit size needs both dimensions and wins over the paper number. Dividing by 10.0
    // keeps the tenths of a millimetre: 2159 by 2794 becomes 215.9 by 279.4 mm. With neither a
    // size nor a known number, the printer's own page stays.
    if (width > 0 && length > 0) layout.setPageSize(QPageSize(QSizeF(width / 10.0, length / 10.0), QPageSize::Millimeter));
    else if (paper > 0 && QPageSize::id(paper) != QPageSize::Custom) layout.setPageSize(QPageSize(QPageSize::id(paper)));
    printer->setPageLayout(layout);
    if (fields & DM_COPIES) printer->setCopyCount(std::max(1, GetDevModeField(m_devMode, DM_COPIES)));
    if ((fields & DM_PRINTQUALITY) && GetDevModeField(m_devMode, DM_PRINTQUALITY) > 0)
        printer->setResolution(GetDevModeField(m_devMode, DM_PRINTQUALITY));
    if (fields & DM_COLOR)
        printer->setColorMode(GetDevModeField(m_devMode, DM_COLOR) == 2 ? QPrinter::Color : QPrinter::GrayScale);
    if (fields & DM_COLLATE) printer->setCollateCopies(GetDevModeField(m_devMode, DM_COLLATE) != 0);
    return printer;
}

// The default printer replaces the stored one. Without one nothing changes.
std::unique_ptr<QPrinter> CPrintSettings::InitWithDefaultPrinterAndGetDC(bool wantDC)
{
    if (!haveGui()) return nullptr;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return nullptr;
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    if (!printer->isValid()) return nullptr;
    ProcessPrintDlgEx(*printer);
    // The settings are already updated here, so a null result with wantDC false is not a sign of
    // failure.
    if (!wantDC) return nullptr;
    return printer;
}

// Refreshes the metrics from the stored printer. If that one cannot be built, an available default
// printer takes its place for good: name and block are rewritten, not just bypassed for this call.
std::unique_ptr<QPrinter> CPrintSettings::GetPrinterParamsAndDC(bool wantDC)
{
    std::unique_ptr<QPrinter> printer = MakeStoredPrinter();
    if (!printer) return InitWithDefaultPrinterAndGetDC(wantDC);
    GetPrinterParams(*printer);
    if (!wantDC) return nullptr;
    return printer;
}

// flags: the print dialog's 0x4 (no selection) and 0x8 (no page numbers) are honoured.
std::unique_ptr<QPrinter> CPrintSettings::PrintDialog(QWidget* owner, int flags, unsigned maxPage)
{
    std::unique_ptr<QPrinter> printer = MakeStoredPrinter();
    if (!printer) {
        if (!haveGui()) return nullptr;
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    QPrintDialog dialog(printer.get(), owner);
    QAbstractPrintDialog::PrintDialogOptions options = dialog.options();
    options.setFlag(QAbstractPrintDialog::PrintSelection, !(flags & 0x4));
    options.setFlag(QAbstractPrintDialog::PrintPageRange, !(flags & 0x8));
    options.setFlag(QAbstractPrintDialog::PrintCurrentPage, false);
    dialog.setOptions(options);
    // A page count of 0 is raised to 1, and the upper limit keeps the conversion to int from
    // turning negative.
    dialog.setMinMax(1, int(std::min<unsigned>(std::max(maxPage, 1u), 0x7FFFFFFF)));
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    // The count is reset only after the dialog was accepted, so cancelling keeps the earlier
    // ranges. It stays 0 unless the user chose a page range; "1-3,7" fills two entries, 1 to 3 and
    // 7 to 7. Ranges beyond kMaxPageRanges are dropped.
    m_pageRangeCount = 0;
    if (printer->printRange() == QPrinter::PageRange) {
        for (const QPageRanges::Range& r : printer->pageRanges().toRangeList()) {
            if (m_pageRangeCount >= kMaxPageRanges) break;
            m_pageRanges[m_pageRangeCount++] = {uint32_t(r.from), uint32_t(r.to)};
        }
    }
    ProcessPrintDlgEx(*printer);
    return printer;
}

// Printer settings of a map: the printer's name, the stored Windows device mode (kept as an
// opaque block; only the fields the XML form names are read or written), the device figures of
// the last printer queried, the band budget and the last chosen page ranges. Printing itself goes
// through QPrinter.
#pragma once
#include "foundation/xml/XmlNode.h"

#include <QByteArray>
#include <QPrinter>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class QWidget;

class CPrintSettings {
public:
    // The stored device mode: a Windows DEVMODEW block of at least kDevModeSize bytes.
    static constexpr int kDevModeSize = 220;
    static constexpr int kMaxPageRanges = 32;

    // dmFields bits of the fields the XML form carries.
    enum : uint32_t {
        DM_ORIENTATION = 0x1,
        DM_PAPERSIZE = 0x2,
        DM_PAPERLENGTH = 0x4,
        DM_PAPERWIDTH = 0x8,
        DM_SCALE = 0x10,
        DM_COPIES = 0x100,
        DM_DEFAULTSOURCE = 0x200,
        DM_PRINTQUALITY = 0x400,
        DM_COLOR = 0x800,
        DM_YRESOLUTION = 0x2000,
        DM_COLLATE = 0x8000,
        DM_MEDIATYPE = 0x2000000,
        DM_DITHERTYPE = 0x4000000,
    };

    struct SPageRange {
        uint32_t nFromPage = 0;
        uint32_t nToPage = 0;
    };

    QString PrinterName;
    // Device figures: LOGPIXELSX/Y, PHYSICALWIDTH/HEIGHT, PHYSICALOFFSETX/Y, HORZRES, VERTRES.
    int m_horizontalResolution = 300;
    int m_verticalResolution = 300;
    int m_physicalWidth = 2480;
    int m_physicalHeight = 3507;
    int m_physicalOffsetX = 0;
    int m_physicalOffsetY = 0;
    int m_printableWidth = 2480;
    int m_printableHeight = 3507;
    uint32_t BufferSize = 0x2000000;
    SPageRange m_pageRanges[kMaxPageRanges] = {};
    int m_pageRangeCount = 0;

    CPrintSettings();
    CPrintSettings& operator=(const CPrintSettings& other);
    ~CPrintSettings();

    void ExportAsXML(_tagXMLNode* node) const;
    void ImportFromXML(const _tagXMLNode* node);

    // Each returns a printer ready to print (owned by the caller) or null; see the .cpp.
    std::unique_ptr<QPrinter> InitWithDefaultPrinterAndGetDC(bool wantDC);
    std::unique_ptr<QPrinter> GetPrinterParamsAndDC(bool wantDC);
    std::unique_ptr<QPrinter> PrintDialog(QWidget* owner, int flags, unsigned maxPage);

    // The device-mode block.
    const QByteArray& GetDevMode() const { return m_devMode; }
    void SetDevMode(const QByteArray& block);
    static QByteArray DefaultDevMode();
    // Fields of the block by their dmFields bit (16-bit ones sign-extended; 0 for unknown bits).
    static int32_t GetDevModeField(const QByteArray& block, uint32_t bit);
    static void SetDevModeField(QByteArray& block, uint32_t bit, int32_t value);
    static uint32_t GetDevModeFields(const QByteArray& block);
    static void SetDevModeFields(QByteArray& block, uint32_t fields);

    // The names of the installed printers and the default one (empty lists without a GUI).
    static QStringList InstalledPrinters();
    static QString DefaultPrinterName();

protected:
    CPrintSettings(const CPrintSettings&);
    // Takes over the printer's name and device mode and reads its device figures.
    void ProcessPrintDlgEx(const QPrinter& printer);
    void GetPrinterParams(const QPrinter& printer);
    // The printer named by PrinterName, set up from the device mode; null when it is not installed.
    std::unique_ptr<QPrinter> MakeStoredPrinter() const;

private:
    QByteArray m_devMode;
};

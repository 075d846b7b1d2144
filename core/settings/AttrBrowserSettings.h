// Settings of an attribute browser: columns, fonts, spacing, borders and colours.
#pragma once
#include "core/settings/GisFrameSettings.h"
#include "foundation/format/FormatValue.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGisError;
class CLayerExpressionParseData;

class CAttrBrowserSettings : public CGisFrameSettings {
public:
    struct FontStyle {
        QString faceName;
        float size = 0;      // points
        int style = 0;       // 1 bold, 2 italic, 4 underline, 8 strikeout
        uint32_t color = 0;  // ARGB
    };

    // One column. Owns its parsed expression.
    struct BrowserField {
        int columnType = 0;     // the bound layer column's type
        int columnNumber = -1;  // the bound layer column, -1 for none
        QString header;
        QString expression;
        std::unique_ptr<CLayerExpressionParseData> parsedExpression;
        float width = -1.0f;    // -1 automatic
        int runtimeWord = 0;
        int align = 0;
        bool readOnly = false;
        int sortDirection = 0;
        SFormatValue format;
        float leftField = 0;
        float rightField = 0;

        BrowserField();
        ~BrowserField();
        BrowserField(const BrowserField&) = delete;
        BrowserField& operator=(const BrowserField&) = delete;
        // Everything but the parsed expression, which the caller copies.
        void CopyPlainFields(const BrowserField& other);
    };

    std::vector<std::unique_ptr<BrowserField>> m_fields;
    FontStyle m_headerFont{QStringLiteral("Calibri"), 12.0f, 1, 0xFF000000};
    float m_headerHeight = 0;  // recomputed by the browser
    float m_headerUpField = 0.3f;
    float m_headerDownField = 0.3f;
    uint32_t m_headerBgColor = 0xFFFFF0E0;
    FontStyle m_tableFont{QStringLiteral("Calibri"), 11.0f, 0, 0xFF000000};
    float m_offsetFromHeader = 0.0f;
    float m_rowHeight = 0;  // recomputed by the browser
    float m_headerLineWidth = 0.5f;
    float m_tableLineWidth = 0.1f;
    bool m_drawHeaderBorder = true;
    bool m_drawCellBorder = true;
    bool m_drawTextBorder = false;
    float m_cellUpField = 0.3f;
    float m_cellDownField = 0.3f;
    float m_cellControlField = 0.3f;
    float m_cellControlSize = 0;  // recomputed by the browser
    int m_defaultAlign = 0;
    SFormatValue m_defaultFormat{-1, true, QStringLiteral("DD.MM.YYYY hh:mm:ss")};
    float m_defaultFieldMargin = 1.0f;
    // Not stored: the left margin of new calculated columns, and the default width of a new
    // column by its type (0 to 9), in characters.
    static constexpr float kDefaultCalcFieldLeftMargin = 1.0f;
    static constexpr int kDefaultFieldWidths[10] = {1, 10, 10, 15, 12, 20, 20, 10, 10, 10};
    uint32_t m_backgroundColor = 0xFFFFFFFF;
    uint32_t m_linesColor = 0xFFDDDDDD;
    uint32_t m_oddRowsColor = 0xFFFFFFFF;
    uint32_t m_evenRowsColor = 0xFFF9F9FF;
    uint32_t m_selectionColor = 0xFF80C0FF;
    uint32_t m_nullColor = 0xFFAAAAAA;

    CAttrBrowserSettings();
    CAttrBrowserSettings(const CAttrBrowserSettings&) = delete;  // copies: construct, then assign
    ~CAttrBrowserSettings() override;

    // False when a parsed expression could not be copied; the columns copied so far stay.
    bool operator=(const CAttrBrowserSettings& other);

    void SetDefaultSettingsForField(BrowserField& field) const;

    void ExportAsXML(_tagXMLNode* node) const;
    // Null on success; a missing mandatory element is error 3 naming it.
    CGisError* ImportFromXML(const _tagXMLNode* node);

protected:
    static void ExportFontStyleAsXML(const FontStyle& font, _tagXMLNode* node);
    static void ImportFontStyleFromXML(FontStyle& font, const _tagXMLNode* node);
    void LoadSaveColors(_tagXMLNode* node, bool save);
};

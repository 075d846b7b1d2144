// The 88-byte object style: 22 words for point symbols, lines, polygon outlines and fills.
#pragma once
#include <QString>
#include <cstdint>

class CVectorObjectStyleMixed;

class CVectorObjectStyle {
public:
    enum { WORD_COUNT = 22, FILE_SIZE = 88 };
    // Parts addressed by a mask.
    enum : int { PART_POINT = 1, PART_LINE = 2, PART_POLYGON = 4 };

    // Point
    uint32_t m_pointType = 1;  // 0 none, 1 standard catalog symbol, 2 layer catalog symbol
    uint32_t m_pointValue = 1;
    uint32_t m_pointForeground = 0xFF000000;
    uint32_t m_pointBackground = 0xFFC0C0C0;
    // Line: type 0 none, 1 solid, 2 standard catalog, 3 layer catalog, 255 from the renderer
    uint32_t m_lineType = 1;
    uint32_t m_lineValue = 0;
    float m_lineWidth = 1.0f;  // encoded width, see GetRealWidth
    uint32_t m_lineColor1 = 0xFF000000;
    uint32_t m_lineColor2 = 0x80FF0000;
    // Polygon outline, as the line
    uint32_t m_polyLineType = 1;
    uint32_t m_polyLineValue = 0;
    float m_polyLineWidth = 1.0f;
    uint32_t m_polyLineColor1 = 0xFF000000;
    uint32_t m_polyLineColor2 = 0x80FF0000;
    // Polygon fill: type 0 none, 1 solid, 2 hatch, 3 pattern, 4 standard catalog, 5 layer catalog
    uint32_t m_fillForeground = 0xFFC0C0C0;
    uint32_t m_fillBackground = 0x00FFFFFF;
    uint32_t m_fillType = 1;
    uint32_t m_fillValue = 0;
    float m_fillSize = 1.0f;
    float m_fillRotation = 0;
    float m_fillXOffset = 0;
    float m_fillYOffset = 0;

    bool operator==(const CVectorObjectStyle& other) const;
    bool operator!=(const CVectorObjectStyle& other) const { return !(*this == other); }
    int GetFileSize() const { return FILE_SIZE; }

    // Word i (0..21) as its 32-bit pattern; float words are compared as floats.
    uint32_t GetWord(int i) const;
    void SetWord(int i, uint32_t bits);
    static bool IsFloatWord(int i);
    // True when word i of both styles holds the same value (floats as floats).
    bool IsWordEqual(const CVectorObjectStyle& other, int i) const;

    void SetPointStyleNone() { m_pointType = 0; }
    void SetPointStyle(uint32_t value, uint32_t foreground, uint32_t type, uint32_t background);
    void SetLineStyleNone() { m_lineType = 0; }
    void SetLineStyleSolid(float width, uint32_t color);
    void SetLineStyle(uint32_t value, float width, uint32_t color1, uint32_t type, uint32_t color2);
    void SetPolyLineStyleNone() { m_polyLineType = 0; }
    void SetPolyLineStyleSolid(float width, uint32_t color);
    void SetPolyLineStyle(uint32_t value, float width, uint32_t color1, uint32_t type, uint32_t color2);
    void SetPolyFillStyleNone() { m_fillType = 0; }
    void SetPolyFillStyleSolid(uint32_t color);
    void SetPolyFillStyleMapinfo(uint32_t value, uint32_t foreground, uint32_t background);

    // Width encoding: kind 1 pixels (w), 2 frame units (-w), 3 map units (w * 2^64).
    static float GetRealWidth(float stored, int& kind);
    static float GetStyleWidth(float width, int kind);

    // Copies every word whose mixed flag is 0 (a null record copies all).
    void CopyStyle(const CVectorObjectStyle& style, const CVectorObjectStyleMixed* mixed);
    // Copies the parts named by the mask.
    void CopyStyle(const CVectorObjectStyle& style, int mask);

    // XML children "Point", "Line", "Polygon" ("Outline", "Fill"); works on any tree with the
    // typed accessors. A missing group leaves its words; a null node changes nothing.
    template <class TNode>
    void ExportAsXML(TNode* node) const;
    template <class TNode>
    void ImportFromXML(TNode* node);
};

static_assert(sizeof(CVectorObjectStyle) == 88);

template <class TNode>
void CVectorObjectStyle::ExportAsXML(TNode* node) const
{
    if (!node) return;
    auto* point = node->AppendChild(QStringLiteral("Point"), QString());
    point->AppendChildUInt(QStringLiteral("Type"), m_pointType);
    point->AppendChildUInt(QStringLiteral("Value"), m_pointValue);
    point->AppendChildHex(QStringLiteral("ForegroundColor"), m_pointForeground);
    point->AppendChildHex(QStringLiteral("BackgroundColor"), m_pointBackground);

    auto* line = node->AppendChild(QStringLiteral("Line"), QString());
    line->AppendChildUInt(QStringLiteral("Type"), m_lineType);
    line->AppendChildUInt(QStringLiteral("Value"), m_lineValue);
    line->AppendChildFloat(QStringLiteral("Width"), m_lineWidth);
    line->AppendChildHex(QStringLiteral("Color1"), m_lineColor1);
    line->AppendChildHex(QStringLiteral("Color2"), m_lineColor2);

    auto* polygon = node->AppendChild(QStringLiteral("Polygon"), QString());
    auto* outline = polygon->AppendChild(QStringLiteral("Outline"), QString());
    outline->AppendChildUInt(QStringLiteral("Type"), m_polyLineType);
    outline->AppendChildUInt(QStringLiteral("Value"), m_polyLineValue);
    outline->AppendChildFloat(QStringLiteral("Width"), m_polyLineWidth);
    outline->AppendChildHex(QStringLiteral("Color1"), m_polyLineColor1);
    outline->AppendChildHex(QStringLiteral("Color2"), m_polyLineColor2);
    auto* fill = polygon->AppendChild(QStringLiteral("Fill"), QString());
    fill->AppendChildHex(QStringLiteral("ForegroundColor"), m_fillForeground);
    fill->AppendChildHex(QStringLiteral("BackgroundColor"), m_fillBackground);
    fill->AppendChildUInt(QStringLiteral("Type"), m_fillType);
    fill->AppendChildUInt(QStringLiteral("Value"), m_fillValue);
    fill->AppendChildFloat(QStringLiteral("Size"), m_fillSize);
    fill->AppendChildFloat(QStringLiteral("Rotation"), m_fillRotation);
    fill->AppendChildFloat(QStringLiteral("XOffset"), m_fillXOffset);
    fill->AppendChildFloat(QStringLiteral("YOffset"), m_fillYOffset);
}

template <class TNode>
void CVectorObjectStyle::ImportFromXML(TNode* node)
{
    if (!node) return;
    if (auto* point = node->GetChild(QStringLiteral("Point"))) {
        point->LoadChildValueUInt(QStringLiteral("Type"), m_pointType);
        point->LoadChildValueUInt(QStringLiteral("Value"), m_pointValue);
        point->LoadChildValueUInt(QStringLiteral("ForegroundColor"), m_pointForeground);
        point->LoadChildValueUInt(QStringLiteral("BackgroundColor"), m_pointBackground);
    }
    if (auto* line = node->GetChild(QStringLiteral("Line"))) {
        line->LoadChildValueUInt(QStringLiteral("Type"), m_lineType);
        line->LoadChildValueUInt(QStringLiteral("Value"), m_lineValue);
        line->LoadChildValueFloat(QStringLiteral("Width"), m_lineWidth);
        line->LoadChildValueUInt(QStringLiteral("Color1"), m_lineColor1);
        line->LoadChildValueUInt(QStringLiteral("Color2"), m_lineColor2);
    }
    if (auto* polygon = node->GetChild(QStringLiteral("Polygon"))) {
        if (auto* outline = polygon->GetChild(QStringLiteral("Outline"))) {
            outline->LoadChildValueUInt(QStringLiteral("Type"), m_polyLineType);
            outline->LoadChildValueUInt(QStringLiteral("Value"), m_polyLineValue);
            outline->LoadChildValueFloat(QStringLiteral("Width"), m_polyLineWidth);
            outline->LoadChildValueUInt(QStringLiteral("Color1"), m_polyLineColor1);
            outline->LoadChildValueUInt(QStringLiteral("Color2"), m_polyLineColor2);
        }
        if (auto* fill = polygon->GetChild(QStringLiteral("Fill"))) {
            fill->LoadChildValueUInt(QStringLiteral("ForegroundColor"), m_fillForeground);
            fill->LoadChildValueUInt(QStringLiteral("BackgroundColor"), m_fillBackground);
            fill->LoadChildValueUInt(QStringLiteral("Type"), m_fillType);
            fill->LoadChildValueUInt(QStringLiteral("Value"), m_fillValue);
            fill->LoadChildValueFloat(QStringLiteral("Size"), m_fillSize);
            fill->LoadChildValueFloat(QStringLiteral("Rotation"), m_fillRotation);
            fill->LoadChildValueFloat(QStringLiteral("XOffset"), m_fillXOffset);
            fill->LoadChildValueFloat(QStringLiteral("YOffset"), m_fillYOffset);
        }
    }
}

// The text part of a type-8 primitive: position, style words, font face and laid-out lines.
#pragma once
#include "model/geometry/Point2D.h"
#include "model/primitives/MapLayerTextRestyle.h"
#include "model/primitives/TextLine.h"

#include <QList>
#include <QString>
#include <memory>
#include <vector>


class CGisError;
class CVectorObject;
class CVectorObjectStyleMixed;
class CVectorPrimitive;
class CVectorRenderer;

// TextFlags bits.
enum : uint32_t {
    TEXT_FLAG_BOLD = 0x1,
    TEXT_FLAG_ITALIC = 0x2,
    TEXT_FLAG_UNDERLINE = 0x4,
    TEXT_FLAG_STRIKEOUT = 0x8,
    TEXT_FLAG_FONT_STYLE = 0x0F,
    TEXT_FLAG_HCENTER = 0x10,
    TEXT_FLAG_RIGHT = 0x20,
    TEXT_FLAG_HALIGN = 0x30,
    TEXT_FLAG_VCENTER = 0x40,
    TEXT_FLAG_BOTTOM = 0x80,
    TEXT_FLAG_VALIGN = 0xC0,
    TEXT_FLAG_NO_LAYOUT = 0x100,
    TEXT_FLAG_UPPER_CASE = 0x200,
};

class CTextPrimitive {
public:
    // The owned lines of a text.
    class CTextLines {
    public:
        CTextLines() = default;
        CTextLines(const CTextLines& other) { Copy(other); }
        CTextLines& operator=(const CTextLines& other)
        {
            if (this != &other) Copy(other);
            return *this;
        }
        CTextLines(CTextLines&&) noexcept = default;
        CTextLines& operator=(CTextLines&&) noexcept = default;

        // Takes ownership of the line.
        void Add(CTextLine* line) { m_lines.emplace_back(line); }
        // Replaces all lines by copies of the other array's lines.
        void Copy(const CTextLines& other);
        void DeleteAll() { m_lines.clear(); }
        int GetSize() const { return int(m_lines.size()); }
        CTextLine* operator[](int i) const { return m_lines[size_t(i)].get(); }

    private:
        std::vector<std::unique_ptr<CTextLine>> m_lines;
    };

    // Text box: lower-left and upper-right corner, written by the renderer.
    double m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
    CVectorPoint m_anchor;
    CVectorPoint m_direction;  // base line direction; its distance from the anchor is the height
    // The ten style words, in the order of the file record.
    uint32_t m_textFlags = 0;
    uint32_t m_fillColor = 0xFF000000;
    uint32_t m_backgroundColor = 0;
    uint32_t m_outlineColor = 0;
    float m_outlineWidth = 1.0f;
    uint32_t m_shadowColor = 0;
    float m_shadowAngle = -0.7853982f;
    float m_shadowDistance = -0.07f;
    float m_lineSpacing = 1.0f;
    float m_charSpacing = 0;
    QString m_fontFace = QStringLiteral("Arial");
    CTextLines m_lines;

    CTextPrimitive() = default;
    CTextPrimitive(const CTextPrimitive&) = default;
    CTextPrimitive& operator=(const CTextPrimitive&) = default;
    ~CTextPrimitive() = default;

    static CTextPrimitive* sCreate() { return new CTextPrimitive; }
    CTextPrimitive* CreateCopy() const { return new CTextPrimitive(*this); }

    void AddTextLine(const QString& text) { m_lines.Add(new CTextLine(text)); }
    void SetFillBackground(uint32_t fill, uint32_t background);
    void SetFillOutline(uint32_t fill, uint32_t outline, float outlineWidth);
    void SetShadow(uint32_t color, float distance, float angle);

    // The ten style words (keeping this text's own bit 0x100) and the font face.
    void CopyStyleFrom(const CTextPrimitive& text);
    // The seven re-style words of a map layer.
    void CopyStyleFrom(const SMapLayerTextRestyle& restyle);
    // The elements whose mixed flag is 0; a null record copies every element.
    void CopyStyleFrom(const CTextPrimitive& text, const CVectorObjectStyleMixed* mixed);

    int GetMemorySize() const;
    // Size of the text primitive record with that many points of its primitive.
    int GetFileSize(int pointCount) const;

    // XML form of the style words and the font face; works on any tree with the
    // typed accessors (_tagXMLNode, XNodeEx). A null node changes nothing.
    template <class TNode>
    void ExportStyleAsXML(TNode* node) const;
    template <class TNode>
    void ImportStyleFromXML(TNode* node);

    // Style block: uint32 size, nine style words (no OutlineColor), the font face.
    int GetStyleFileSize() const;
    void WriteStyleToBuffer(char*& cursor) const;
    // Reads a block that must lie before end; OutlineColor stays as it is.
    CGisError* ReadStyleFromBuffer(const char*& cursor, const char* end);

    // Replaces the object's primitives by one text per chunk of s (split at "_", "^", "|"),
    // placed from the anchor with height h, styled from the template, laid out by the
    // renderer; the object's index box is recomputed when it has an entry.
    static CGisError* CreateTextWithSubSupScripts(CVectorObject* object, const CVectorPoint& anchor, double h,
                                                  const CTextPrimitive* tmpl, const QString& s,
                                                  CVectorRenderer* renderer);

    // The two steps of CreateTextWithSubSupScripts.
    struct SScriptChunk {
        int m_kind = 0;  // 0 normal, 1 subscript, 2 superscript
        QString m_text;
    };
    // Splits at "_" (subscript), "^" (superscript) and "|" (normal); "\" quotes the next character.
    static QList<SScriptChunk> SplitSubSupScripts(const QString& s);
    // Makes primitives[i] the text of chunks[i] (primitives holds chunks.size() entries),
    // placed from the anchor with height h, styled from the template, laid out by the renderer.
    static CGisError* LayOutSubSupScripts(const QList<SScriptChunk>& chunks, CVectorPrimitive* primitives,
                                          const CVectorPoint& anchor, double h,
                                          const CTextPrimitive* tmpl, CVectorRenderer* renderer);
};

template <class TNode>
void CTextPrimitive::ExportStyleAsXML(TNode* node) const
{
    if (!node) return;
    node->AppendChildHex(QStringLiteral("FillColor"), m_fillColor);
    node->AppendChildHex(QStringLiteral("BackgroundColor"), m_backgroundColor);
    node->AppendChildHex(QStringLiteral("OutlineColor"), m_outlineColor);
    node->AppendChildFloat(QStringLiteral("OutlineWidth"), m_outlineWidth);
    node->AppendChildHex(QStringLiteral("ShadowColor"), m_shadowColor);
    node->AppendChildFloat(QStringLiteral("ShadowAngle"), m_shadowAngle);
    node->AppendChildFloat(QStringLiteral("ShadowDistance"), m_shadowDistance);
    node->AppendChildFloat(QStringLiteral("LineSpacing"), m_lineSpacing);
    node->AppendChildFloat(QStringLiteral("CharSpacing"), m_charSpacing);
    node->AppendChild(QStringLiteral("FontFace"), m_fontFace);
    node->AppendChildHex(QStringLiteral("TextFlags"), m_textFlags);
}

template <class TNode>
void CTextPrimitive::ImportStyleFromXML(TNode* node)
{
    if (!node) return;
    node->LoadChildValueUInt(QStringLiteral("FillColor"), m_fillColor);
    node->LoadChildValueUInt(QStringLiteral("BackgroundColor"), m_backgroundColor);
    node->LoadChildValueUInt(QStringLiteral("OutlineColor"), m_outlineColor);
    node->LoadChildValueFloat(QStringLiteral("OutlineWidth"), m_outlineWidth);
    node->LoadChildValueUInt(QStringLiteral("ShadowColor"), m_shadowColor);
    node->LoadChildValueFloat(QStringLiteral("ShadowAngle"), m_shadowAngle);
    node->LoadChildValueFloat(QStringLiteral("ShadowDistance"), m_shadowDistance);
    node->LoadChildValueFloat(QStringLiteral("LineSpacing"), m_lineSpacing);
    node->LoadChildValueFloat(QStringLiteral("CharSpacing"), m_charSpacing);
    node->LoadChildValue(QStringLiteral("FontFace"), m_fontFace);
    node->LoadChildValueUInt(QStringLiteral("TextFlags"), m_textFlags);
}

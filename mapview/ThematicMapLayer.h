// The thematic entry: a vector entry whose objects take the style of the first class their
// expression value falls into.
#pragma once
#include "mapview/MapLayer.h"

#include <vector>

class CValue;

class CThematicMapLayer : public CVectorMapLayer {
public:
    // One class of the entry.
    struct SElement {
        enum : int32_t { COND_EQUAL = 1, COND_FROM_TO = 2, COND_ABOVE_UP_TO = 3 };

        int32_t m_condition = COND_EQUAL;
        bool m_display = false;
        bool m_useStrings = false;
        double m_value1 = 0;
        double m_value2 = 0;
        QString m_value1Text;
        QString m_value2Text;
        QString m_note;
        CVectorObjectStyle m_style;
        CTextPrimitive m_textSymbol;

        SElement();
        SElement(const SElement&) = default;
        SElement& operator=(const SElement&) = default;

        // The numeric bounds compared with x, or the text bounds with t (ordinal, case-sensitive).
        bool Matches(double x, const QString& t) const;
        void AppendXML(_tagXMLNode* node) const;
        void ImportFromXML(_tagXMLNode* node);
    };

    QString m_expression;
    std::vector<SElement> m_elements;
    bool m_useDefaultElement = false;
    SElement m_defaultElement;

    CThematicMapLayer() { Init(nullptr); }
    const char16_t* GetRuntimeClassName() const override { return u"CThematicMapLayer"; }
    static CThematicMapLayer* sCreate(CVectorGeoLayer* layer);
    void Init(CVectorGeoLayer* layer);

    CMapLayer* Clone(CMapLayer* target) const override;
    bool ImportFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) override;

    // The numeric form of an expression value: a double unchanged, a string's leading decimal
    // number (0 without one), a 64-bit integer or date-time as its integer, anything else 0.
    static double NumericForm(const CValue& value);
    // Index of the first element the value matches, or -1.
    int FindElement(const CValue& value) const;
    // Applies the class of the value to the working re-style fields: the element's style for
    // points, polylines and polygons, or no re-style when no element (nor the default) applies.
    // Returns the element applied, or null.
    const SElement* ApplyClass(const CValue& value);

protected:
    void AppendXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) const override;
};

// The renderer over QPainter. So far it offers the text layout of the data model.
#pragma once
#include "render/VectorRenderer.h"
#include "render/text/TextLayout.h"

class CVectorRendererGDIPlus : public CVectorRenderer {
public:
    CVectorRendererGDIPlus() = default;
    ~CVectorRendererGDIPlus() override = default;

    CGisError* CalcTextPrimitive(CTextPrimitive* text) override;

    CTextLayout& GetTextLayout() { return m_textLayout; }

private:
    CTextLayout m_textLayout;
};

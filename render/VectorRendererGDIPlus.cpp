#include "render/VectorRendererGDIPlus.h"

CGisError* CVectorRendererGDIPlus::CalcTextPrimitive(CTextPrimitive* text)
{
    return m_textLayout.CalcTextPrimitive(text);
}

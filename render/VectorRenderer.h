// The renderer interface. Only the text layout that the data model needs is declared so far;
// the drawing operations join it with the renderer itself.
#pragma once

class CGisError;
class CTextPrimitive;
struct C2DPoint;
struct SVectorRendererParams;

class CVectorRenderer {
public:
    CVectorRenderer() = default;
    CVectorRenderer(const CVectorRenderer&) = delete;
    CVectorRenderer& operator=(const CVectorRenderer&) = delete;
    virtual ~CVectorRenderer() = default;

    // Lays a text out: each line's relative width and the text box, in map units.
    virtual CGisError* CalcTextPrimitive(CTextPrimitive* text) = 0;
    // The four screen corners of a laid-out text for the drawing parameters; false when no
    // rectangle results (the base renderer has none).
    virtual bool CalcTextRectangle(CTextPrimitive* text, C2DPoint corners[4], bool exact, SVectorRendererParams* params)
    {
        return false;
    }
};

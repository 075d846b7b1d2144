// The binding of a layout frame to a map window: bound or not, the map, its scale, rotation
// and fixed view origin, with a preview of the map's last drawing.
#pragma once
#include "mapview/LayoutFrame.h"
#include "platform/ui/Dialog.h"

#include <QImage>
#include <QSize>

class CGisFrame;
class CPlainMap;
class CVectorObjIndex;

class CEditFrameDialog : public plat::CDialog {
public:
    enum { IDD = 10153 };
    enum {
        IDC_UNBOUND = 11125,
        IDC_BOUND = 11126,
        IDC_FRAME = 11127,
        IDC_DENOMINATOR = 11128,
        IDC_ROTATION = 11129,
        IDC_APPLY_SCALE = 11130,
        IDC_FIXED_ORIGIN = 11131,
        IDC_PREVIEW = 11132,
        IDC_ORIGIN_1 = 11133,
        IDC_ORIGIN_2 = 11134,
        IDC_FIT = 11111,
        IDC_TAKE_VIEW = 11112,
    };

    // part null: the frame is not bound yet. frameObject: the layout polygon (its box is kept).
    CEditFrameDialog(QWidget* parent, const CFramePrimitive* part, CPlainMap* layout, CVectorObjIndex* frameObject);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

    // After OK: the choice and the 64-byte binding to write into the polygon (when bound).
    bool IsBound() const { return m_bound; }
    const SLayoutFramePart& GetPart() const { return m_part; }
    void CopyPartTo(CFramePrimitive* frame) const { m_part.To(frame); }
    double GetDenominator() const { return m_denominator; }

    // The dialog over a layout polygon as the frame-properties command asks for it: frame is the
    // polygon's frame part (null none); on OK frameOn tells whether the polygon keeps a frame
    // and out holds it. False on Cancel.
    static bool Edit(CPlainMap* layout, CVectorObjIndex* entry, const CFramePrimitive* frame, bool& frameOn,
                     CFramePrimitive& out);

    // The chosen frame (null: none in the list).
    CGisFrame* GetChosenFrame() const;
    // The preview as drawn into a control of the size.
    QImage RenderPreview(QSize size) const;

private:
    void UpdateEnabling();
    void OnTakeView();
    void OnFit();
    void OnFrameChanged();
    bool SwapShown() const;
    void RepaintPreview();

    CPlainMap* m_layout;
    SLayoutFramePart m_part;
    bool m_bound = false;
    double m_denominator = 1;
    double m_xmin = 0, m_ymin = 0, m_xmax = 0, m_ymax = 0;
    bool m_swapShown = false;
};

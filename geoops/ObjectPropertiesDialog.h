// The properties dialog of the objects selected in a map (template 10173): a summary of the
// objects (counts, kinds, common box, area, length, size and angle of the first point or text)
// and the edits applied to all of them at once: move, scale and rotate about the centre of the
// common box, size and angle of points and texts, the text of texts.
#pragma once
#include "model/primitives/TextPrimitive.h"
#include "platform/ui/Dialog.h"

#include <QFont>
#include <QString>
#include <cstdint>
#include <functional>

class CPlainMap;
class CVectorGeoLayer;
class CVectorObject;
class CVectorRenderer;
class CVectorTransformer;

class CObjectPropertiesDialog : public plat::CDialog {
public:
    enum : UINT { kTemplate = 10173, kStyleAnswer = 10105 };
    enum : int {
        kMove = 11276, kMoveX = 11277, kMoveY = 11278,
        kScale = 11287, kScaleX = 11288, kScaleY = 11289,
        kRotate = 11290, kRotateAngle = 11291,
        kSetSize = 11279, kSize = 11280,
        kSetAngle = 11281, kAngle = 11282,
        kSetText = 11283, kText = 11284, kSymbols = 11286,
        kSummary = 11285, kStyle = 11112,
    };
    enum : uint32_t { KIND_POINT = 1, KIND_POLYLINE = 2, KIND_POLYGON = 4, KIND_TEXT = 8 };

    // The summary of the added objects; the box in map coordinates.
    struct SSummary {
        int m_objects = 0;
        int m_primitives = 0;
        int64_t m_parts = 0;
        int64_t m_points = 0;
        uint32_t m_kinds = 0;
        bool m_hasBox = false;
        double m_xmin = 0, m_ymin = 0, m_xmax = 0, m_ymax = 0;
        double m_area = 0, m_length = 0;
        double m_size = 0, m_angle = 0;  // radians until PrepareForDisplay, then degrees
        bool m_hasText = false;
    };

    // The values exchanged with the controls.
    struct SValues {
        bool m_move = false, m_scale = false, m_rotate = false;
        bool m_setSize = false, m_setAngle = false, m_setText = false;
        double m_dx = 0, m_dy = 0, m_fx = 1, m_fy = 1, m_rotation = 0, m_size = 0, m_angle = 0;
        QString m_text;
    };

    // 11286 on the text copy: the character map over the text's font; true with the chosen
    // characters. Unset, the button answers as Cancel.
    static std::function<bool(QWidget* parent, CTextPrimitive& text, const QFont& font, QString& chosen)> sm_textSymbols;

    CObjectPropertiesDialog(CPlainMap* map, bool layout, CVectorGeoLayer* layer, bool swapCoordinates,
                            QWidget* parent = nullptr);

    // Adds one object to the summary; the transformer (view reset to origin 0, zoom 1) or null.
    void AddObject(CVectorObject* object, CVectorTransformer* transformer);
    // False when no object was added; otherwise the angle turns to degrees, the size to
    // thousandths in a layout, the text copy gets a line, and the values their defaults.
    bool PrepareForDisplay();

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

    // The transform of the values (what OK does after the controls were read back).
    void BuildTransform();
    // Any of the six options on.
    bool HasChanges() const;
    // Applies the edits to one object; true when it changed.
    bool ApplyToObject(CVectorObject* object, CVectorTransformer* transformer, CVectorRenderer* renderer);

    // The text of 11285 from string 10242.
    QString SummaryText() const;

    const SSummary& Summary() const { return m_summary; }
    SValues& Values() { return m_values; }
    const CTextPrimitive& TextCopy() const { return m_text; }
    CVectorGeoLayer* SingleLayer() const { return m_layer; }
    bool IsTransformSet() const { return m_matrixSet; }

private:
    void RefreshEnabling();
    void OnStyle();
    void OnSymbols();
    void ApplySize(CVectorPoint& anchor, CVectorPoint& direction) const;

    CPlainMap* m_map;
    bool m_layout;
    CVectorGeoLayer* m_layer;
    bool m_swap;
    SSummary m_summary;
    SValues m_values;
    CTextPrimitive m_text;
    bool m_textMet = false;
    // (x, y) -> (m00 x + m10 y + tx, m01 x + m11 y + ty) in the y-down working plane.
    double m_m00 = 1, m_m01 = 0, m_m10 = 0, m_m11 = 1, m_tx = 0, m_ty = 0;
    bool m_matrixSet = false;
    double m_applySize = 0, m_applyAngle = 0;  // map units and radians, after OK
    QFont m_font;
};

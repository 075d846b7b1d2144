// The cache page: eight sliders for the sizes of the engine's caches, mapping windows and brush
// caches, each with a label showing the value, and a button that empties the graphics caches.
#pragma once
#include "core/ui/SettingsDialog.h"

#include <QString>
#include <cstdint>

class CSettingsDialogPageGisCache : public CSettingsDialogPageBase {
public:
    enum { IDD = 11384 };

    // One slider: control, label, range, the mapping between position and value.
    struct SSlider {
        int control, label, minPos, maxPos;
        uint64_t (*value)(int position);
        int (*position)(uint64_t value);
        bool sizeText;  // label in bytes/Kb/Mb, else "%i"
    };
    static const SSlider kSliders[8];

    explicit CSettingsDialogPageGisCache(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void OnClearCache();

    static QString SizeToString(uint64_t v);

protected:
    void OnHScroll(UINT code, UINT pos, QWidget* control) override;
};

/*
 * Ties the slider positions of the page to the sizes in CGisSettings through one table, kSliders,
 * whose rows pair a control with its label, range and two conversion functions. settingOf picks
 * the field that belongs to a control. Opening the page sets the sliders from the settings and
 * then runs OnHScroll, which goes the other way: it writes the slider values into the settings and
 * refreshes the labels. Changes therefore land in the settings object at once, with no separate
 * save step here.
 */
#include "core/ui/pages/SettingsDialogPageGisCache.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/GisSettings.h"
#include "render/VectorRenderer.h"
#include "platform/text/Format.h"

#include <QSlider>
#include <algorithm>
#include <cmath>

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * 1024;

// Stored sizes start at 1 for the logarithm: a zero limit sits at the first position.
int log2Position(uint64_t v, double shift)
{
    // The cast cuts the fraction, so the extra half in the shifts 6.5 and 19.5 rounds to the
    // nearest power of two: 1 MiB is 2^20, 20 - 6.5 = 13.5 gives 13, and 128 << 13 is 1 MiB again.
    return int(std::log(double(std::max<uint64_t>(v, 1))) / std::log(2.0) - shift);
}

// Quotients of 64-bit sizes, bounded so that no position overflows.
int steps(uint64_t v, uint64_t step) { return int(std::min<uint64_t>(v / step, 1u << 20)); }

uint64_t vectorCacheValue(int p) { return p <= 17 ? (uint64_t(128) << std::max(p, 0)) : uint64_t(p - 16) * 16 * MiB; }
// Above 16 MiB this rounds to the nearest 16 MiB step; halving first keeps the sum within 64 bits.
// 40 MiB gives 24 / 8 = 3, position 19, which reads back as 48 MiB.
int vectorCachePosition(uint64_t v) { return v > 16 * MiB ? steps(v / 2 + 4 * MiB, 8 * MiB) + 16 : log2Position(v, 6.5); }
uint64_t rasterCacheValue(int p) { return p <= 4 ? (MiB << std::max(p, 0)) : uint64_t(p - 3) * 16 * MiB; }
int rasterCachePosition(uint64_t v) { return v > 16 * MiB ? steps(v / 2 + 4 * MiB, 8 * MiB) + 3 : log2Position(v, 19.5); }
uint64_t mappingValue(int p) { return uint64_t(p + 1) * 8 * MiB; }
// Rounds down; a size below 8 MiB gives -1, which the slider's range lifts to 0.
int mappingPosition(uint64_t v) { return steps(v, 8 * MiB) - 1; }
uint64_t elementValue(int p) { return uint64_t(p + 1) * 16 * KiB; }
int elementPosition(uint64_t v) { return steps(v, 16 * KiB) - 1; }
uint64_t countValue(int p) { return uint64_t(std::max(p, 0)); }
int countPosition(uint64_t v) { return int(std::min<uint64_t>(v, 0x7FFFFFFF)); }

// Callers dereference the result unchecked, so a new row in kSliders needs its case here.
uint64_t* settingOf(CGisSettings* s, int control)
{
    switch (control) {
    case 11302: return &s->VectorCacheSize;
    case 11304: return &s->VectorLoaderMappingSize;
    case 11306: return &s->HatchBrushCacheSize;
    case 11308: return &s->MapinfoBrushCacheSize;
    case 11310: return &s->StyleBrushCacheSize;
    case 11312: return &s->RasterCacheSize;
    case 11316: return &s->RasterElementCacheSize;
    case 11314: return &s->RasterLoaderMappingSize;
    default: return nullptr;
    }
}

}  // namespace

const CSettingsDialogPageGisCache::SSlider CSettingsDialogPageGisCache::kSliders[8] = {
    {11302, 11303, 0, 80, vectorCacheValue, vectorCachePosition, true},
    {11304, 11305, 0, 63, mappingValue, mappingPosition, true},
    {11306, 11307, 1, 100, countValue, countPosition, false},
    {11308, 11309, 1, 160, countValue, countPosition, false},
    {11310, 11311, 1, 1024, countValue, countPosition, false},
    {11312, 11313, 0, 67, rasterCacheValue, rasterCachePosition, true},
    {11316, 11317, 0, 63, elementValue, elementPosition, true},
    {11314, 11315, 0, 63, mappingValue, mappingPosition, true},
};

bool CSettingsDialogPageGisCache::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

bool CSettingsDialogPageGisCache::OnInitDialog()
{
    OnControl(11581, plat::BN_CLICKED, [this] { OnClearCache(); });
    CGisSettings* s = m_pOwner->GetSettingsData()->m_pGisSettings;
    for (const SSlider& d : kSliders) {
        auto* slider = qobject_cast<QSlider*>(GetDlgItem(d.control));
        if (!slider)
            continue;
        // The range comes before the value, because setValue clamps to the current range.
        slider->setRange(d.minPos, d.maxPos);
        if (s)
            slider->setValue(d.position(*settingOf(s, d.control)));
    }
    // Fills the labels, and also replaces each stored size with the exact value of its slider
    // position.
    OnHScroll(0, 0, nullptr);
    return true;
}

void CSettingsDialogPageGisCache::OnHScroll(UINT, UINT, QWidget*)
{
    CGisSettings* s = m_pOwner->GetSettingsData()->m_pGisSettings;
    if (!s)
        return;
    for (const SSlider& d : kSliders) {
        auto* slider = qobject_cast<QSlider*>(GetDlgItem(d.control));
        if (!slider)
            continue;
        const uint64_t v = d.value(slider->value());
        *settingOf(s, d.control) = v;
        SetDlgItemText(d.label, d.sizeText ? SizeToString(v) : plat::Format(u"%i", int(v)));
    }
}

void CSettingsDialogPageGisCache::OnClearCache()
{
    if (CGisMain* gis = CGisMain::GetGisMain()) gis->ClearGraphicsCache();
}

QString CSettingsDialogPageGisCache::SizeToString(uint64_t v)
{
    if (v < 1024)
        return plat::Format(u"%i b", int(v));
    if (v < MiB)
        return plat::Format(u"%.5lg Kb", double(v) / 1024);
    return plat::Format(u"%.5lg Mb", double(v) / double(MiB));
}

// The buffer dialog (template 40080): the distance (a number, or per object an expression over
// the object's columns), the segment count and the mode; the work runs from the dialog's values.
#pragma once
#include "platform/ui/Dialog.h"

#include <QString>
#include <cstdint>
#include <vector>

class CExpressionEdit;
class CGisError;
class CPlainMap;
class CVectorGeoLayer;

class CCreateBufferDialog : public plat::CDialog {
public:
    enum : UINT { kTemplate = 40080 };
    enum : int {
        kDistance = 11095,
        kSegments = 11099,
        kAllIntoTarget = 11096,     // one buffer around all selected objects, into the target layer
        kEachIntoTarget = 11097,    // one per object, into the target layer
        kEachIntoOwnLayer = 11098,  // one per object, into the object's own layer
    };

    // The lists stay the caller's; map and target may be null.
    CCreateBufferDialog(CPlainMap* map, CVectorGeoLayer* target, const std::vector<CVectorGeoLayer*>& destinations,
                        const std::vector<CVectorGeoLayer*>& sources, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

    // The work over the dialog's values: one undo step (also after an error), the map redrawn.
    CGisError* CreateBuffer_Level0();

    // The distance text of every buffer dialog, kept for the life of the process.
    static QString& DistanceText();
    void SetValues(const QString& distance, uint32_t segments, int mode);
    uint32_t Segments() const { return m_segments; }
    int Mode() const { return m_mode; }

private:
    CPlainMap* m_map;
    CVectorGeoLayer* m_target;
    const std::vector<CVectorGeoLayer*>& m_destinations;
    const std::vector<CVectorGeoLayer*>& m_sources;
    CExpressionEdit* m_edit = nullptr;
    uint32_t m_segments = 16;
    int m_mode = 0;
};

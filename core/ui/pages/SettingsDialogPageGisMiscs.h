// The miscellaneous engine page (temporary folder, check intervals, three switches) and the
// raster-transformer defaults page.
#pragma once
#include "core/ui/SettingsDialog.h"
#include "model/geometry/Point2D.h"

#include <QString>
#include <cstdint>

class CColorControl;
class CGisSettings;

class CSettingsDialogPageGisMiscs : public CSettingsDialogPageBase {
public:
    enum { IDD = 11388 };
    explicit CSettingsDialogPageGisMiscs(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;

    void OnSelectTemp();
    // A folder picked in the folder browser: with a trailing separator, then the write test.
    void OnFolderChosen(QString path);
    // TemporaryPath := folder when a file can be created there (the test file is removed);
    // otherwise TemporaryPath stays. True when taken.
    bool CheckAndSetTempDir(const QString& folder);
    void OnWindowsTemp();

private:
    CGisSettings* settings() const;
};

// The values the page edits of a raster-transformer record, read from and written into the
// record's XML form (children "TransformParameters", "SwapCoordinates", "Cropping"). The two
// memory limits are not part of that form; they travel as attributes of "TransformParameters".
struct SRasterTransformerPageValues {
    int pixelSize = 2;
    double PixelSizeUser = 0.6;
    int superSampling = 2;
    int transformInterpolation = 1;
    int croppingType = 0;
    C2DPoint MinPoint{0, 0};
    C2DPoint MaxPoint{0, 0};
    uint32_t BackgroundColor = 0xFFFFFFFF;
    int64_t memoryLimit1 = int64_t(256) << 20;
    int64_t memoryLimit2 = int64_t(256) << 20;
    bool SwapCoordinates = true;

    void Load(const _tagXMLNode* record);
    // Updates the values in place; other children of the record stay as they are.
    void Save(_tagXMLNode* record) const;
};

class CSettingsDialogPageRTransformer : public CSettingsDialogPageBase {
public:
    enum { IDD = 11398 };
    explicit CSettingsDialogPageRTransformer(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    void OnUpdateUI();
    void OnSwapCoordinates();

    const SRasterTransformerPageValues& GetValues() const { return m_values; }

private:
    void store();
    SRasterTransformerPageValues m_values;
    CColorControl* m_background = nullptr;
};

// The five map pages of the settings dialog: display and rendering with the map's coordinate
// system, selection and editing, behaviour, grid, and page layout. Each edits the dialog's
// working copy of the map settings.
#pragma once
#include "core/ui/SettingsDialog.h"

#include <functional>

class CColorControl;
class CGeoLayersArray;
class CGeoProjectionNamed;
class CMapSettings;

// The map settings of the dialog's working data (null when none was handed in).
CMapSettings* GetWorkingMapSettings(CSettingsDialog* owner);

class CSettingsDialogPageMap : public CSettingsDialogPageBase {
public:
    enum { IDD = 10168 };
    // The coordinate-system chooser (CChooseProjectionDialog) run modally with the page as
    // parent: the initial system in projection, the layers whose systems it offers; IDOK with
    // the choice written back into projection.
    using ProjectionChooser =
        std::function<intptr_t(QWidget* parent, CGeoProjectionNamed& projection, CGeoLayersArray* layers)>;
    static void SetProjectionChooser(ProjectionChooser chooser);
    static bool HasProjectionChooser();

    explicit CSettingsDialogPageMap(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    void OnProjectionChoose();

private:
    void showProjectionName();
    CColorControl* m_background = nullptr;
};

class CSettingsDialogPageMap2 : public CSettingsDialogPageBase {
public:
    enum { IDD = 10169 };
    explicit CSettingsDialogPageMap2(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
};

class CSettingsDialogPageMap3 : public CSettingsDialogPageBase {
public:
    enum { IDD = 10170 };
    explicit CSettingsDialogPageMap3(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
};

class CSettingsDialogPageMap4 : public CSettingsDialogPageBase {
public:
    enum { IDD = 10171 };
    explicit CSettingsDialogPageMap4(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

private:
    CColorControl* m_color = nullptr;
    CColorControl* m_colorStrong = nullptr;
};

class CSettingsDialogPageMap5 : public CSettingsDialogPageBase {
public:
    enum { IDD = 11389 };
    explicit CSettingsDialogPageMap5(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    void OnUpdateUI();

protected:
    void OnHScroll(UINT code, UINT pos, QWidget* control) override;

private:
    CColorControl* m_colors[4] = {};
};

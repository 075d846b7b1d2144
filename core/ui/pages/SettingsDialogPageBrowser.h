// The attribute-browser appearance page: rendering resolution and quality, nine colours,
// borders, line widths, cell spacing and the two fonts of the working copy.
#pragma once
#include "core/settings/AttrBrowserSettings.h"
#include "core/ui/SettingsDialog.h"

#include <QFont>
#include <functional>

class CColorControl;

class CSettingsDialogPageBrowser : public CSettingsDialogPageBase {
public:
    enum { IDD = 10175 };

    // The description the font dialog starts with (screen pixels per inch of the page).
    struct SFontDescription {
        int height = 0;  // cell height in pixels
        int weight = 400;
        bool italic = false, underline = false, strikeOut = false;
        QString faceName;  // at most 31 characters
    };
    // What the font dialog gave back: point size in tenths, face, weight, flags.
    struct SFontChoice {
        int pointSizeTenths = 0;
        QString faceName;
        int weight = 400;
        bool italic = false, underline = false, strikeOut = false;
    };
    // The system font dialog; true on OK with the choice filled in.
    using FontChooser = std::function<bool(QWidget* parent, const SFontDescription& initial, SFontChoice& chosen)>;
    static void SetFontChooser(FontChooser chooser);

    static SFontDescription DescribeFont(const CAttrBrowserSettings::FontStyle& font, int pixelsPerInch);
    static void TakeFontChoice(CAttrBrowserSettings::FontStyle& font, const SFontChoice& chosen);

    explicit CSettingsDialogPageBrowser(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    void OnChoiceHeaderFont();
    void OnChoiceTableFont();
    void BrowserChooseFont(CAttrBrowserSettings::FontStyle& font);

private:
    CAttrBrowserSettings* settings() const { return m_pOwner->GetSettingsData()->m_pBrowserSettings; }
    uint32_t* colorOf(int index) const;
    CColorControl* m_colors[9] = {};
};

// The attribute-browser columns page: order, headers, widths, margins, number and date formats
// of the columns, and calculated columns whose values come from a layer expression.
#pragma once
#include "core/settings/AttrBrowserSettings.h"
#include "core/ui/SettingsDialog.h"
#include "foundation/dialogs/ResizeableDialog.h"

#include <QStringList>
#include <vector>

class CVectorGeoLayer;
class QListWidget;

// What the columns page asks of the attribute browser whose columns it edits.
class CAttrBrowserColumnsHost {
public:
    virtual ~CAttrBrowserColumnsHost() = default;
    // CAttrBrowser::PrepareColumn: resolves field.expression to a layer column (number and
    // type) or a parsed expression; 0, or the parser's or evaluator's status.
    virtual int PrepareColumn(CAttrBrowserSettings::BrowserField& field) = 0;
    // Width of one character at the browser's zoom.
    virtual float GetCharWidth() const = 0;
    // The shown layer's columns.
    virtual QString GetAttrColumnName(int column) const = 0;
    virtual bool IsAttrColumnReadOnly(int column) const = 0;
    virtual bool IsLayerReadOnly() const = 0;
    // CValue::TranslateErrorCode.
    virtual QString TranslateErrorCode(int status) const = 0;
};

// The settings data's browser context: the browser, its layer and the sort-changed mark.
struct SAttrBrowserSettingsContext {
    CAttrBrowserColumnsHost* m_pBrowser = nullptr;
    CVectorGeoLayer* m_pLayer = nullptr;
    bool m_bSortChanged = false;
};

class CSettingsDialogPageBrowser_Fileds : public CSettingsDialogPageBase {
public:
    enum { IDD = 10176 };
    static constexpr int kMaxRecentDateFormats = 10;
    static constexpr const char16_t* kSeparator = u"-----------";

    class CAttrBrowserBSEditEpression : public CResizeableDialog {
    public:
        enum { IDD = 10177 };
        CAttrBrowserBSEditEpression(CSettingsDialogPageBrowser_Fileds* page, int index, bool adding);
        bool OnInitDialog() override;
        void OnOK() override;
        void OnCancel() override;
        // DoModal, true when confirmed.
        bool Run();

    private:
        CSettingsDialogPageBrowser_Fileds* m_page;
        int m_index;
        bool m_adding;
        bool m_cancelled = false;
        QString m_initial;
        CControlLayout m_layoutTable[4];
    };

    explicit CSettingsDialogPageBrowser_Fileds(CSettingsDialog* owner);
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void OnOK() override;

    void OnLbnSelchangeFieldsList();
    void OnLbnDBLCLKFieldsList();
    void UpdateFieldData(bool save);
    void OnFieldUp();
    void OnFieldDown();
    void OnAddNewField();
    void OnDeleteField();
    void EditField();
    void OnCheckBoxSplitDigits();
    void OnCheckBoxEnableRound();
    void OnNumberDigitsSpin_DELTAPOS(int delta);

    // Takes a format into the recent list (ignoring empty, separator and standard formats).
    void TakeRecentDateFormat(const QString& format);
    const QStringList& GetRecentDateFormats() const { return m_recentFormats; }
    const std::vector<int>& GetSelection() const { return m_selected; }

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    friend class CAttrBrowserBSEditEpression;
    CAttrBrowserSettings* settings() const;
    SAttrBrowserSettingsContext* context() const { return m_context; }
    QListWidget* list() const;
    CAttrBrowserSettings::BrowserField* field(int index) const;
    QString columnText(const CAttrBrowserSettings::BrowserField& f) const;
    void fillDateCombo();
    void selectInList(const std::vector<int>& indices);
    std::vector<int> listSelection() const;

    SAttrBrowserSettingsContext* m_context = nullptr;
    QStringList m_recentFormats;
    QStringList m_standardFormats;
    std::vector<int> m_selected;
    bool m_updatingList = false;
};

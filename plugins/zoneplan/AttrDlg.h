// The attribute window: one row per attribute of the selected object's layer type (check box
// for optional attributes, label, dictionary combo box or edit box), each change validated,
// written and followed by the object's style from the plug-in's style table.
#pragma once
#include "plugins/zoneplan/LayersDlg.h"
#include "plugins/zoneplan/StyleTable.h"

#include <QComboBox>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class TP_Attribute;
class TP_Layer;
class CVectorObjIndex;
class ZONEPLAN_APP;

class CAttrDlg : public CResizeableDialogEx {
public:
    // A dictionary box: its tooltip is its own text, the wheel never changes it.
    class CComboBoxEx : public QComboBox {
    public:
        using QComboBox::QComboBox;

    protected:
        void wheelEvent(QWheelEvent* event) override;
        bool event(QEvent* event) override;
    };

    struct SItem {
        QPointer<QLabel> label;
        QPointer<QLineEdit> edit;
        QPointer<CComboBoxEx> combo;
        QPointer<QCheckBox> check;
        TP_Attribute* attribute = nullptr;
        QString error;
        bool skipNextChange = true;
    };

    // Creates the window hidden with the engine's main window as parent and reads the style
    // table from the plug-in's resources.
    explicit CAttrDlg(ZONEPLAN_APP* plugin);
    ~CAttrDlg() override;

    bool OnInitDialog() override;

    // Shows the object of the type (both null: nothing).
    void SetObject(TP_Layer* type, CVectorObjIndex* object);
    void ApplyStyle(TP_Layer* type, CVectorObjIndex* object);
    void ClearItems();
    void BuildItems(bool rebuild);
    void ValidateItem(SItem* item, const QString& value);
    void SetValue(SItem* item, const QString& value);

    void OnValueTyped(SItem* item);
    void OnValueSelected(SItem* item, int index);
    void OnValueEdited(SItem* item);
    void OnEnableClicked(SItem* item);

    // The error text of the row whose label (grown by one pixel) holds the point of the window.
    QString GetToolTipText(QPoint point) const;

    CTPStyleTable& GetStyleTable() { return m_styles; }
    TP_Layer* GetShownType() const { return m_type; }
    CVectorObjIndex* GetShownObject() const { return m_object; }
    const std::vector<SItem*>& GetItems() const { return m_items; }
    int GetMinimumHeight() const { return m_minHeight; }
    // Times the rows were built anew (for the window's users to see a rebuild).
    int GetBuildCount() const { return m_buildCount; }

    void OnCancel() override;
    void OnOK() override {}

protected:
    void OnSize(UINT type, int cx, int cy) override;

private:
    static uint64_t Stamp(CVectorObjIndex* object);
    void PaintLabel(SItem* item);
    QString ColumnValue(const SItem* item) const;

    ZONEPLAN_APP* m_plugin;
    QObject* m_tips = nullptr;  // the labels' tooltips, owned by the window
    CTPStyleTable m_styles;
    std::vector<SItem*> m_items;  // owned
    TP_Layer* m_type = nullptr;
    CVectorObjIndex* m_object = nullptr;
    uint64_t m_stamp = 0;
    int64_t m_options = 0;
    int m_rowHeight = 22;
    int m_baseHeight = 0;
    int m_minHeight = 0;
    QString m_titleTemplate;
    bool m_ignoreNextSize = true;
    int m_buildCount = 0;
};

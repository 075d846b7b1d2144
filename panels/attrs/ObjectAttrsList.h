// The object attributes panel of the main window: the objects selected in the open vector
// layers, at most five, one block of rows each (layer, id, geometry summary, change stamps and
// one row per attribute column), their values edited in place and written at once with undo.
#pragma once
#include "core/layers/PanelHooks.h"
#include "platform/win/WinTypes.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <vector>

class CGisMain;
class CObjectAttrsList;
class QPushButton;
namespace plat {
class CMenu;
}

class CObjectAttrsList : public QTreeWidget, public CObjectAttrsPanel {
public:
    enum : int { kMaxObjects = 5, kEditId = 2, kButtonId = 3, kTimerId = 1234, kTimerMs = 200, kMaxShown = 4096 };
    enum : int { kInfoRow = -1, kPlainRow = -2 };
    static constexpr int kPopupSource = 0x70000001;

    struct SSelectedObject {
        int64_t m_layerUid = -1;
        int64_t m_objectId = -1;
        bool m_hasGeometry = false;
        bool m_hasAttributes = false;
        int m_firstRow = 0;
        int m_changeInfoRow = -1;
        bool operator==(const SSelectedObject& o) const { return m_layerUid == o.m_layerUid && m_objectId == o.m_objectId; }
    };

    // The in-place edit: Enter, Escape, Up and Down go to the panel.
    class CMyEdit : public QLineEdit {
    public:
        explicit CMyEdit(CObjectAttrsList* owner);

    protected:
        void keyPressEvent(QKeyEvent* event) override;
        void keyReleaseEvent(QKeyEvent* event) override;
        bool event(QEvent* event) override;

    private:
        CObjectAttrsList* m_owner;
    };

    // Tracks the context menu at the screen point; the chosen command or 0 (tests answer here).
    static std::function<UINT(CObjectAttrsList*, plat::CMenu& menu, QPoint screen)> sm_trackMenu;

    // Registers itself as the engine's one object attributes panel.
    CObjectAttrsList(CGisMain* gis, QWidget* parent, int controlId = 9001);
    ~CObjectAttrsList() override;

    void InternalUpdateData() override;
    void DropRows() override;
    void OnLayerModifyStructure();
    void SetFontHeight(int height);
    int FontHeight() const { return m_fontHeight; }
    // false when the layer refused the text; true when written or when there is nothing to write.
    bool UpdateCurrentAttribute(const QString& text);
    // The rows of the objects in the list, rebuilt or with their values refreshed.
    void FillList(bool rebuild);
    void SetEditToItem(int row);
    void RepositionEdit();
    void CalcColumnsWidth();
    // The double click and 40103: only the object of the selected row stays selected.
    void SelectSingleObject();
    // A command of the context menu.
    void OnMenuCommand(UINT command);
    // The context menu at the screen point.
    void RunContextMenu(QPoint screen);

    const std::vector<SSelectedObject>& Objects() const { return m_objects; }
    int CurrentRow() const { return m_currentRow; }
    int RowData(int row) const;
    QLineEdit* Edit() const { return m_edit; }
    QPushButton* MoreButton() const { return m_button; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class CMyEdit;
    struct SRow {
        QString name, value;
        int data;
    };
    void OnSelectionChanged();
    void OnUserEdit(const QString& text);
    void OnEditEnter();
    void OnEditEscape();
    void OnMoreButton();
    void SetEditText(const QString& text);
    QString FormatId(int64_t id) const;
    bool ShowAdditionalInfo() const;
    bool HexId() const;

    CGisMain* m_gis;
    std::vector<SSelectedObject> m_objects;
    int m_currentRow = -1;
    QString m_entryText;
    double m_nameShare = 0.4;
    int m_fontHeight = 13;
    CMyEdit* m_edit = nullptr;
    QPushButton* m_button = nullptr;
    bool m_suppress = false;
    bool m_sizingColumns = false;
    QTimer m_timer;
    QRect m_editRect, m_buttonRect;
};

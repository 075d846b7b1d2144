// The style directories dialog of the styles panel: a tree of directories and "/"-separated
// folders with three-state check boxes (shown in the panel), and a grid of the folder's style
// previews with a check box and the name under each. Directories and styles are made, renamed,
// shown or hidden, copied, moved, edited, imported, exported and deleted in the panel's own
// objects.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "render/styles/AVOSDirectory.h"

#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

class CAVOSRenderer;
class CStylesPanelControl;
class QComboBox;
class QScrollBar;
namespace plat {
class CMenu;
}

class CStyleDirectoriesDialog : public CResizeableDialog {
public:
    enum { IDD = 11390, IDR_MENU = 11391, IDC_TREE = 11443, IDC_LIST = 11445 };
    enum : int { STATE_NONE = 1, STATE_ALL = 2, STATE_SOME = 3 };

    // The grid of one folder's styles.
    class CList : public QWidget {
    public:
        struct SListElement {
            CVectorObjectStyleAdvanced* m_style = nullptr;
            int m_x = 0;
            int m_y = 0;
            bool m_selected = false;
        };

        explicit CList(CStyleDirectoriesDialog* dialog);
        ~CList() override;
        // Over the rectangle in the parent; cells from the rectangle's width.
        void CreateList(const QRect& rect, QWidget* parent);
        void SetDirectory(CAVOSDirectory* directory, const QString& folder);
        void LayoutElements();
        // The element under the content point (panel coordinates plus scroll), -1 for none.
        int HitTest(const QPoint& p, bool* onCheckBox) const;
        void ClearSelection();

        void OnLButtonDown(const QPoint& p, Qt::KeyboardModifiers mods);
        void OnLButtonDblClk(const QPoint& p);
        void OnRButtonDown(const QPoint& p);
        void RunCommand(UINT command, int hit);

        std::vector<SListElement>& Elements() { return m_elements; }
        CAVOSDirectory* Directory() const { return m_directory; }
        const QString& Folder() const { return m_folder; }
        int CellWidth() const { return m_cellWidth; }
        int RowHeight() const { return m_rowHeight; }
        int TextLineHeight() const { return m_textHeight; }
        int SelectedCount() const { return m_selectedCount; }
        int ScrollPos() const;
        // The point of an element's check box and of its preview, in widget coordinates.
        QPoint CheckBoxPoint(int element) const;
        QPoint PreviewPoint(int element) const;
        int ClientWidth() const;

    protected:
        void paintEvent(QPaintEvent*) override;
        void resizeEvent(QResizeEvent*) override;
        void mousePressEvent(QMouseEvent* event) override;
        void mouseDoubleClickEvent(QMouseEvent* event) override;

    private:
        CStyleDirectoriesDialog* m_dialog;
        std::unique_ptr<CAVOSRenderer> m_renderer;
        CAVOSDirectory* m_directory = nullptr;
        QString m_folder;
        int m_cellWidth = 150;
        int m_rowHeight = 120;
        int m_textHeight = 16;
        std::vector<SListElement> m_elements;
        int m_anchor = 0;
        int m_selectedCount = 0;
        QScrollBar* m_bar = nullptr;

        void CountSelected();
        void ResizeRenderer();
        void Export();
    };

    // The tree whose check indicators are the state images: a click on one is reported, the
    // check state itself is only set by the dialog.
    class CStateTree : public QTreeWidget {
    public:
        explicit CStateTree(CStyleDirectoriesDialog* dialog) : m_dialog(dialog) {}
        bool IsOnStateImage(QTreeWidgetItem* item, const QPoint& viewportPoint);
        QPoint StateImagePoint(QTreeWidgetItem* item);

    protected:
        void mousePressEvent(QMouseEvent* event) override;
        void contextMenuEvent(QContextMenuEvent* event) override;

    private:
        CStyleDirectoriesDialog* m_dialog;
    };

    // Copies or moves styles into a directory and folder (template 11392).
    class CStyleCopyDialog : public plat::CDialog {
    public:
        enum { IDD = 11392 };
        CStyleCopyDialog(QWidget* parent, CAVOSDirectory* source, CStylesPanelControl* panel,
                         std::vector<CVectorObjectStyleAdvanced*> styles, const QString& folder, bool move);
        bool OnInitDialog() override;
        void DoDataExchange(plat::CDataExchange* pDX) override;
        void OnOK() override;

        // The destination by combo index: 0 the clipboard directory, then the panel's directories.
        CAVOSDirectory* Destination(int index) const;
        // The copy itself, after the dialog closed with OK.
        void Perform(int destination, QString folder, bool skipExisting);
        // Runs before the copy changes any directory: whoever holds pointers into their styles
        // drops them (appending may move a directory's array).
        std::function<void()> m_beforeChange;

    private:
        CAVOSDirectory* m_source;
        CStylesPanelControl* m_panel;
        std::vector<CVectorObjectStyleAdvanced*> m_styles;
        QString m_folder;
        bool m_move;
        QComboBox* m_destinations = nullptr;
        QComboBox* m_folders = nullptr;
        int m_existing = 0;
        void FillFolders();
    };

    // Tracks a menu at the screen point; the chosen command or 0 (tests answer here).
    static std::function<UINT(QWidget* owner, plat::CMenu& menu, QPoint screen)> sm_trackMenu;
    // The one-line prompt; true with the text on OK (tests answer here; unset: the input box).
    static std::function<bool(QWidget* owner, const QString& prompt, QString& text)> sm_inputBox;

    explicit CStyleDirectoriesDialog(CStylesPanelControl* panel);
    ~CStyleDirectoriesDialog() override;

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;

    void BuildTree();
    QTreeWidgetItem* AddDirectoryToTree(CAVOSDirectory* directory);
    void UpdateStateImages(QTreeWidgetItem* item, CAVOSDirectory* directory, const QString& path);
    // The folder path of the item ("" for a root) and its directory.
    QString GetItemPath(QTreeWidgetItem* item, CAVOSDirectory** directory) const;
    QTreeWidgetItem* FindDirectoryItem(CAVOSDirectory* directory) const;
    void UpdateDirectoryStates(CAVOSDirectory* directory);
    void SelectPath(CAVOSDirectory* directory, const QString& path);

    // The state image click, the selection change and the tree's menu on an item (null: none).
    void OnStateImageClick(QTreeWidgetItem* item);
    void OnSelChanged();
    void OnTreeRClick(QTreeWidgetItem* item, QPoint screen);
    void RunTreeCommand(UINT command, QTreeWidgetItem* item);

    static int ItemState(const QTreeWidgetItem* item);
    static CAVOSDirectory* ItemDirectory(const QTreeWidgetItem* item);
    // The item at the "/"-separated path of texts from a root ("Мои стили/Дороги"), null when none.
    QTreeWidgetItem* ItemByPath(const QString& path) const;

    CStateTree* Tree() const { return m_tree; }
    CList* List() const { return m_list; }
    CStylesPanelControl* Panel() const { return m_panel; }
    // The input prompt of a resource string.
    bool Ask(unsigned promptId, QString& text);
    bool Confirm(unsigned questionId);

protected:
    void OnSize(UINT type, int cx, int cy) override;

private:
    CStylesPanelControl* m_panel;
    CStateTree* m_tree = nullptr;
    CList* m_list = nullptr;  // owned by the dialog window
    CControlLayout m_layoutTable[5];

    void RegisterNewDirectory(CAVOSDirectory* directory);
};

// The one dialog through which a user picks or defines a coordinate system: a tree of the
// standard catalog, the open layers' systems and the personal catalog, beside an editor of the
// current system. Only the personal catalog is ever written, when it changed, on closing.
#pragma once
#include "layers/GeoLayer.h"
#include "model/proj/GeoProjection.h"
#include "platform/ui/Dialog.h"

#include <QTreeWidget>
#include <vector>

class CChooseProjectionDialog : public plat::CDialog {
public:
    enum { IDD = 10150 };
    enum {
        IDC_TREE = 11112,
        IDC_NAME = 11113,
        IDC_KIND = 11114,
        IDC_ELLIPSOID = 11115,
        IDC_MERIDIAN = 11117,
        IDC_NORTHING = 11119,
        IDC_EASTING = 11120,
        IDC_DEGREE = 11109,
        IDC_MINUTE = 11110,
        IDC_SECOND = 11111,
        IDC_CONVERT = 11118,
        IDC_SAVE = 11107,
        IDC_DELETE = 11116,
        IDC_LABEL_FIRST = 11605,
        IDC_LABEL_LAST = 11609,
    };
    enum {
        IDS_KINDS = 10152,
        IDS_ELLIPSOIDS = 10153,
        IDS_STANDARD = 10159,
        IDS_LAYERS = 10160,
        IDS_USER = 10161,
        IDS_NEED_NAME = 10162,
        IDS_REPLACE = 10163,
        IDS_DELETE = 10164,
        IDS_DEFAULT_NAME = 10171,
    };
    // Item data role: 0 for a branch or category, else the entry's position plus one.
    static constexpr int kNumberRole = Qt::UserRole;

    // A press on the item already selected reloads its entry first (edits since are dropped).
    class CTreeOfProjections : public QTreeWidget {
    public:
        CTreeOfProjections(CChooseProjectionDialog* owner, QWidget* parent);

    protected:
        void mousePressEvent(QMouseEvent* event) override;

    private:
        CChooseProjectionDialog* m_owner;
    };

    // layers may be null; an empty list counts as none.
    CChooseProjectionDialog(QWidget* parent, CGeoProjectionNamed projection, const CGeoLayersArray* layers);

    // Runs the dialog; only on IDOK is the current system copied into result.
    int GetProjection(CGeoProjectionNamed* result);
    // The chooser owned by parent started on projection, which takes the choice on IDOK.
    static int Choose(QWidget* parent, CGeoProjectionNamed& projection, const CGeoLayersArray* layers);
    // Writes the standard catalog into the data folder's "Projections/" (which must exist).
    static void CreateStandardProjectionsFile();

    // Loads the selected item's entry into the editor.
    void ReloadProjectionFromCatalog();

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnNotifyFromComboBoxes();
    void OnDegree();
    void OnMinute();
    void Onsecond();
    void OnConvert();
    void OnSaveProjection();
    void OnDeleteProjection();
    void OnTreeSELCHANGED();

    // The editor taken into the current system; false when it is not valid.
    bool StoreParams();
    // The central meridian text read as degrees (decimal or degrees-minutes-seconds) into the
    // current system; with setText the other form replaces the text.
    void ConvertDegree(bool setText);

    const CGeoProjectionNamed& GetCurrent() const { return m_projection; }
    const std::vector<CGeoProjectionNamed>& GetEntries() const { return m_entries; }
    int GetUserBoundary() const { return m_userBoundary; }
    bool IsModified() const { return m_modified; }
    CTreeOfProjections* GetTree() const;
    // Whether OnOK ended the dialog (for a dialog made with Create).
    bool IsAccepted() const { return m_accepted; }

    // The catalogs' paths (the data folder's by default).
    QString m_standardPath;
    QString m_userPath;

private:
    void InitTree();
    // Inserts the entries as items under parent; false when building must stop.
    void InitTree_ReadProj(QTreeWidgetItem* parent, const std::vector<CGeoProjectionNamed>& entries);
    void UpdateControls();
    void InsertSymbolInCentralMeriadianControl(const QString& symbol);
    void StoreUserProjectionInXMLFile();
    int itemNumber(const QTreeWidgetItem* item) const;
    QString defaultName() const;

    CGeoProjectionNamed m_projection;
    std::vector<CGeoProjectionNamed> m_entries;
    int m_userBoundary = 0;
    bool m_modified = false;
    bool m_accepted = false;
    QTreeWidgetItem* m_userBranch = nullptr;
    CGeoLayersArray m_layers;
    QString m_meridianText;
    QString m_northingText;
    QString m_eastingText;
};

// Copies or moves styles of one kind from a catalog into the standard catalog, a layer's
// catalog or a user catalog, under a chosen folder, replacing or skipping the styles that the
// destination already holds (by element GUID).
#pragma once
#include "platform/ui/Dialog.h"

#include <QString>
#include <vector>

class CGisMain;
class CStyleCatalog;
class CStyleSelectionDialog;

class CStyleCopyDialog : public plat::CDialog {
public:
    enum { IDD = 11392 };
    enum : int { DEST_STANDARD = 0, DEST_LAYER = 1, DEST_USER = 2 };
    enum : int { EXISTING_REPLACE = 0, EXISTING_SKIP = 1 };

    // The indices are in ascending order and stay the caller's.
    CStyleCopyDialog(QWidget* parent, CStyleCatalog* source, int kind, const std::vector<int>& indices,
                     const QString& folder, bool move);
    // The selection dialog whose tree gives the destination's folders; null: the destination's
    // style names give them.
    void SetSelectionDialog(CStyleSelectionDialog* owner) { m_owner = owner; }

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

    CStyleCatalog* GetDestination() const { return m_destination; }
    int GetRadio() const { return m_radio; }

    // Copies (or moves) the source styles into the destination under the folder ("" or ending in
    // "/"); skip keeps the destination's existing styles. Writes the changed catalogs with a
    // file and marks the engine modified; false with the error's text when a write failed.
    static bool CopyStyles(CGisMain* gis, CStyleCatalog* source, int kind, const std::vector<int>& indices,
                           const QString& sourceFolder, CStyleCatalog* destination, const QString& folder, bool move,
                           bool skip, bool stamp, QString* error);
    // The "/"-ending prefixes of the catalog's style names of the kind, in order of first occurrence.
    static QStringList FoldersOfNames(const CStyleCatalog* catalog, int kind);

private:
    void OnRadio();
    void UpdateDestination();
    bool IsLayerCatalog(const CStyleCatalog* catalog) const;

    CStyleSelectionDialog* m_owner = nullptr;
    CStyleCatalog* m_source;
    int m_kind;
    const std::vector<int>& m_indices;
    QString m_folder;
    bool m_move;
    int m_radio = DEST_STANDARD;
    CStyleCatalog* m_destination = nullptr;
    int m_existing = EXISTING_REPLACE;
    CGisMain* m_gis;
};

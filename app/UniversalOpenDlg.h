// The program's one open dialog: layers, workspaces and saved windows, several at once, with
// the presentation of the opened layers (active map, new map, list, hidden).
#pragma once
#include <QString>
#include <QStringList>

class CGisFrame;
class CMainFrame;
class QComboBox;
class QFileDialog;
struct SOpenDialogMemory;

class CUniversalOpenDlg {
public:
    enum { IDC_PRESENTATION_GROUP = 5067, IDC_PRESENTATION = 5068, FILTER_PROJECTS = 4 };

    CUniversalOpenDlg(CMainFrame* owner, SOpenDialogMemory* memory);
    ~CUniversalOpenDlg();

    // The dialog, then the opening of every chosen path; the dialog's result when it was not
    // confirmed, else 1.
    int DoModal();

    // The active map the layers may go to (null when none or when it is a report layout).
    CGisFrame* GetActiveMap() const { return m_activeMap; }
    // The presentation combo's texts (string 112).
    static QStringList PresentationTexts();

private:
    void onTypeChange(const QString& filter);

    CMainFrame* m_owner;
    SOpenDialogMemory* m_memory;
    CGisFrame* m_activeMap = nullptr;
    QFileDialog* m_dialog = nullptr;
    QComboBox* m_combo = nullptr;
    QStringList m_filters;
};

// The about box (command 57664): the running version, the credits, the maker's page and the
// list of outside modules (a text resource) in its own small dialog.
#pragma once
#include "platform/ui/Dialog.h"

#include <QFont>
#include <QString>

class CGisMain;

class CAboutDlg : public plat::CDialog {
public:
    enum { IDD = 100, IDC_ICON = 1003, IDC_VERSION = 1004, IDC_CREDITS_LABEL = 1006, IDC_RIGHTS = 1007,
           IDC_SITE = 1008, IDC_MODULES_LABEL = 1009, IDC_MODULES = 1010 };

    CAboutDlg(CGisMain* engine, QWidget* parent);
    bool OnInitDialog() override;
    void OnModules();
    void OnSite();

    // The outside modules text (UTF-8); a test may point it elsewhere.
    static inline QString sm_modulesResource = QStringLiteral(":/about/modules.txt");
    // Command 57664.
    static void Run(CGisMain* engine, QWidget* parent);

private:
    CGisMain* m_engine;
    QFont m_bold;
};

class CModulesDlg : public plat::CDialog {
public:
    enum { IDD = 138, IDC_TEXT = 1018 };
    CModulesDlg(const QString& text, QWidget* parent);
    bool OnInitDialog() override;

private:
    QString m_text;
};

// updater: installs the downloaded update packages after the main program has ended.
//   updater SCRIPT [PID]            the window
//   updater --console SCRIPT [PID]  the same without a window; exit 0 installed or nothing to
//                                   install, 1 nothing installed after an error, 2 no usable script
#include "UpdaterDlg.h"

#include <QApplication>
#include <QThread>
#include <cstring>

int main(int argc, char** argv)
{
    const bool console = argc > 1 && std::strcmp(argv[1], "--console") == 0;
    if (console) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (console) args.removeFirst();
    CUpdaterDlg dialog(args);
    dialog.m_echo = console;
    if (console) {
        dialog.OnInitDialog();
        while (dialog.GetState() == CUpdaterDlg::STATE_WAITING) {
            QThread::msleep(300);
            dialog.OnTimer();
        }
        const int code = !dialog.ScriptLoaded() ? 2 : dialog.HadError() ? 1 : 0;
        dialog.Finish();
        return code;
    }
    dialog.show();
    dialog.OnInitDialog();
    dialog.exec();
    return 0;
}

// velta: the main program.
#include "app/GisApp.h"

#include <QApplication>
#include <clocale>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Qt takes the user's locale for the C library; numbers in files stay with a point.
    std::setlocale(LC_NUMERIC, "C");
    int result = 0;
    {
        CGisApp gisApp(QApplication::arguments());
        if (!gisApp.InitInstance()) return 1;
        result = QApplication::exec();
    }
    return result;
}

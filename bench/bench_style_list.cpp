// Style list benchmarks. --panel: the styles panel against a QListView (bench/StylesPanelBench.h).
#include "StylesPanelBench.h"

#include "foundation/error/GisError.h"

#include <QTemporaryDir>
#include <cstring>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    CGisError::SetConsoleDescriptor(-1);
    if (argc < 2 || std::strcmp(argv[1], "--panel") != 0) {
        std::fprintf(stderr, "usage: bench_style_list --panel\n");
        return 2;
    }
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.LoadResourceModule();
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    return stylespanelbench::Run(gis);
}

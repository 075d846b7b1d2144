// cadastreprep <number> <input document> <output file>: the number is accepted and ignored.
#include "outside/cadastreprep/CadastrePrep.h"

#include <QFile>

#include <cstdio>

// Returns 0 only when the whole document was converted and written; each failure prints one line
// to stderr and returns 1.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: cadastreprep <number> <input> <output>\n", stderr);
        return 1;
    }
    QFile in(QString::fromUtf8(argv[2]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cadastreprep: cannot open %s\n", argv[2]);
        return 1;
    }
    QFile out(QString::fromUtf8(argv[3]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cadastreprep: cannot write %s\n", argv[3]);
        return 1;
    }
    QString error;
    const bool ok = cadastreprep::Convert(in, out, &error);
    // Convert writes into QFile's buffer, so a full disk may show up only at this flush.
    if (!ok || !out.flush()) {
        std::fprintf(stderr, "cadastreprep: %s: %s\n", argv[2],
                     (ok ? QStringLiteral("write failed") : error).toUtf8().constData());
        out.close();
        // Leaves an empty file, so that a partial text is not taken for a result.
        out.resize(0);
        return 1;
    }
    out.close();
    return 0;
}

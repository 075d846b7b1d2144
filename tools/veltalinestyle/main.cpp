// velta-linestyle: translates the line-style language text of FILE (UTF-8) and prints one
// JSON object: "styles" (name, minimalWidth, program words, source) and "error".
//   velta-linestyle FILE      exit 0; 1 on a translation error; 2 when FILE cannot be read
#include "exchange/GisDataExchange.h"
#include "render/styles/StyleCatalogElement.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// Reads the whole file, hands its text to the line-style translator and writes the styles it
// returns, with its error text, as one compact JSON line. A translation error still produces that
// output and shows in the exit code; usage and read errors print no JSON.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: velta-linestyle FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velta-linestyle: cannot read %s\n", argv[1]);
        return 2;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        std::fprintf(stderr, "velta-linestyle: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<CStyleCatalogElementLine*> styles;
    const QString error = CGisDataExchange::ImportLineStylesFromString(QString::fromUtf8(bytes), &styles);
    QJsonArray list;
    for (CStyleCatalogElementLine* e : styles) {
        // The translator hands over raw pointers; this frees each style at the end of its turn.
        std::unique_ptr<CStyleCatalogElementLine> owned(e);
        QJsonArray words;
        // The program is a byte array read as 32-bit words; leftover bytes that do not fill a word
        // are not printed.
        const qsizetype n = e->m_program.size() / 4;
        for (qsizetype i = 0; i < n; ++i) {
            uint32_t w;
            // Copying avoids reading a word from an address that may not be aligned.
            std::memcpy(&w, e->m_program.constData() + 4 * i, 4);
            // A double holds every 32-bit value exactly, so 4294967295 does not turn negative as
            // it would in a signed int.
            words.append(double(w));
        }
        QJsonObject o;
        o.insert(QStringLiteral("name"), e->m_name);
        o.insert(QStringLiteral("minimalWidth"), e->m_minWidth);
        o.insert(QStringLiteral("program"), words);
        o.insert(QStringLiteral("source"), e->m_source);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("styles"), list);
    root.insert(QStringLiteral("error"), error);
    const QByteArray out = QJsonDocument(root).toJson(QJsonDocument::Compact);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fputc('\n', stdout);
    return error.isEmpty() ? 0 : 1;
}

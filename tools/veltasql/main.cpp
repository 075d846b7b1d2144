// velta-sql [-l BASE]... --expr TEXT
// Opens each stored layer BASE in the engine and evaluates TEXT: once, without sources, when no
// layer is given, else through the first layer's own expression for every row in UID order.
// Results go to standard output as CSV; messages and log copies go to standard error.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void Err(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

void Out(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputs("\r\n", stdout);
}

// One RFC 4180 field: quoted when it holds a comma, quote, CR or LF, and when it is an empty
// text (a null value is an empty field).
QString CsvField(const CValue& value)
{
    if (value.IsNull())
        return QString();
    const QString text = value.GetAsString(nullptr);
    if (text.isEmpty())
        return QStringLiteral("\"\"");
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n'))
        return u'"' + QString(text).replace(u"\""_qs, u"\"\""_qs) + u'"';
    return text;
}

int Usage()
{
    Err(QStringLiteral("usage: velta-sql [-l BASE]... --expr TEXT"));
    return 2;
}

int Failed(int status)
{
    Err(CValue::TranslateErrorCode(status));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // No display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    QStringList bases;
    QString text;
    bool haveText = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == u"-l" || a == u"--expr") && i + 1 >= args.size())
            return Usage();
        if (a == u"-l") {
            bases << args[++i];
        } else if (a == u"--expr") {
            if (haveText)
                return Usage();
            text = args[++i];
            haveText = true;
        } else {
            return Usage();
        }
    }
    if (!haveText)
        return Usage();

    CGisError::SetConsoleDescriptor(STDERR_FILENO);
    auto gis = std::make_unique<CGisMain>();
    CGisError::SetConsoleDescriptor(STDERR_FILENO);
    std::vector<CVectorGeoLayer*> layers;
    for (const QString& base : bases) {
        CVectorGeoLayer* layer = nullptr;
        if (CGisError* e = gis->OpenVectorLayer(CVectorLayerStorageFile(base), &layer)) {
            Err(e->m_text);
            return 2;
        }
        if (!layer) {
            Err(QStringLiteral("velta-sql: cannot open %1").arg(base));
            return 2;
        }
        layers.push_back(layer);
    }

    if (layers.empty()) {
        CLayerExpression expression(gis.get());
        expression.FinalizeAddSource();
        CLayerExpressionParseData* raw = nullptr;
        if (const int status = expression.GetParseData(text, &raw, nullptr))
            return Failed(status);
        std::unique_ptr<CLayerExpressionParseData> data(raw);
        CValue value;
        const int status = expression.EvaluateParseData(data.get(), &value);
        if (status != 0 && status != 2)
            return Failed(status);
        Out(CsvField(value));
        return 0;
    }

    CVectorGeoLayer* layer = layers.front();
    CLayerExpression* expression = layer->GetLayerExpressionBase();
    if (!expression)
        return Failed(11);
    CLayerExpressionParseData* raw = nullptr;
    if (const int status = expression->GetParseData(text, &raw, nullptr))
        return Failed(status);
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
    for (CVectorObjIndex* entry = it->First(); entry; entry = it->Next()) {
        if (!it->VerifyRecord())
            continue;  // an entry whose records are deleted is no row
        if (CGisError* e = it->PrepareRowForWork()) {
            Err(e->m_text);
            return 1;
        }
        CValue value;
        const int status = expression->EvaluateParseData(data.get(), &value);
        if (status != 0 && status != 2)
            return Failed(status);
        Out(QString::number(it->GetId()) + u',' + CsvField(value));
    }
    return 0;
}

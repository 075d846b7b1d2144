// velta-sql [-l BASE]... --expr TEXT
// velta-sql -l BASE... -e STATEMENT [-e STATEMENT | --undo]... [--save]
// Opens each stored layer BASE in the engine and evaluates TEXT: once, without sources, when no
// layer is given, else through the first layer's own expression for every row in UID order.
// Or runs SQL statements in order on one engine, each as one undo step "sql операция"; a SELECT
// prints its result, --undo undoes the previous step, --save saves the changed layers at the end.
// Results go to standard output as CSV; messages and log copies go to standard error.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"
#include "layers/Value.h"
#include "core/undo/Undo.h"
#include "layers/VectorGeoLayer.h"
#include "layers/VectorQueryLayer.h"
#include "layers/sql/SQLEngine.h"
#include "model/store/VectorLoader.h"
#include "model/store/VectorLayerStorage.h"

#include <QApplication>
#include <QStringList>
#include <algorithm>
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
    Err(QStringLiteral("usage: velta-sql [-l BASE]... --expr TEXT\n"
                       "       velta-sql -l BASE... -e STATEMENT [-e STATEMENT | --undo]... [--save]"));
    return 2;
}

int Failed(int status)
{
    Err(CValue::TranslateErrorCode(status));
    return 1;
}

// A field of a SELECT result cell: empty for null, quoted as CsvField does.
QString CsvText(const QString& text, bool isNull)
{
    if (isNull)
        return QString();
    if (text.isEmpty())
        return QStringLiteral("\"\"");
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n'))
        return u'"' + QString(text).replace(u"\""_qs, u"\"\""_qs) + u'"';
    return text;
}

// The statements in order: each SELECT prints its result (header, then the valid rows).
int RunStatements(CGisMain* gis, const std::vector<std::pair<bool, QString>>& steps, bool save)
{
    CUndo* history = gis->GetUndo();
    for (const auto& [undo, text] : steps) {
        if (undo) {
            if (!history || !history->bHasUndo() || !history->DoUndo(gis, true)) {
                Err(QStringLiteral("velta-sql: nothing to undo"));
                return 1;
            }
            continue;
        }
        std::vector<CGeoLayer*> before;
        for (int i = 0; i < gis->GetLayersCount(); ++i) before.push_back(gis->GetLayer(i));
        auto* step = new CUndoInstance(QStringLiteral("sql операция"), false);
        CSQLEngine engine;
        engine.SetParams(step, true);
        CGisError* error = engine.Execute(text);
        if (history)
            history->AddUndo(step);
        else
            delete step;
        if (error) {
            Err(error->m_text);
            return 1;
        }
        // A new query layer is the SELECT's result.
        for (int i = 0; i < gis->GetLayersCount(); ++i) {
            CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(gis->GetLayer(i));
            if (!q || std::find(before.begin(), before.end(), q) != before.end())
                continue;
            QStringList header;
            for (int c = 0; c < q->GetAttrColumnsCount(); ++c)
                header << CsvText(q->GetAttrColumnName(c), false);
            Out(header.join(u','));
            std::unique_ptr<CVectorGeoLayer::CIterator> it(q->CreateIterator());
            for (it->First(); it->IsValid(); it->Next()) {
                QStringList cells;
                for (int c = 0; c < q->GetAttrColumnsCount(); ++c) {
                    bool isNull = true;
                    QString cell;
                    if (CGisError* e = q->GetAttrValueAsStringByPosition(int(it->GetId()), c, isNull, cell, nullptr, 0)) {
                        Err(e->m_text);
                        return 1;
                    }
                    cells << CsvText(cell, isNull);
                }
                Out(cells.join(u','));
            }
        }
    }
    if (save) {
        CVectorLoader* loader = gis->GetVectorLoaderObject();
        for (int i = 0; loader && i < gis->GetLayersCount(); ++i) {
            CGeoLayer* layer = gis->GetLayer(i);
            auto* v = dynamic_cast<CVectorGeoLayer*>(layer);
            if (!v || layer->GetType() != CGeoLayer::TYPE_VECTOR || !v->m_modifiedFlags)
                continue;
            if (CGisError* e = loader->SaveLayer(v)) {
                Err(e->m_text);
                return 1;
            }
        }
    }
    return 0;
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
    std::vector<std::pair<bool, QString>> steps;  // (undo, statement)
    bool save = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == u"-l" || a == u"--expr" || a == u"-e") && i + 1 >= args.size())
            return Usage();
        if (a == u"-e") {
            steps.push_back({false, args[++i]});
        } else if (a == u"--undo") {
            steps.push_back({true, QString()});
        } else if (a == u"--save") {
            save = true;
        } else if (a == u"-l") {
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
    const bool statements = !steps.empty();
    if (haveText == statements || (statements && (bases.isEmpty() || steps.front().first)) || (save && !statements))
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

    if (statements)
        return RunStatements(gis.get(), steps, save);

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

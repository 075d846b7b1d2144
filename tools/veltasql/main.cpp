// velta-sql [-l BASE]... --expr TEXT
// velta-sql -l BASE... -e STATEMENT [-e STATEMENT | --undo | --update-field ...]... [--save]
// Opens each stored layer BASE in the engine and evaluates TEXT: once, without sources, when no
// layer is given, else through the first layer's own expression for every row in UID order.
// Or runs SQL statements in order on one engine, each as one undo step "sql операция"; a SELECT
// prints its result, --undo undoes the previous step, --save saves the changed layers at the end.
// --update-field LAYER COLUMN (--value TEXT | --expr TEXT | --join SOURCE TARGETKEY SOURCEKEY
// SOURCEVALUE) [--selected UIDS] writes one field as the field update dialog of a table does and
// prints "updated N"; --selected updates only those objects (comma-separated UIDs).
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
#include "panels/update/UpdateFieldDlg.h"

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
                       "       velta-sql -l BASE... -e STATEMENT [-e STATEMENT | --undo | --update-field ...]... [--save]\n"
                       "       --update-field LAYER COLUMN (--value TEXT | --expr TEXT |\n"
                       "                      --join SOURCE TARGETKEY SOURCEKEY SOURCEVALUE) [--selected UIDS]"));
    return 2;
}

// One step of a statement run.
struct SStep {
    enum Kind { STATEMENT, UNDO, UPDATE_FIELD } kind = STATEMENT;
    QString text;          // the statement, the constant or the expression
    QStringList names;     // update: layer, column, then for a join source, target key, source key, value
    int mode = 0;          // update: 0 constant, 1 expression, 2 join
    bool selected = false;
    QString uids;
};

// Reads the arguments of --update-field after it; false on a malformed step.
bool ParseUpdateField(const QStringList& args, qsizetype& i, SStep& step)
{
    step.kind = SStep::UPDATE_FIELD;
    if (i + 3 >= args.size()) return false;
    step.names << args[i + 1] << args[i + 2];
    const QString& how = args[i + 3];
    i += 3;
    if (how == u"--value" || how == u"--expr") {
        if (i + 1 >= args.size()) return false;
        step.mode = how == u"--value" ? 0 : 1;
        step.text = args[++i];
    } else if (how == u"--join") {
        if (i + 4 >= args.size()) return false;
        step.mode = 2;
        for (int k = 0; k < 4; ++k) step.names << args[++i];
    } else {
        return false;
    }
    if (i + 1 < args.size() && args[i + 1] == u"--selected") {
        if (i + 2 >= args.size()) return false;
        step.selected = true;
        step.uids = args[i + 2];
        i += 2;
    }
    return true;
}

CVectorGeoLayer* VectorOrQuery(CGisMain* gis, const QString& name)
{
    CGeoLayer* layer = gis->GetLayerByName(name);
    if (!layer || (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY))
        return nullptr;
    return dynamic_cast<CVectorGeoLayer*>(layer);
}

// The field update step; 0, or 1 after printing the refusal or the error.
int RunUpdateField(CGisMain* gis, const SStep& step)
{
    SUpdateFieldWork work;
    work.target = VectorOrQuery(gis, step.names[0]);
    work.mode = step.mode;
    work.text = step.text;
    auto column = [](CVectorGeoLayer* layer, const QString& name) {
        return layer ? layer->GetAttrColumnNumberByName(name) : -1;
    };
    work.column = column(work.target, step.names[1]);
    if (step.mode == 2) {
        work.source = VectorOrQuery(gis, step.names[2]);
        if (work.source == work.target) work.source = nullptr;
        work.targetKey = column(work.target, step.names[3]);
        work.sourceKey = column(work.source, step.names[4]);
        work.sourceValue = column(work.source, step.names[5]);
    }
    if (work.target) {
        work.target->ClearSelection(nullptr);
        if (step.selected) {
            for (const QString& uid : step.uids.split(u',', Qt::SkipEmptyParts)) {
                bool ok = false;
                const qlonglong id = uid.trimmed().toLongLong(&ok);
                CVectorObjIndex* entry = ok ? work.target->GetObjectById(id) : nullptr;
                if (!entry) {
                    Err(QStringLiteral("velta-sql: no object %1 in %2").arg(uid, step.names[0]));
                    return 1;
                }
                work.target->SelectObject(entry, true, nullptr);
            }
            work.target->UpdateSelectedObjectsList(true);
        }
        work.selectedOnly = step.selected;
    }
    const SUpdateFieldOutcome out = UpdateLayerField(work);
    if (!out.message.isEmpty()) {
        Err(out.message);
        return 1;
    }
    Out(QStringLiteral("updated %1").arg(out.written));
    return 0;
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
int RunStatements(CGisMain* gis, const std::vector<SStep>& steps, bool save)
{
    CUndo* history = gis->GetUndo();
    for (const SStep& s : steps) {
        const QString& text = s.text;
        if (s.kind == SStep::UPDATE_FIELD) {
            if (RunUpdateField(gis, s)) return 1;
            continue;
        }
        if (s.kind == SStep::UNDO) {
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
    std::vector<SStep> steps;
    bool save = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == u"-l" || a == u"--expr" || a == u"-e") && i + 1 >= args.size())
            return Usage();
        if (a == u"-e") {
            SStep step;
            step.text = args[++i];
            steps.push_back(step);
        } else if (a == u"--undo") {
            SStep step;
            step.kind = SStep::UNDO;
            steps.push_back(step);
        } else if (a == u"--update-field") {
            SStep step;
            if (!ParseUpdateField(args, i, step)) return Usage();
            steps.push_back(step);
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
    if (haveText == statements || (statements && (bases.isEmpty() || steps.front().kind == SStep::UNDO)) || (save && !statements))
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

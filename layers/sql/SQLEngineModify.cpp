// DELETE and UPDATE statements.
#include "layers/sql/SQLEngine.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"
#include "layers/Value.h"
#include "layers/VectorQueryLayer.h"
#include "core/undo/Undo.h"
#include "model/attrs/AttrField.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorStoreHooks.h"

#include <algorithm>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The reader keeps quotes in its words, so a quoted name such as "where" does not match the
// keyword WHERE.
bool Is(const QString& word, const char16_t* keyword)
{
    return word.compare(QStringView(keyword), Qt::CaseInsensitive) == 0;
}

// The words of DELETE and UPDATE: quotes kept in the word; a word ends at a space, a comma, a
// closing quote, a parenthesis and (UPDATE) "=". *separator receives the character that ended it.
struct SWordReader {
    // Borrowed, not copied: the text must outlive the reader, so callers keep it in a local
    // variable.
    const QString& s;
    int pos = 0;
    // Set for UPDATE, where "a=5" must split at the sign. The other statements leave "=" inside
    // the word.
    bool equalsEnds = false;
    // False means the text ran out with no word. A true result can still come with an empty word,
    // when a comma, a parenthesis or "=" is met before any letter. A closing quote ends the word
    // at once, so for "a", (quotes included) the first call gives the quoted name with a quote as
    // separator, and the next an empty word with the comma.
    bool Next(QString* word, QChar* separator)
    {
        word->clear();
        *separator = QChar();
        bool quote = false;
        const int n = int(s.size());
        while (pos < n) {
            const QChar c = s[pos++];
            if (c == u'"') {
                *word += c;
                if (quote) {
                    *separator = c;
                    return true;
                }
                quote = true;
                continue;
            }
            if (quote) {
                *word += c;
                continue;
            }
            const bool ends = c == u' ' || c == u',' || c == u'(' || c == u')' || (equalsEnds && c == u'=');
            if (!ends) {
                *word += c;
                continue;
            }
            // Leading spaces are skipped, so a space counts as a separator only after at least one
            // character of a word.
            if (c == u' ' && word->isEmpty()) continue;
            *separator = c;
            if (!word->isEmpty() || c != u' ') return true;
        }
        return !word->isEmpty();
    }
};

// Drops the statement's verb: "DELETE FROM a" gives "FROM a". A text of one word gives an empty
// string, which the callers' first read then reports as a missing word.
QString AfterFirstWord(const QString& text)
{
    const int space = text.indexOf(u' ');
    QString s = space < 0 ? QString() : text.mid(space + 1);
    while (s.startsWith(u' ')) s.remove(0, 1);
    return s;
}

// Owns the parse data, so each return path of the method holding it frees the data; deleting null,
// when there was no condition, does nothing.
struct SParsed {
    CLayerExpressionParseData* data = nullptr;
    ~SParsed() { delete data; }
};

// A query layer brings its own expression; a stored layer gets one on first use. Callers that
// evaluate something test the result for null.
CLayerExpression* TargetExpression(CVectorGeoLayer* layer)
{
    if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(layer)) return q->GetLayerExpression();
    if (!layer->GetLayerExpressionBase()) layer->InitExpression();
    return layer->GetLayerExpressionBase();
}

// Makes the iterator's row the one the expression reads from. A query row is made of one entry per
// base layer, and the iterator's id is its row number, so the entries of all base layers are
// loaded; a stored layer has a single index to load.
void LoadTargetRow(CLayerExpression* x, CVectorGeoLayer* layer, CVectorGeoLayer::CIterator* it)
{
    x->PrepareForIndexLoad();
    if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(layer)) {
        const int row = int(it->GetId());
        for (int b = 0; b < q->GetBaseDataCount(); ++b) x->LoadIndex(q->GetRowEntry(b, row));
    } else {
        x->LoadIndex(it->GetIndex());
    }
}

}  // namespace

// Parses "FROM layer [WHERE condition]" and checks the layer without changing any data. m_target
// is set last, so it stays null after an error. DeleteExecuteWork uses it without a test and must
// run only after this method succeeds.
CGisError* CSQLEngine::CreateDeleteDescryption()
{
    m_targetName.clear();
    m_condition.clear();
    m_target = nullptr;
    const QString s = AfterFirstWord(m_text) + u' ';
    SWordReader reader{s};
    QString word;
    QChar sep;
    if (!reader.Next(&word, &sep)) return CGisError::Error(201, u"SQLEngine::CreateDeleteDescryption ожидается \"FROM\"");
    if (!Is(word, u"FROM")) return CGisError::Error(201, u"CSQLEngine::CreateDeleteDescryption ожидается \"FROM\" вместо %s", word);
    if (!reader.Next(&word, &sep)) return CGisError::Error(201, u"SQLEngine::CreateDeleteDescryption не задано имя слоя");
    m_targetName = word;
    if (reader.Next(&word, &sep)) {
        if (!Is(word, u"WHERE"))
            return CGisError::Error(201, u"CSQLEngine::CreateDeleteDescryption ожидается \"WHERE\" вместо %s", word);
        // The condition is cut out of the text in one piece, not rebuilt from words, so its quotes
        // and inner spaces reach the expression parser as written.
        m_condition = s.mid(reader.pos).trimmed();
        if (m_condition.isEmpty()) return CGisError::Error(201, u"SQLEngine::CreateDeleteDescryption не задано условие");
    }
    QString name = m_targetName;
    // The quotes are removed only for the lookup; m_targetName keeps them for the messages. The
    // size test stops a single quote character from counting as both the opening and the closing
    // one.
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
    CGeoLayer* layer = m_gis->GetLayerByName(name);
    if (!layer) return CGisError::Error(201, u"SQLEngine::CreateDeleteDescryption слой \"%s\" не найден", m_targetName);
    auto* v = dynamic_cast<CVectorGeoLayer*>(layer);
    if (!v || (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY))
        return CGisError::Error(201, u"SQLEngine::CreateDeleteDescryption слой \"%s\" должен быть векторный", m_targetName);
    if (v->m_readOnly) return CGisError::Error(201, u"SQLEngine::CreateDeleteDescryption слой \"%s\" READONLY", m_targetName);
    // A row of a query over several base layers stands for several objects, so a query layer is
    // accepted only with a single base layer.
    if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(v); q && q->GetBaseDataCount() > 1)
        return CGisError::Error(7, u"CSQLEngine::CreateDeleteDescryption operator is not supported JOIN");
    m_target = v;
    return nullptr;
}

// Walks the target and deletes each row the condition accepts, or every row when there is no
// condition. The condition is parsed once before the loop, so a syntax error deletes nothing. An
// error inside the loop ends the statement there, and this method does not restore the rows
// already deleted.
CGisError* CSQLEngine::DeleteExecuteWork()
{
    CLayerExpression* x = TargetExpression(m_target);
    SParsed condition;
    if (!m_condition.isEmpty()) {
        if (!x) return CGisError::Error(201, u"CSQLEngine::DelereExecuteWork, GetParseData return %s", CValue::TranslateErrorCode(1));
        if (const int status = x->GetParseData(m_condition, &condition.data, nullptr))
            return CGisError::Error(201, u"CSQLEngine::DelereExecuteWork, GetParseData return %s", CValue::TranslateErrorCode(status));
    }
    std::unique_ptr<CVectorGeoLayer::CIterator> it(m_target->CreateIterator());
    it->First();
    // Next is called only for rows that are kept. DeleteRecord receives the iterator itself, and
    // the loop relies on it to move on to the following record; another Next after a deletion
    // would skip a row.
    while (it->IsValid()) {
        if (condition.data) {
            LoadTargetRow(x, m_target, it.get());
            const int status = x->EvaluateParseData(condition.data);
            // Status 0 selects the row for deletion, 1 and 2 pass over it, and any other status
            // stops the statement.
            if (status == 1 || status == 2) {
                it->Next();
                continue;
            }
            if (status != 0)
                return CGisError::Error(201, u"CSQLEngine::DelereExecuteWork EvaluateParseData, \"%s\"", CValue::TranslateErrorCode(status));
        }
        // Every deletion goes into the statement's undo action.
        if (CGisError* e = m_target->DeleteRecord(it.get(), true, this, m_undo)) return e;
    }
    return nullptr;
}

// CreateUpdateDescryption calls this first because it appends to m_updateColumns: on an engine
// used twice, the columns of the earlier statement would otherwise be written again.
void CSQLEngine::FreeUpdateVariables()
{
    m_updateColumns.clear();
    m_condition.clear();
    m_targetName.clear();
    m_target = nullptr;
}

// Parses "layer SET column=value, ... [WHERE condition]" into m_updateColumns and m_condition.
// Values stay as text here and are parsed by UpdateExecuteWork. Column names are resolved only
// after the whole text has been read, and m_target is set last, so a failed parse leaves it null.
CGisError* CSQLEngine::CreateUpdateDescryption()
{
    FreeUpdateVariables();
    // The added space ends the last value: in "SET a=5" the value loop would otherwise reach the
    // end of the text with ended still false and refuse the statement.
    const QString s = AfterFirstWord(m_text) + u' ';
    SWordReader reader{s};
    reader.equalsEnds = true;
    QString word;
    QChar sep;
    if (!reader.Next(&word, &sep))
        return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption не задано имя таблицы, да и много еще чего");
    m_targetName = word;
    if (!reader.Next(&word, &sep)) return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption ожидается \"SET\"");
    if (!Is(word, u"SET")) return CGisError::Error(201, u"CSQLEngine::CreateUpdateDescryption, ожидается \"SET\" вместо %s", word);
    const int n = int(s.size());
    for (;;) {
        if (!reader.Next(&word, &sep)) return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption ожидается название колонки");
        CUpdateColumn item;
        item.m_name = word;
        // For "a=5" the reader has already consumed the sign. For "a = 5" it stopped at the space,
        // and after a quoted name at the closing quote, so the sign is looked for from there.
        if (sep != u'=') {
            // The "=" may follow after spaces.
            int p = reader.pos;
            while (p < n && s[p] == u' ') ++p;
            if (p < n && s[p] == u'=') {
                reader.pos = p + 1;
            } else {
                QString next;
                QChar nextSep;
                // Read only to name the unexpected word in the message.
                reader.Next(&next, &nextSep);
                return CGisError::Error(201, u"CSQLEngine::CreateUpdateDescryption, ожидается \"=\" вместо %s", next);
            }
        }
        // The value: up to a space or comma at depth 0 outside quotes; spaces outside quotes dropped.
        while (reader.pos < n && s[reader.pos] == u' ') ++reader.pos;
        QString value;
        // A value with operators needs parentheses if it is written with spaces: "(a + 1)" is
        // stored as "(a+1)", while "a + 1" ends after "a" and the "+" is then refused where WHERE
        // is expected.
        int depth = 0;
        bool quote = false;
        bool comma = false;
        bool ended = false;
        for (; reader.pos < n; ++reader.pos) {
            const QChar c = s[reader.pos];
            if (c == u'"') quote = !quote;
            if (!quote) {
                if (c == u'(') ++depth;
                else if (c == u')') --depth;
                if (depth == 0 && (c == u' ' || c == u',')) {
                    // A comma that touches the value is stored with it: "a=5, b=6" gives the
                    // values "5," and "6".
                    if (c == u',') {
                        value += c;
                        comma = true;
                    }
                    ++reader.pos;
                    ended = true;
                    break;
                }
                if (c == u' ') continue;
            }
            value += c;
        }
        // An unclosed quote or parenthesis runs to the end of the text and leaves ended false. A
        // lone comma means that nothing stood between "=" and the comma.
        if (!ended || value.isEmpty() || value == u","_s)
            return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption ожидается значение колонки");
        item.m_value = value;
        m_updateColumns.push_back(item);
        // After a comma, whether touching the value or following spaces, another column must come,
        // so a trailing comma is an error. Without one, the text must end or go on with WHERE.
        if (comma) continue;
        while (reader.pos < n && s[reader.pos] == u' ') ++reader.pos;
        if (reader.pos < n && s[reader.pos] == u',') {
            ++reader.pos;
            continue;
        }
        // The end of the text here leaves m_condition empty, and the update then covers every row
        // of the target.
        if (!reader.Next(&word, &sep)) break;
        if (!Is(word, u"WHERE")) return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption Ожидается \"WHERE\" вместо %s", word);
        m_condition = s.mid(reader.pos).trimmed();
        if (m_condition.isEmpty()) return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption ожидается условие");
        break;
    }
    QString name = m_targetName;
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
    CGeoLayer* layer = m_gis->GetLayerByName(name);
    if (!layer) return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption слой \"%s\" не найден", m_targetName);
    auto* v = dynamic_cast<CVectorGeoLayer*>(layer);
    if (!v || (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY))
        return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption слой \"%s\" должен быть векторный", m_targetName);
    if (v->m_readOnly) return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption слой \"%s\" READONLY", m_targetName);
    // One unknown column refuses the whole statement before any row is touched.
    for (CUpdateColumn& c : m_updateColumns) {
        c.m_column = v->GetAttrColumnNumberByName(c.m_name);
        if (c.m_column < 0) return CGisError::Error(201, u"SQLEngine::CreateUpdateDescryption, колонка \"%s\" не найдена", c.m_name);
    }
    m_target = v;
    return nullptr;
}

// With a condition, the matching rows are first selected into a temporary query layer and the
// writes go through that layer. The set of rows is thus fixed before the first write: "SET a=(a+1)
// WHERE a<5" visits a row once, whatever its new value is. Without a condition the target is
// walked directly.
CGisError* CSQLEngine::UpdateExecuteWork()
{
    std::unique_ptr<CVectorQueryLayer> rowsLayer;
    CVectorGeoLayer* rows = m_target;
    if (!m_condition.isEmpty()) {
        rowsLayer = std::make_unique<CVectorQueryLayer>(m_gis);
        CSQLEngine sub;
        // m_targetName still has its quotes here, so a layer name with spaces remains one word in
        // the SELECT.
        if (CGisError* e = sub.ExecuteSubQuery(plat::Format(u"SELECT * FROM %s WHERE %s", m_targetName, m_condition),
                                               rowsLayer.get(), false))
            return e;
        rows = rowsLayer.get();
    }
    CLayerExpression* x = TargetExpression(rows);
    if (!x) return CGisError::Error(201, u"SQLEngine::UpdateExecuteWork, no expression");
    // All values are parsed before the first write, so a bad expression in the last column leaves
    // the data unchanged. An evaluation error comes later, in the row loop, and this method does
    // not take back the writes made before it.
    std::vector<std::unique_ptr<CLayerExpressionParseData>> parsed;
    for (const CUpdateColumn& c : m_updateColumns) {
        CLayerExpressionParseData* raw = nullptr;
        if (const int status = x->GetParseData(c.m_value, &raw, nullptr))
            return CGisError::Error(201, u"SQLEngine::UpdateExecuteWork, %s выражение %s", CValue::TranslateErrorCode(status), c.m_value);
        parsed.emplace_back(raw);
    }
    // The rows layer's column numbers: the target's own, or the result's columns by name.
    std::vector<int> columns;
    for (const CUpdateColumn& c : m_updateColumns)
        columns.push_back(rows == m_target ? c.m_column : rows->GetAttrColumnNumberByName(c.m_name));
    std::unique_ptr<CVectorGeoLayer::CIterator> it(rows->CreateIterator());
    for (it->First(); it->IsValid(); it->Next()) {
        // Rows that fail this check are passed over without an error.
        if (!it->VerifyRecord()) continue;
        for (size_t i = 0; i < m_updateColumns.size(); ++i) {
            // Loaded again per item: an earlier write may have moved the object.
            LoadTargetRow(x, rows, it.get());
            CValue value;
            if (const int status = x->EvaluateParseData(parsed[i].get(), &value))
                return CGisError::Error(201, u"SQLEngine::UpdateExecuteWork, EvaluateParseData %s выражение %s",
                                        CValue::TranslateErrorCode(status), m_updateColumns[i].m_value);
            // The flag is handed over but not acted on: a write that Update skips does not stop
            // the statement.
            bool skipped = false;
            if (CGisError* e = rows->Update(it.get(), columns[i], &value, nullptr, m_undo, &skipped)) return e;
        }
    }
    return nullptr;
}

// ---- INSERT -------------------------------------------------------------------------------

CGisError* CSQLEngine::CreateInsertDescryption()
{
    // The defaults describe an INSERT without a column list; the parsing below changes only what
    // the text states.
    m_insertTable.clear();
    m_insertColumns.clear();
    m_insertAllColumns = true;
    m_insertValues.clear();
    m_insertFromSelect = false;
    const QString s = AfterFirstWord(m_text) + u' ';
    const int n = int(s.size());
    SWordReader reader{s};
    QString word;
    QChar sep;
    if (!reader.Next(&word, &sep)) return CGisError::Error(201, u"Ожидается INTO вместо %s", QString());
    if (!Is(word, u"INTO")) return CGisError::Error(201, u"Ожидается INTO вместо %s", word);
    if (!reader.Next(&word, &sep)) return nullptr;
    m_insertTable = word;
    // In "roads(a,b)" the reader has already consumed the parenthesis. In "roads (a,b)", or after
    // a quoted name, it stopped one step earlier, so the text is searched past the spaces. If no
    // parenthesis follows, the reader's position is left alone and the next word is read as usual.
    int p = reader.pos;
    if (sep != u'(') {
        while (p < n && s[p] == u' ') ++p;
        if (p < n && s[p] == u'(') {
            sep = u'(';
            reader.pos = p + 1;
        }
    }
    if (sep == u'(') {
        m_insertAllColumns = false;
        for (;;) {
            if (!reader.Next(&word, &sep)) return nullptr;
            // Quoted names end at their closing quote, so the comma or parenthesis after them
            // arrives with an empty word, which is not a column.
            if (!word.isEmpty()) m_insertColumns.append(word);
            if (sep == u')') break;
        }
    }
    for (;;) {
        // Remembered before the word is read, because the stored sub-query must include the word
        // SELECT itself.
        const int start = reader.pos;
        if (!reader.Next(&word, &sep)) return nullptr;
        if (Is(word, u"SELECT")) {
            m_insertFromSelect = true;
            int w = start;
            while (w < n && s[w] == u' ') ++w;
            m_insertValues = s.mid(w).trimmed();
            return nullptr;
        }
        if (Is(word, u"VALUES")) {
            if (sep != u'(') {
                int q = reader.pos;
                while (q < n && s[q] == u' ') ++q;
                if (q >= n || s[q] != u'(') {
                    QString next;
                    QChar nextSep;
                    reader.Next(&next, &nextSep);
                    return CGisError::Error(201, u"Ожидается \"(\" вместо %s", next);
                }
                reader.pos = q + 1;
            }
            // Up to the ")" that closes the list; parentheses and quotes inside are kept.
            int depth = 0;
            // The opening parenthesis is already consumed, so depth 0 is the inside of the list.
            // In "1,(2+3))" the inner pair goes to 1 and back to 0, the last parenthesis ends the
            // loop, and "1,(2+3)" is stored.
            bool quote = false;
            int q = reader.pos;
            for (; q < n; ++q) {
                if (s[q] == u'"') quote = !quote;
                else if (!quote && s[q] == u'(') ++depth;
                else if (!quote && s[q] == u')') {
                    if (depth == 0) break;
                    --depth;
                }
            }
            m_insertValues = s.mid(reader.pos, q - reader.pos);
            return nullptr;
        }
    }
}

// Works in three stages: resolve the target columns, collect all rows as values, then create the
// objects. Since a sub-query is read to its end before the first object is created, an INSERT that
// selects from its own target does not meet the rows it adds.
CGisError* CSQLEngine::InsertExecuteWork()
{
    QString name = m_insertTable;
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
    CGeoLayer* layer = m_gis->GetLayerByName(name);
    if (!layer) return CGisError::Error(201, u"Слой \"%s\" не найден", m_insertTable);
    auto* target = dynamic_cast<CVectorGeoLayer*>(layer);
    if (!target || layer->GetType() != CGeoLayer::TYPE_VECTOR) return CGisError::Error(201, u"INSERT работает только на базовых слоях");
    if (target->m_readOnly) return CGisError::Error(201, u"INSERT исходная таблица \"%s\" readonly", target->m_name);
    std::vector<int> columns;
    if (m_insertAllColumns) {
        for (int c = 0; c < target->GetAttrColumnsCount(); ++c) columns.push_back(c);
    } else {
        for (const QString& c : m_insertColumns) {
            const int number = target->GetAttrColumnNumberByName(c);
            if (number < 0) return CGisError::Error(201, u"Колонка \"%s\" в слое \"%s\" не существует", c, m_insertTable);
            if (target->IsAttrColumnHasExpression(number)) return CGisError::Error(201, u"Колонка \"%s\" является выражением", c);
            // Compared by number, not by text, so two spellings that resolve to the same column
            // are also caught.
            if (std::find(columns.begin(), columns.end(), number) != columns.end())
                return CGisError::Error(201, u"CSQLEngine::InsertExecuteWork, duplicated columns");
            columns.push_back(number);
        }
    }
    // A bit set of what the new objects need: 1 for a geometry column, 2 for any other type. A
    // geometry and a name column give 3, attributes alone give 2.
    int parts = 0;
    for (int c : columns) parts |= target->GetAttrColumnType(c) == ATTRTYPE_GEOOBJ ? 1 : 2;

    // The rows to insert, as values per target column.
    std::vector<std::vector<CValue>> rows;
    std::unique_ptr<CVectorQueryLayer> result;
    if (m_insertFromSelect) {
        result = std::make_unique<CVectorQueryLayer>(m_gis);
        CSQLEngine sub;
        if (CGisError* e = sub.ExecuteSubQuery(m_insertValues, result.get(), false)) return e;
        std::unique_ptr<CVectorGeoLayer::CIterator> it(result->CreateIterator());
        std::vector<int> valid;
        for (it->First(); it->IsValid(); it->Next()) valid.push_back(int(it->GetId()));
        // An empty result is a success that inserts nothing, and it returns before the column
        // counts are compared.
        if (valid.empty()) return nullptr;
        if (result->GetAttrColumnsCount() != int(columns.size()))
            return CGisError::Error(201, u"CSQLEngine::InsertExecuteWorkSubQuery несоответствие количества столбцов");
        for (int r : valid) {
            std::vector<CValue> row(columns.size());
            for (size_t i = 0; i < columns.size(); ++i) {
                bool isNull = true;
                if (CGisError* e = result->GetAttrValueByPosition(r, int(i), isNull, &row[i])) return e;
            }
            rows.push_back(std::move(row));
        }
    } else {
        // The VALUES list is parsed as one group without a layer expression. After Evaluate, each
        // child of the group is taken as one value, so "1+2,5" supplies two values, 3 and 5. This
        // form inserts exactly one row.
        CExpressionTerm list;
        if (const int status = list.ParseString(m_insertValues, -1, nullptr))
            return CGisError::Error(201, u"CSQLEngine::InsertExecuteWork, PareseString return code %s", CValue::TranslateErrorCode(status));
        if (const int status = list.Evaluate())
            return CGisError::Error(201, u"CSQLEngine::InsertExecuteWork, Evaluate return code %s", CValue::TranslateErrorCode(status));
        std::vector<CValue> row;
        for (const CExpressionTerm* t : list.m_children) row.push_back(t->GetAsValue());
        if (row.size() > columns.size()) return CGisError::Error(201, u"CSQLEngine::InsertExecuteWork, значений больше чем столбцов");
        if (row.size() < columns.size()) return CGisError::Error(201, u"CSQLEngine::InsertExecuteWork, значений меньше чем столбцов");
        rows.push_back(std::move(row));
    }
    CVectorLoaderBase* loader = m_gis->GetVectorLoader();
    if (!loader) return CGisError::Error(2, u"CSQLEngine::InsertExecuteWork, no vector loader");
    int64_t first = 0;
    // One call obtains ids for all rows, and the loop counts up from the first: three rows with
    // first 100 get 100, 101 and 102.
    if (CGisError* e = loader->GetNewObjectUID(target, &first, int64_t(rows.size()))) return e;
    CVectorCacheBase* cache = m_gis->GetVectorCache();
    // An error in a later row ends the loop, but the objects created for earlier rows remain.
    for (size_t r = 0; r < rows.size(); ++r) {
        const int64_t uid = first + int64_t(r);
        CVectorObject* object = target->CreateNewObject(uid, this, parts);
        if (!object) return CGisError::Error(201, u"CSQLEngine::InsertExecuteWork, can't create object with id = %I64i", uid);
        CVectorObjIndex* entry = object->m_entry;
        for (size_t i = 0; i < columns.size(); ++i) {
            // A null value is not written, so the field keeps what CreateNewObject gave it.
            if (rows[r][i].IsNull()) continue;
            // No undo is passed here, since the finished object is recorded whole below. If a
            // write fails, the half-filled object is removed before the error is returned.
            if (CGisError* e = target->Update(entry, columns[i], &rows[r][i], nullptr, nullptr)) {
                target->DeleteObjectIndex(entry);
                return e;
            }
        }
        // The cache is optional, unlike the loader. The object is added only after all its values
        // are written, so one that failed above is not added here.
        if (cache) cache->AddObject(object, true);
        // Every created object goes into the statement's undo action.
        if (m_undo) m_undo->AddEntireObjectAfterCreate(object, parts, target, nullptr);
    }
    return nullptr;
}

// SQL statements: dispatch, the SELECT grammar, its checks and the rewrite of stored SELECTs.
#include "layers/sql/SQLEngine.h"

#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"
#include "layers/VectorQueryLayer.h"
#include "model/store/VectorLoader.h"

#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Space-separated keyword lists like this one are searched by FindStringInList. An expression in
// the select list ends at AS or FROM; once its alias is being read, the parser looks for FROM
// alone.
const QString kItemEnd = u"AS FROM"_s;
// FULL ends a condition too, or a FULL JOIN after a condition would be read into it.
const QString kJoinEnd = u"INNER JOIN LEFT RIGHT FULL WHERE INTO ORDER GROUP"_s;
// WHERE is absent from this list, so a second WHERE does not end the condition. The whereSet check
// reports one that comes after another clause.
const QString kWhereEnd = u"INTO ORDER GROUP"_s;

// The keyword must be a null-terminated literal. Ignoring case lets "select" and "SELECT" take the
// same branch.
bool Is(const QString& word, const char16_t* keyword)
{
    return word.compare(QStringView(keyword), Qt::CaseInsensitive) == 0;
}

// Gives the errors of the SELECT grammar one code and one prefix, so callers add just the message.
CGisError* DescError(const QString& message)
{
    return CGisError::ErrorText(201, u"CSQLEngine::CreateSelectDescription, "_s + message);
}

// Words of the FROM part and the clauses: a quoted stretch is one word (quotes removed), a comma
// is a word of its own.
struct SToken {
    // An empty quoted name gives an empty word with quoted set, so look at the flags as well as
    // the text.
    QString word;
    // Callers test this before comparing with keywords, so a table named "WHERE" in quotes stays a
    // name.
    bool quoted = false;
    bool comma = false;
    // Offset of the first character, the opening quote included. The source loop moves back to it
    // when the clause loop has to read the same word again.
    int start = 0;
    int end = 0;  // just past the word (and its closing quote)
};

// Reads one word from pos and leaves pos just past it. At the end of the text it returns false and
// leaves *t as it was. For `a, "b c"` successive calls give a, a comma, and b c with quoted set.
bool NextToken(const QString& s, int& pos, SToken* t)
{
    const int n = int(s.size());
    while (pos < n && s[pos] == u' ') ++pos;
    if (pos >= n) return false;
    *t = SToken();
    t->start = pos;
    if (s[pos] == u',') {
        t->comma = true;
        t->word = u","_s;
        t->end = ++pos;
        return true;
    }
    if (s[pos] == u'"') {
        const int close = s.indexOf(u'"', pos + 1);
        // An unclosed quote takes the rest of the text as its word.
        const int stop = close < 0 ? n : close;
        t->word = s.mid(pos + 1, stop - pos - 1);
        t->quoted = true;
        pos = close < 0 ? n : close + 1;
        t->end = pos;
        return true;
    }
    // Parentheses do not end a word here, but a quote does: `a"b"` is read as two words, a and
    // then b.
    int e = pos;
    while (e < n && s[e] != u' ' && s[e] != u',' && s[e] != u'"') ++e;
    t->word = s.mid(pos, e - pos);
    t->end = pos = e;
    return true;
}

// The scans of ON and WHERE use this to find keywords. Unlike NextToken it treats parentheses as
// separators, so the WHERE in `(a=b)WHERE` is still seen as a word.
bool IsWordChar(QChar c)
{
    return c != u' ' && c != u',' && c != u'"' && c != u'(' && c != u')';
}

// A table name as the FROM and INTO parts read it back: a name that is not one plain word is
// quoted (a name holding a quote cannot be and stays as it is).
QString TableWord(const QString& name)
{
    // Letters and digits of any script, the underscore and the dot count as plain. "Roads_2" is
    // returned unchanged, "Roads 2" comes back in quotes, and an empty name becomes a pair of
    // quotes.
    bool plain = !name.isEmpty();
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'.')) {
            plain = false;
            break;
        }
    if (plain || name.contains(u'"')) return name;
    return u'"' + name + u'"';
}

}  // namespace

CSQLEngine::CSQLEngine() : m_gis(CGisMain::GetGisMain()) {}

CSQLEngine::~CSQLEngine() = default;

// Both values stay in the engine until the next call. Set them before Execute, which reads
// openResult once a SELECT has produced its layer.
void CSQLEngine::SetParams(CUndoInstance* undo, bool openResult)
{
    m_undo = undo;
    m_openResult = openResult;
}

// The parsers test for the space character alone, so line breaks and tabs have to become spaces
// first. The ends are not trimmed: a leading line break leaves one leading space.
QString CSQLEngine::NormalizeText(const QString& text)
{
    QString s = text;
    s.replace(u'\n', u' ');
    s.replace(u'\t', u' ');
    // One pass halves a run rather than removing it: four spaces become two, then one. Hence the
    // loop that follows.
    s.replace(u'\r', u' ');
    while (s.contains(u"  "_s)) s.replace(u"  "_s, u" "_s);
    return s;
}

// Returns the zero-based position of the word, or -1. Whole words are compared without regard to
// case: in "AS FROM" the word "from" gives 1 and "FRO" gives -1.
int CSQLEngine::FindStringInList(const QString& list, QStringView word)
{
    if (word.isEmpty()) return -1;
    int i = 0;
    for (QStringView w : QStringView(list).tokenize(u' ', Qt::SkipEmptyParts)) {
        if (w.compare(word, Qt::CaseInsensitive) == 0) return i;
        ++i;
    }
    return -1;
}

// The text must end with the separator just read, since its last character is dropped before the
// search. "a+b AS " gives before "a+b", word "AS" and returns 3, the position of the separator. On
// -1 the two output strings are left untouched.
int CSQLEngine::FindLastWordInList(const QString& list, const QString& text, QString& before, QString& word)
{
    if (list.isEmpty() || text.isEmpty()) return -1;
    // Only the last word is looked at: nothing is copied unless it is in the list.
    const QStringView body = QStringView(text).left(text.size() - 1);
    int sep = -1;
    for (int i = int(body.size()) - 1; i >= 0; --i)
        if (body[i] == u' ' || body[i] == u',' || body[i] == u'"') {
            sep = i;
            break;
        }
    // A text holding a single word has no separator and is refused here even if the word is in the
    // list. The caller tests that case itself.
    if (sep < 0) return -1;
    const QStringView last = body.mid(sep + 1);
    if (FindStringInList(list, last) < 0) return -1;
    before = body.left(sep).toString();
    word = last.toString();
    return sep;
}

// The parser appends to these lists, so they must be emptied before each parse or the previous
// statement would leak into the next. m_text is kept because it is the input of that parse.
void CSQLEngine::ClearSelectDescription()
{
    m_fields.clear();
    m_star = false;
    m_sources.clear();
    m_where.clear();
    m_groupBy.clear();
    m_orderBy.clear();
    m_into.clear();
}

// Parses m_text, which the caller has to set and normalize first. One position moves forward
// through the select list, the sources and the clauses. With analyse the table names are also
// resolved to layers; without it the parse needs no loaded layers.
CGisError* CSQLEngine::CreateSelectDescription(bool analyse)
{
    ClearSelectDescription();
    // Drops the first word without checking it. Text starting with a space would lose nothing but
    // that space, which is why Execute trims first.
    const int firstSpace = m_text.indexOf(u' ');
    QString s = firstSpace < 0 ? QString() : m_text.mid(firstSpace + 1);
    while (s.startsWith(u' ')) s.remove(0, 1);
    // The select list recognizes a keyword when it meets the space after it, so the last word
    // needs a space too.
    s += u' ';
    const int n = int(s.size());
    int pos = 0;

    // Select list.
    if (s.startsWith(u"* "_s) || s.startsWith(u"*,"_s)) {
        m_star = true;
        pos = 1;
        SToken t;
        // "*," also enters this branch, so that the comma is reported as a wrong word in place of
        // FROM.
        if (!NextToken(s, pos, &t)) return DescError(u"Не задано предложение FROM"_s);
        if (t.quoted || !Is(t.word, u"FROM")) return DescError(plat::Format(u"Ожидается FROM вместо %s", t.word));
    } else {
        QString item;
        CFieldStruct field;
        bool inAlias = false;
        bool inQuote = false;
        int depth = 0;
        bool ended = false;
        // Trace of "a+b AS c, d FROM t": at the space after AS the expression becomes "a+b", the
        // comma stores it with alias "c", and at the space after FROM " d" is stored and the loop
        // ends. The final increment leaves pos at the "t".
        for (; pos < n && !ended; ++pos) {
            const QChar c = s[pos];
            // Parentheses inside quotes do not change the depth. Commas and keywords count at
            // depth zero, so "f(a, b)" stays one item and the FROM of a sub-query in parentheses
            // does not end the list.
            if (c == u'"') inQuote = !inQuote;
            else if (!inQuote && c == u'(') ++depth;
            else if (!inQuote && c == u')') --depth;
            if (depth == 0 && c == u',' && !inQuote) {
                if (inAlias) field.m_alias = item.trimmed();
                else field.m_expression = item;
                m_fields.push_back(field);
                field = CFieldStruct();
                item.clear();
                inAlias = false;
                continue;
            }
            item += c;
            // Keywords are looked for just when a space completes a word. Inside a quoted alias
            // they are ignored, so an alias such as "Distance from A" survives whole.
            if (depth != 0 || c != u' ' || (inAlias && inQuote)) continue;
            QString before, word;
            if (FindLastWordInList(inAlias ? u"FROM"_s : kItemEnd, item, before, word) < 0) {
                // "AS" or "FROM" as the whole item text.
                const QStringView whole = QStringView(item).trimmed();
                // After AS the item starts empty, so in "a AS FROM t" the word FROM has nothing
                // before it and the search above finds no separator. Four is the length of the
                // longest word in the lists.
                if (item.size() > 1 && whole.size() <= 4 && FindStringInList(inAlias ? u"FROM"_s : kItemEnd, whole) >= 0) {
                    before.clear();
                    word = whole.toString();
                } else {
                    continue;
                }
            }
            if (Is(word, u"AS") && !inAlias) {
                // The expression is stored untrimmed; SetAliaceForColumn and CreateSelectString
                // trim it later. Clearing the item makes the alias start from nothing.
                field.m_expression = before;
                inAlias = true;
                item.clear();
                continue;
            }
            if (inAlias) {
                field.m_alias = before.trimmed();
            } else {
                field.m_expression = before;
            }
            m_fields.push_back(field);
            ended = true;
        }
        if (!ended) return DescError(u"Не задано предложение FROM"_s);
        for (CFieldStruct& f : m_fields) {
            // The minimum length stops a lone quote from counting as both the opening and the
            // closing one.
            if (f.m_alias.size() >= 2 && f.m_alias.startsWith(u'"') && f.m_alias.endsWith(u'"'))
                f.m_alias = f.m_alias.mid(1, f.m_alias.size() - 2);
        }
    }

    // Sources.
    enum { TABLE, AFTER_TABLE, ALIAS, JOIN_WORD, OUTER_WORD, JOIN_TABLE, AFTER_JOIN_TABLE, JOIN_ALIAS, CLAUSES } state = TABLE;
    CJoinStruct source;
    bool aliasSet = false;
    SToken t;
    // Stores the source being built, if it holds anything, and starts a new one. It runs when a
    // comma, a join word, a clause word or the end of the text shows that the source is complete.
    auto addSource = [&] {
        if (!source.IsEmpty()) m_sources.push_back(source);
        source = CJoinStruct();
        aliasSet = false;
    };
    bool whereSet = false, groupSet = false, orderSet = false, intoSet = false;
    // The source list is read as a state machine, one word a turn. For "a LEFT JOIN b ON x" the
    // states are TABLE, AFTER_TABLE, OUTER_WORD, JOIN_TABLE and AFTER_JOIN_TABLE; reading the
    // condition then returns to AFTER_TABLE, where another join, a comma or a clause may follow.
    while (state != CLAUSES) {
        if (!NextToken(s, pos, &t)) {
            if (state == JOIN_WORD || state == OUTER_WORD || state == JOIN_ALIAS || state == JOIN_TABLE ||
                (state == AFTER_JOIN_TABLE && aliasSet))
                return DescError(u"Не закончена строка соединения"_s);
            // No further word will close the last source, so it is stored here.
            addSource();
            break;
        }
        // A quoted word or a comma is not taken as a keyword.
        const bool kw = !t.quoted && !t.comma;
        switch (state) {
        case TABLE:
            if (t.comma) return DescError(u"В предложении FROM перед \",\" не задано имя таблицы!"_s);
            source.m_table = t.word;
            state = AFTER_TABLE;
            break;
        case ALIAS:
        case JOIN_ALIAS:
            source.m_alias = t.word;
            aliasSet = true;
            state = state == ALIAS ? AFTER_TABLE : AFTER_JOIN_TABLE;
            break;
        case JOIN_WORD:
            if (!(kw && Is(t.word, u"JOIN"))) return DescError(plat::Format(u"Неопознанный оператор %s, ожидается JOIN", t.word));
            state = JOIN_TABLE;
            break;
        case OUTER_WORD:
            // OUTER is optional and is not recorded: LEFT JOIN and LEFT OUTER JOIN give the same
            // source.
            if (kw && Is(t.word, u"OUTER")) {
                state = JOIN_WORD;
                break;
            }
            if (!(kw && Is(t.word, u"JOIN")))
                return DescError(plat::Format(u"Неопознанный оператор %s, ожидается OUTER JOIN", t.word));
            state = JOIN_TABLE;
            break;
        case JOIN_TABLE:
            if (t.comma) return DescError(u"В предложении FROM перед \",\" не задано имя таблицы!"_s);
            source.m_table = t.word;
            state = AFTER_JOIN_TABLE;
            break;
        case AFTER_JOIN_TABLE:
            if (kw && Is(t.word, u"AS")) {
                if (aliasSet) return DescError(plat::Format(u"Алиас уже задан, %s", t.word));
                state = JOIN_ALIAS;
                break;
            }
            if (!(kw && Is(t.word, u"ON"))) return DescError(plat::Format(u"Неопознанный оператор %s, ожидается ON", t.word));
            {
                // The condition runs to a join or clause word, or a comma, at this depth.
                int depth = 0;
                bool inQuote = false;
                int wordStart = -1;
                int p = pos;
                int stop = -1;
                bool comma = false;
                for (; p < n; ++p) {
                    const QChar c = s[p];
                    // Words are collected outside quotes and parentheses alone, so a WHERE within
                    // a sub-query or a quoted name does not cut the condition short.
                    if (!inQuote && depth == 0 && IsWordChar(c)) {
                        if (wordStart < 0) wordStart = p;
                    } else if (wordStart >= 0) {
                        if (FindStringInList(kJoinEnd, QStringView(s).mid(wordStart, p - wordStart)) >= 0) {
                            // The stop is the start of the keyword, which leaves it for the next
                            // turn of the state machine. In "ON a.id = b.id WHERE x" the condition
                            // is "a.id = b.id" and WHERE is read next.
                            stop = wordStart;
                            break;
                        }
                        wordStart = -1;
                    }
                    if (c == u'"') inQuote = !inQuote;
                    else if (!inQuote && c == u'(') ++depth;
                    else if (!inQuote && c == u')') --depth;
                    else if (!inQuote && depth == 0 && c == u',') {
                        // The comma is left unread too; AFTER_TABLE then stores this source and
                        // expects another table.
                        stop = p;
                        comma = true;
                        break;
                    }
                }
                if (stop < 0) stop = n;
                source.m_condition = s.mid(pos, stop - pos).trimmed();
                if (source.m_condition.isEmpty() && stop >= n) return DescError(u"Не задано условие соединения"_s);
                pos = comma ? stop : stop;
                state = AFTER_TABLE;
                // A condition already given: the next word ends the source.
                aliasSet = true;
            }
            break;
        case AFTER_TABLE:
            if (t.comma) {
                addSource();
                state = TABLE;
                break;
            }
            if (!kw) return DescError(plat::Format(u"Неопознанный оператор %s", t.word));
            if (Is(t.word, u"AS")) {
                if (aliasSet) return DescError(plat::Format(u"Алиас уже задан, %s", t.word));
                state = ALIAS;
                break;
            }
            {
                // The kinds are 1 inner, 2 left, 3 right and 4 full; a source after a comma is not
                // given one. The value -1 marks INNER, which is stored as 1 but must still be
                // followed by JOIN. CreateSelectString uses the stored number as an index into its
                // join texts, so the two must stay in step.
                int kind = 0;
                if (Is(t.word, u"JOIN")) kind = 1;
                else if (Is(t.word, u"INNER")) kind = -1;
                else if (Is(t.word, u"LEFT")) kind = 2;
                else if (Is(t.word, u"RIGHT")) kind = 3;
                else if (Is(t.word, u"FULL")) kind = 4;
                if (kind != 0) {
                    // The previous source has to be stored before the kind is set, because
                    // addSource resets the working source.
                    addSource();
                    source.m_kind = kind < 0 ? 1 : kind;
                    state = kind == 1 ? JOIN_TABLE : kind < 0 ? JOIN_WORD : OUTER_WORD;
                    break;
                }
                if (FindStringInList(u"WHERE INTO GROUP ORDER"_s, t.word) >= 0) {
                    addSource();
                    // Steps back so that the clause loop reads this keyword itself.
                    pos = t.start;
                    state = CLAUSES;
                    break;
                }
                return DescError(plat::Format(u"Неопознанный оператор %s", t.word));
            }
        case CLAUSES:
            break;
        }
    }

    // Clauses.
    while (state == CLAUSES && NextToken(s, pos, &t)) {
        const bool kw = !t.quoted && !t.comma;
        if (kw && Is(t.word, u"WHERE")) {
            if (whereSet) return DescError(u"Условие where уже задано!"_s);
            whereSet = true;
            int p = pos, wordStart = -1, stop = n;
            // The loop runs one step past the last character, so the end of the text closes a word
            // like any separator.
            for (; p <= n; ++p) {
                const bool wc = p < n && IsWordChar(s[p]);
                if (wc) {
                    if (wordStart < 0) wordStart = p;
                } else if (wordStart >= 0) {
                    if (FindStringInList(kWhereEnd, QStringView(s).mid(wordStart, p - wordStart)) >= 0) {
                        stop = wordStart;
                        break;
                    }
                    wordStart = -1;
                }
            }
            m_where = s.mid(pos, stop - pos).trimmed();
            // Leaves the keyword that ended the condition for the next turn.
            pos = stop;
            continue;
        }
        const bool group = kw && Is(t.word, u"GROUP");
        const bool order = kw && Is(t.word, u"ORDER");
        if (group || order) {
            // These checks enforce the order GROUP, ORDER, INTO and refuse a repeated list. WHERE
            // has no place in that order and is checked for repetition alone.
            if (group && intoSet) return DescError(u"Предложение GROUP должно следовать до предложения INTO"_s);
            if (group && orderSet) return DescError(u"GROUP должен следовать перед списком ORDER!"_s);
            if (group && groupSet) return DescError(u"Список GROUP уже определен!"_s);
            if (order && intoSet) return DescError(u"Предложение ORDER должно следовать до предложения INTO"_s);
            if (order && orderSet) return DescError(u"Список ORDER уже определен!"_s);
            (group ? groupSet : orderSet) = true;
            if (!NextToken(s, pos, &t)) return nullptr;
            if (t.quoted || t.comma || !Is(t.word, u"BY")) return DescError(plat::Format(u"Ожидается BY вместо \"%s\"", t.word));
            // needColumn is true at the start and after a comma. It makes names and commas
            // alternate: "a b" is refused at b, and ", a" at the comma.
            bool any = false, needColumn = true;
            for (;;) {
                const int save = pos;
                if (!NextToken(s, pos, &t)) break;
                if (t.comma) {
                    if (needColumn) return DescError(u"Не задано имя колонки!"_s);
                    needColumn = true;
                    continue;
                }
                if (!t.quoted && FindStringInList(u"WHERE INTO GROUP ORDER"_s, t.word) >= 0) {
                    // The clause word belongs to the next clause, so it is put back.
                    pos = save;
                    break;
                }
                // Accepted just after a column, so the list has a last entry to change. In "ORDER
                // BY a DESC" the column is first stored as ascending and then switched.
                if (order && !needColumn && !t.quoted && (Is(t.word, u"ASC") || Is(t.word, u"DESC"))) {
                    m_orderBy.back().m_descending = Is(t.word, u"DESC");
                    continue;
                }
                if (!needColumn) return DescError(plat::Format(u"Неопознанный оператор %s", t.word));
                if (group) m_groupBy.append(t.word);
                else m_orderBy.push_back({t.word, false});
                any = true;
                needColumn = false;
            }
            if (!any)
                return DescError(group ? u"Не задана колонка для группировки"_s : u"Не задана колонка для сортировки"_s);
            continue;
        }
        if (kw && Is(t.word, u"INTO")) {
            if (intoSet) return DescError(u"Таблица INTO уже задана!"_s);
            intoSet = true;
            const int save = pos;
            if (NextToken(s, pos, &t)) {
                // INTO may stand without a name. The clause word is then put back, and a GROUP or
                // ORDER goes on to fail the order checks above.
                if (!t.quoted && FindStringInList(u"WHERE GROUP ORDER"_s, t.word) >= 0) pos = save;
                else m_into = t.word;
            }
            continue;
        }
        return DescError(plat::Format(u"Неопознанный оператор %s", t.word));
    }
    if (m_sources.empty()) return DescError(u"В предложении FROM не заданы источники"_s);
    return analyse ? SourceAnalize() : nullptr;
}

// Registers the sources in the order of m_sources and finalizes them once all are added. A source
// goes in by its layer if that is resolved, otherwise, or when byName is set, by its table name.
// The first error stops the work and passes to the caller.
CGisError* CSQLEngine::BuildSourceExpression(CLayerExpression* x, bool withAliases, bool byName)
{
    for (const CJoinStruct& j : m_sources) {
        const QString alias = withAliases ? j.m_alias : QString();
        CGisError* e = (byName || !j.m_layer) ? x->AddSource(j.m_table, alias) : x->AddSource(j.m_layer, alias, j.m_table);
        if (e) return e;
    }
    x->FinalizeAddSource();
    return nullptr;
}

// Checks the sort and group columns, then finds the vector layer of each source. The layers go
// into m_sources, where BuildSourceExpression picks them up later.
CGisError* CSQLEngine::SourceAnalize()
{
    if (!m_orderBy.empty() || !m_groupBy.isEmpty()) {
        CLayerExpression x(m_gis);
        // The layers are resolved further down, so the sources are added by name here. Aliases are
        // left out of this lookup.
        if (CGisError* e = BuildSourceExpression(&x, false, true)) return e;
        int source = 0, column = 0;
        for (const COrderStruct& o : m_orderBy) {
            const int status = x.FindColumn(o.m_column, &source, &column, -1);
            if (status != 0)
                return CGisError::Error(7, u"CSQLEngine::SourceAnalize, error in ORDER BY clause, column %s, return code %d",
                                        o.m_column, status);
        }
        // The limit is tested after the lookup, so an unknown column is reported before a list
        // that is too long.
        if (m_orderBy.size() > 1) return CGisError::Error(7, u"CSQLEngine::SourceAnalize, ORDER BY clause support only one column");
        for (const QString& g : m_groupBy) {
            const int status = x.FindColumn(g, &source, &column, -1);
            if (status != 0)
                return CGisError::Error(7, u"CSQLEngine::SourceAnalize, error in GROUP BY clause, column %s, return code %d",
                                        g, status);
        }
        if (m_groupBy.size() > 1) return CGisError::Error(7, u"CSQLEngine::SourceAnalize, GROUP BY clause support only one column");
    }
    for (CJoinStruct& j : m_sources) {
        CGeoLayer* layer = m_gis ? m_gis->GetLayerByName(j.m_table) : nullptr;
        if (!layer) return CGisError::Error(201, u"CSQLEngine::SourceAnalize, cлой %s не найден!", j.m_table);
        auto* v = dynamic_cast<CVectorGeoLayer*>(layer);
        // Both the class and the type value must fit. Query layers are accepted as well, so the
        // result of one SELECT can be the source of another.
        if (!v || (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY))
            return CGisError::Error(201, u"CSQLEngine::SourceAnalize, cлой \"%s\" не векторный!", j.m_table);
        j.m_layer = v;
    }
    return nullptr;
}

// Gives a name to each result column that has none. Of "a, b+1, c*2", with a being a column, the
// names become a, Col1 and Col2: the counter moves just for expressions that are not a column
// themselves.
CGisError* CSQLEngine::SetAliaceForColumn()
{
    if (m_star) return nullptr;
    CLayerExpression x(m_gis);
    if (CGisError* e = BuildSourceExpression(&x, false, false)) return e;
    int counter = 1;
    for (CFieldStruct& f : m_fields) {
        f.m_expression = f.m_expression.trimmed();
        if (!f.m_alias.isEmpty()) continue;
        int source = 0, column = 0;
        // Status 0 means the text is a column and 5 that it is ambiguous between sources. Other
        // codes are not errors here, they just mean a generated name.
        const int status = x.FindColumn(f.m_expression, &source, &column, -1);
        if (status == 0) f.m_alias = f.m_expression;
        else if (status == 5) return CGisError::Error(7, u"CSQLEngine::SetAliaceForColumn Колонка не однозначна %s", f.m_expression);
        else f.m_alias = plat::Format(u"Col%d", counter++);
    }
    return nullptr;
}

CGisError* CSQLEngine::SelectTestColumnsForAggregateFunctions(bool* grouped)
{
    CLayerExpression x(m_gis);
    if (CGisError* e = BuildSourceExpression(&x, true, false)) return e;
    *grouped = !m_groupBy.isEmpty();
    // Group columns are kept as source and column numbers, so the same column matches however it
    // is written.
    std::vector<std::pair<int, int>> groupColumns;
    for (const QString& g : m_groupBy) {
        int source = 0, column = 0;
        if (x.FindColumn(g, &source, &column, -1) == 0) groupColumns.push_back({source, column});
    }
    for (const CFieldStruct& f : m_fields) {
        CLayerExpressionParseData* raw = nullptr;
        const int status = x.GetParseData(f.m_expression, &raw, nullptr);
        // Takes ownership before the status is tested, so the error return frees the parse data as
        // well.
        std::unique_ptr<CLayerExpressionParseData> parsed(raw);
        if (status != 0)
            return CGisError::Error(201, u"CSQLEngine::SelectTestColumnsForAggregateFunctions, GetParseData return \"%s\"",
                                    CValue::TranslateErrorCode(status));
        // An aggregate function makes the query grouped even without GROUP BY.
        if (parsed->m_root && parsed->m_root->GetAggregationFlag()) *grouped = true;
        if (!*grouped) continue;
        for (const CLayerExpressionParseData::SAggregation& a : parsed->m_aggregation) {
            // A column with flag 1 needs no match in GROUP BY; one with another flag has to be
            // among the group columns.
            if (a.aggregationFlag == 1) continue;
            bool found = false;
            for (const auto& g : groupColumns) found = found || (g.first == a.source && g.second == a.column);
            if (!found) {
                QString name = f.m_expression;
                // The layer's own column name is used where the source number is valid; otherwise
                // the message shows the whole expression.
                if (a.source >= 0 && a.source < x.GetBaseSourceCount())
                    name = x.GetBaseSourceLayer(a.source)->GetAttrColumnName(a.column);
                return CGisError::Error(201,
                                        u"CSQLEngine::SelectTestColumnsForAggregateFunctions column \"%s\" use outside aggregate functions",
                                        name);
            }
        }
    }
    return nullptr;
}

// Adds the tables of a query to sourceNames without repeats, then parses its expressions with the
// caller's params so that nested queries are handled too. It replaces the text and description
// held by this engine.
CGisError* CSQLEngine::GetSourceLayersFromQuery(const QString& text, CExpressionTerm::SParseParams* params)
{
    if (!params || !params->collect) return CGisError::Error(3, u"CSQLEngine::GetSourceLayersFromQuery, incorrect parseParams");
    m_text = NormalizeText(text);
    if (CGisError* e = CreateSelectDescription(true)) return e;
    for (const CJoinStruct& j : m_sources)
        if (!params->sourceNames.contains(j.m_table, Qt::CaseSensitive)) params->sourceNames.append(j.m_table);
    CLayerExpression x(m_gis);
    if (CGisError* e = BuildSourceExpression(&x, true, false)) return e;
    // Copies: a nested sub-query describes itself on another engine.
    const QString where = m_where;
    const std::vector<CFieldStruct> fields = m_fields;
    auto parse = [&](const QString& t) {
        // The parse is run for its effect on params, so its tree is deleted at once and its status
        // is not passed on.
        CLayerExpressionParseData* raw = nullptr;
        x.GetParseData(t, &raw, params);
        delete raw;
    };
    if (!where.isEmpty()) parse(where);
    for (const CFieldStruct& f : fields) parse(f.m_expression);
    return nullptr;
}

// Replaces the part before the first dot using the map of layer names. With Roads mapped to
// Roads_1, the column "Roads.Width" becomes "Roads_1.Width", while "Width" alone comes back
// unchanged because it names no table.
QString CSQLEngine::ConvertTableName(const QString& name, SGisFrameXMLParams* params, bool isColumn)
{
    const int dot = name.indexOf(u'.');
    if (isColumn && dot < 0) return name;
    QString table = dot < 0 ? name : name.left(dot);
    if (params) {
        const auto it = params->m_layerNames.constFind(table);
        if (it != params->m_layerNames.constEnd()) table = it.value();
    }
    return dot < 0 ? table : table + u'.' + name.mid(dot + 1);
}

// Parses a SELECT and writes it out again with layer names replaced through params. An empty
// string means that the statement, or an expression in it, could not be parsed.
QString CSQLEngine::CreateSelectString(const QString& text, SGisFrameXMLParams* params, const QString* intoName)
{
    m_text = NormalizeText(text);
    // Without analysis, since the text must be rewritten even when its layers are not loaded.
    if (CGisError* e = CreateSelectDescription(false)) {
        (void)e;
        return QString();
    }
    CLayerExpression x(m_gis);
    x.SetAbstractMode();
    for (const CJoinStruct& j : m_sources) x.AddSource(j.m_table, j.m_alias);
    x.FinalizeAddSource();
    // The parse fills pp with the replacements, and ReplaceWords then applies them to a copy of
    // the text. On failure ok turns false and the caller gives up the whole statement.
    auto rewrite = [&](const QString& t, bool* ok) {
        CExpressionTerm::SParseParams pp;
        pp.rewrite = true;
        pp.frameParams = params;
        CLayerExpressionParseData* raw = nullptr;
        const int status = x.GetParseData(t, &raw, &pp);
        delete raw;
        if (status != 0) {
            *ok = false;
            return QString();
        }
        QString out = t;
        CExpressionTerm::ReplaceWords(&out, &pp);
        return out;
    };
    bool ok = true;
    QString out = u"SELECT "_s;
    if (m_star) {
        out += u'*';
    } else {
        for (size_t i = 0; i < m_fields.size(); ++i) {
            if (i) out += u", "_s;
            out += rewrite(m_fields[i].m_expression.trimmed(), &ok);
            if (!ok) return QString();
            if (!m_fields[i].m_alias.isEmpty()) out += u" as "_s + m_fields[i].m_alias;
        }
    }
    out += u" FROM "_s;
    // Indexed by m_kind, with the comma at 0. The first source has kind 0 and gets no separator.
    static const char16_t* const kJoins[] = {u", ", u" INNER JOIN ", u" LEFT JOIN ", u" RIGHT JOIN ", u" FULL JOIN "};
    for (size_t i = 0; i < m_sources.size(); ++i) {
        const CJoinStruct& j = m_sources[i];
        if (i > 0 || j.m_kind != 0) out += QStringView(kJoins[j.m_kind]);
        out += TableWord(ConvertTableName(j.m_table, params, false));
        if (!j.m_alias.isEmpty()) out += u" AS "_s + TableWord(j.m_alias);
        if (j.m_kind != 0) {
            // The condition names its sources as the select list does.
            const QString condition = j.m_condition.isEmpty() ? j.m_condition : rewrite(j.m_condition, &ok);
            if (!ok) return QString();
            out += plat::Format(u" ON %s ", condition);
        }
    }
    out += u' ';
    if (!m_where.isEmpty()) {
        const QString w = rewrite(m_where, &ok);
        if (!ok) return QString();
        out += plat::Format(u"WHERE %s", w);
    }
    if (!m_groupBy.isEmpty()) {
        QStringList columns;
        for (const QString& g : m_groupBy) columns.append(ConvertTableName(g, params, true));
        out += u" GROUP BY "_s + columns.join(u", "_s);
    }
    if (!m_orderBy.empty()) {
        out += u" ORDER BY "_s;
        for (size_t i = 0; i < m_orderBy.size(); ++i)
            out += plat::Format(u"%s%s %s", i ? u", "_s : QString(), ConvertTableName(m_orderBy[i].m_column, params, true),
                                m_orderBy[i].m_descending ? u"DESC"_s : u"ASC"_s);
    }
    // A name given by the caller wins and is written as it is. The name from the statement is
    // first made unique among the layers when a map is present.
    if (intoName && !intoName->isEmpty()) out += plat::Format(u" INTO %s", TableWord(*intoName));
    else if (!m_into.isEmpty()) out += u" INTO "_s + TableWord(m_gis ? m_gis->CreateUniqueLayerName(m_into) : m_into);
    return out;
}

// Runs one statement, chosen by its first word. SELECT builds a new layer, while the other three
// first parse their description and do the work if that succeeded. A null result means success.
CGisError* CSQLEngine::Execute(const QString& text)
{
    m_text = NormalizeText(text);
    QString first = m_text.trimmed();
    first = first.left(first.indexOf(u' ') < 0 ? first.size() : first.indexOf(u' '));
    // CreateSelectDescription cuts the text at its first space, so that space has to be the one
    // after the keyword.
    m_text = m_text.trimmed();
    CGisError* error = nullptr;
    try {
        if (Is(first, u"SELECT")) {
            if (CGisError* e = CreateSelectDescription(true)) return e;
            // The layer belongs to this pointer until it is handed to the map, so a failed or
            // empty result is destroyed on leaving the branch. An empty result is not reported as
            // an error.
            auto layer = std::make_unique<CVectorQueryLayer>(m_gis);
            error = SelectExecuteWork(layer.get());
            if (!error && !layer->IsEmpty()) {
                CVectorQueryLayer* q = layer.release();
                m_gis->AddLayer(q);
                if (m_openResult) m_gis->PerformUIMainFrameCommand(2, LPARAM(q));
            }
        } else if (Is(first, u"INSERT")) {
            error = CreateInsertDescryption();
            if (!error) error = InsertExecuteWork();
        } else if (Is(first, u"DELETE")) {
            error = CreateDeleteDescryption();
            if (!error) error = DeleteExecuteWork();
        } else if (Is(first, u"UPDATE")) {
            error = CreateUpdateDescryption();
            if (!error) error = UpdateExecuteWork();
            // Runs after a failed parse or update as well as after a successful one.
            FreeUpdateVariables();
        } else {
            error = CGisError::Error(201, u"Неподдерживаемый операнд %s", first);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory is returned as an ordinary error, and the loader below is still
        // finalized.
        error = CGisError::OutOfMemory();
    }
    if (m_gis)
        if (CVectorLoader* loader = m_gis->GetVectorLoaderObject()) loader->FinalizeLayerLoad();
    return error;
}

/*
 * Parses JSON text into a tree of CJSONItem nodes that keep plain values as text and convert them
 * on request. StartParseData clears the node and checks the opening brace; from there ParseData
 * reads the inside of a container and ParseValue one value, calling each other for nested
 * containers, with GetWord as the tokenizer. They share the cursor pos, which moves forward
 * through the text and is not set back. A parent owns its children through raw pointers, which
 * Clear deletes.
 */
#include "foundation/json/JSONItem.h"

#include "platform/text/Numbers.h"

namespace {
// Nesting deeper than this fails the parse instead of exhausting the stack.
constexpr int kMaxDepth = 1000;

// Escapes are written as UTF-8 because GetWord converts them together with the raw bytes around
// them in one UTF-8 conversion. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(QByteArray& out, uint32_t cp)
{
    if (cp < 0x80) out.append(char(cp));
    else if (cp < 0x800) { out.append(char(0xC0 | (cp >> 6))); out.append(char(0x80 | (cp & 0x3F))); }
    else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

int hex4(const char* t, int n, int pos)
{
    if (pos + 4 > n) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = t[pos + k];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * 16 + d;
    }
    return v;
}
}  // namespace

const CJSONItem CJSONItem::sm_empty;

CJSONItem::~CJSONItem() { Clear(); }

void CJSONItem::Clear()
{
    // Deleting a child runs its destructor, which clears its own subtree. qDeleteAll leaves the
    // dead pointers in the container, so clear() has to follow.
    qDeleteAll(m_members);
    m_members.clear();
    qDeleteAll(m_elements);
    m_elements.clear();
    m_value.clear();
    m_kind = eNull;
}

int CJSONItem::GetWord(const char* t, int n, int& pos, QString& word)
{
    word.clear();
    // Commas count as blanks here, so the parser neither sees nor demands them between values.
    while (pos < n && (t[pos] == ' ' || t[pos] == '\t' || t[pos] == '\r' || t[pos] == '\n' || t[pos] == ','))
        ++pos;
    if (pos >= n) return tEnd;
    const char c = t[pos];
    if (c == '"') {
        // A string runs to the next unescaped quotation mark; the standard escapes are decoded.
        QByteArray bytes;
        ++pos;
        while (pos < n && t[pos] != '"') {
            if (t[pos] == '\\' && pos + 1 < n) {
                const char e = t[pos + 1];
                pos += 2;
                switch (e) {
                case 'n': bytes.append('\n'); break;
                case 't': bytes.append('\t'); break;
                case 'r': bytes.append('\r'); break;
                case 'b': bytes.append('\b'); break;
                case 'f': bytes.append('\f'); break;
                case 'u': {
                    int v = hex4(t, n, pos);
                    // The backslash and the u are kept as text; pos already stands behind them, so
                    // what follows is read as ordinary characters.
                    if (v < 0) { bytes.append("\\u"); break; }
                    pos += 4;
                    uint32_t cp = uint32_t(v);
                    // A high surrogate is joined with a low one right behind it: D83D and DE00
                    // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Without a matching partner
                    // pos stays, and the next escape is read on its own.
                    if (v >= 0xD800 && v < 0xDC00 && pos + 6 <= n && t[pos] == '\\' && t[pos + 1] == 'u') {
                        const int lo = hex4(t, n, pos + 2);
                        if (lo >= 0xDC00 && lo < 0xE000) {
                            cp = 0x10000 + ((uint32_t(v) - 0xD800) << 10) + (uint32_t(lo) - 0xDC00);
                            pos += 6;
                        }
                    }
                    appendUtf8(bytes, cp);
                    break;
                }
                default: bytes.append(e); break;  // \" \\ \/ and anything else: the character itself
                }
                continue;
            }
            bytes.append(t[pos++]);
        }
        if (pos < n) ++pos;  // closing quotation mark
        word = QString::fromUtf8(bytes);
        return tWord;
    }
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        const int start = pos;
        while (pos < n && ((t[pos] >= '0' && t[pos] <= '9') || t[pos] == '+' || t[pos] == '-' || t[pos] == '.'))
            ++pos;
        word = QString::fromLatin1(t + start, pos - start);
        return tWord;
    }
    ++pos;
    switch (c) {
    case '[': return tArrayBegin;
    case ']': return tArrayEnd;
    case '{': return tObjectBegin;
    case '}': return tObjectEnd;
    case ':': return tColon;
    default: return tUnknown;
    }
}

// Succeeds only when the text opens with an object; what follows its closing brace is not looked
// at. After a failure the items parsed so far stay in place until the next Clear.
bool CJSONItem::StartParseData(const char* text, int length)
{
    Clear();
    if (!text || length <= 0) return false;
    int pos = 0;
    QString word;
    if (GetWord(text, length, pos, word) != tObjectBegin) return false;
    m_kind = eObject;
    return ParseData(text, length, pos, 1);
}

bool CJSONItem::ParseValue(int token, const QString& word, const char* t, int n, int& pos, int depth,
                           CJSONItem*& out)
{
    // Created before the nested parse can fail, so the caller has a child to store, and thereby
    // own, whatever the result.
    out = new CJSONItem;
    if (token == tObjectBegin || token == tArrayBegin) {
        out->m_kind = token == tObjectBegin ? eObject : eArray;
        return out->ParseData(t, n, pos, depth + 1);
    }
    if (token == tWord) {
        out->m_kind = eValue;
        out->m_value = word;
    }
    return true;
}

bool CJSONItem::ParseData(const char* t, int n, int& pos, int depth)
{
    // The outermost object has depth 1 and each nested container adds one, so 1000 levels pass and
    // the 1001st fails.
    if (depth > kMaxDepth) return false;
    QString word;
    if (m_kind == eObject) {
        for (;;) {
            int tok = GetWord(t, n, pos, word);
            if (tok == tEnd) return false;
            if (tok == tObjectEnd) return true;
            if (tok != tWord) return false;
            const QString name = word;
            if (GetWord(t, n, pos, word) != tColon) return false;
            tok = GetWord(t, n, pos, word);
            if (tok == tEnd) return false;
            CJSONItem* child = nullptr;
            const bool ok = ParseValue(tok, word, t, n, pos, depth, child);
            // For a repeated name the later value wins. take() gives null for a new name, which
            // delete accepts; inserting without this step would leak the earlier child.
            delete m_members.take(name);
            m_members.insert(name, child);
            if (!ok) return false;
        }
    }
    for (;;) {
        const int tok = GetWord(t, n, pos, word);
        if (tok == tEnd) return false;
        if (tok == tArrayEnd) return true;
        CJSONItem* child = nullptr;
        const bool ok = ParseValue(tok, word, t, n, pos, depth, child);
        m_elements.append(child);
        if (!ok) return false;
    }
}

QString CJSONItem::asString() const { return m_kind == eValue ? m_value : QString(); }
int CJSONItem::asInt() const { return m_kind == eValue ? plat::WToI(m_value) : 0; }
double CJSONItem::asDouble() const { return m_kind == eValue ? plat::WToF(m_value) : 0.0; }

const CJSONItem& CJSONItem::operator[](int index) const
{
    if (m_kind == eArray && index >= 0 && index < m_elements.size()) return *m_elements[index];
    return sm_empty;
}

// Because the empty item has kind eNull, lookups can be chained through missing levels and end in
// an empty string or 0.
const CJSONItem& CJSONItem::operator[](const QString& name) const
{
    if (m_kind == eObject) {
        auto it = m_members.constFind(name);
        if (it != m_members.constEnd()) return **it;
    }
    return sm_empty;
}

int CJSONItem::GetCount() const
{
    return m_kind == eObject ? int(m_members.size()) : (m_kind == eArray ? int(m_elements.size()) : 0);
}

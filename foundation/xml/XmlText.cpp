/*
 * Turns XML text into values and back: shared names, entity references, and numbers, points and
 * rectangles. Names go through a small per-thread cache, so repeated ones share one counted text.
 * Entity work is driven by a table that is searched in order; decoding shrinks text in place,
 * encoding copies the stretches between special characters. The number readers lean on the
 * platform parsers and use the end position these report to tell a missing number from a zero,
 * where the caller can be told.
 */
#include "foundation/xml/XmlText.h"

#include "platform/text/Numbers.h"
#include "platform/text/TextUtil.h"

#include <charconv>

_tagParseInfo piDefault;
_tagDispOption optDefault;

// ---- names ----

constinit const QString XmlName::s_null;

namespace {

// The names this thread made lately, each holding one reference: a repeated name gets the
// same text. A name never keeps a larger buffer alive.
struct RecentNames {
    static constexpr size_t kSlots = 256;
    void* entries[kSlots] = {};
    void (*drop)(void*) = nullptr;
    ~RecentNames()
    {
        if (drop)
            for (void* p : entries) drop(p);
    }
};

}  // namespace

// A null string gives a null name, while an empty one gets a real entry. The caller receives a
// reference of its own on a hit as well as on a miss.
XmlName::Data* XmlName::make(const QString& s)
{
    if (s.isNull()) return nullptr;
    thread_local RecentNames recent;
    const qsizetype n = s.size();
    const char16_t* u = reinterpret_cast<const char16_t*>(s.constData());
    size_t h = size_t(n) * 0x9E3779B1u;
    // Length and three characters make the hash, so its cost does not grow with the name. "color"
    // and "colar" agree in length, first, middle and last character, share a slot and push each
    // other out; the full comparison below keeps them apart.
    if (n > 0) h ^= (size_t(u[0]) * 31 + size_t(u[n - 1])) * 0x85EBCA77u + size_t(u[n / 2]);
    void*& slot = recent.entries[(h ^ (h >> 11)) & (RecentNames::kSlots - 1)];
    auto* hit = static_cast<Data*>(slot);
    if (hit && hit->text == s) {
        retain(hit);
        return hit;
    }
    // A text of its own small buffer is shared; one in a larger buffer (a parse's character
    // block) or in raw data that the caller may free is copied out.
    const QStringPrivate& d = const_cast<QString&>(s).data_ptr();
    const bool own = d.d && d.d->constAllocatedCapacity() <= n + 16;
    // Two references from the start: one for the slot, one for the caller. The old entry is
    // released only after this allocation, so a throw here leaves the slot valid.
    auto* p = new Data{2, own ? s : QString(s.constData(), n)};
    release(hit);
    slot = p;
    if (!recent.drop) recent.drop = [](void* d) { release(static_cast<Data*>(d)); };
    return p;
}

// ---- entities ----

_tagXMLEntitys::_tagXMLEntitys(const _tagXmlEntity* entities, int count)
{
    for (int i = 0; i < count; ++i) m_entities.push_back(entities[i]);
}

const _tagXMLEntitys& _tagXMLEntitys::Standard()
{
    static const _tagXMLEntitys table = [] {
        _tagXMLEntitys t;
        auto add = [&](char16_t c, const char16_t* ref) {
            _tagXmlEntity e;
            e.entity = c;
            int n = 0;
            while (ref[n] && n < 9) {
                e.ref[n] = ref[n];
                ++n;
            }
            e.ref_len = n;
            t.m_entities.push_back(e);
        };
        add(u'&', u"&amp;");
        add(u'"', u"&quot;");
        add(u'\'', u"&apos;");
        add(u'<', u"&lt;");
        add(u'>', u"&gt;");
        return t;
    }();
    return table;
}

const _tagXmlEntity* _tagXMLEntitys::GetEntity(char16_t entity) const
{
    for (const auto& e : m_entities)
        if (e.entity == entity) return &e;
    return nullptr;
}

// Matches a reference at the very start of text, not further in. Empty references are skipped
// because they would match anywhere with length 0, and the decoding loop would then never advance.
const _tagXmlEntity* _tagXMLEntitys::GetEntity(const char16_t* text) const
{
    if (!text) return nullptr;
    for (const auto& e : m_entities) {
        if (e.ref_len <= 0) continue;
        int k = 0;
        while (k < e.ref_len && text[k] == e.ref[k]) ++k;
        if (k == e.ref_len) return &e;
    }
    return nullptr;
}

int _tagXMLEntitys::GetEntityCount(const char16_t* text) const
{
    int n = 0;
    if (!text) return 0;
    for (; *text; ++text)
        if (GetEntity(*text)) ++n;
    return n;
}

// capacity counts the terminator, and output that does not fit is cut off. Decoding is a single
// pass: with the standard table "&amp;lt;" becomes "&lt;", not "<".
int _tagXMLEntitys::Ref2Entity(const char16_t* source, char16_t* target, int capacity) const
{
    if (!target || capacity <= 0) return 0;
    int out = 0;
    if (source) {
        while (*source && out < capacity - 1) {
            if (const _tagXmlEntity* e = GetEntity(source)) {
                target[out++] = e->entity;
                source += e->ref_len;
            } else {
                target[out++] = *source++;
            }
        }
    }
    target[out] = 0;
    return out;
}

// Returns the new length; units past it are leftovers that the caller must cut off. Writing cannot
// overtake reading, since a reference of at least one unit becomes exactly one: "a&lt;b" goes from
// 6 units to 3.
qsizetype _tagXMLEntitys::DecodeInPlace(char16_t* text, qsizetype length) const
{
    // All references of the usual tables begin with '&': jump between those.
    char16_t first = 0;
    bool sameFirst = !m_entities.empty();
    for (const auto& e : m_entities) {
        if (e.ref_len <= 0) continue;
        if (!first) first = e.ref[0];
        else if (first != e.ref[0]) sameFirst = false;
    }
    if (!first) return length;
    qsizetype r = 0, w = 0;
    while (r < length) {
        const char16_t c = text[r];
        if (sameFirst && c != first) {
            text[w++] = c;
            ++r;
            continue;
        }
        const _tagXmlEntity* hit = nullptr;
        for (const auto& e : m_entities) {
            // The text need not be terminated, so a reference longer than what remains is not
            // compared.
            if (e.ref_len <= 0 || e.ref_len > length - r) continue;
            int k = 0;
            while (k < e.ref_len && text[r + k] == e.ref[k]) ++k;
            if (k == e.ref_len) {
                hit = &e;
                break;
            }
        }
        if (hit) {
            text[w++] = hit->entity;
            r += hit->ref_len;
        } else {
            text[w++] = c;
            ++r;
        }
    }
    return w;
}

QString _tagXMLEntitys::Ref2Entity(QStringView text) const
{
    QString s = text.toString();
    if (s.isEmpty()) return s;
    const qsizetype n = DecodeInPlace(reinterpret_cast<char16_t*>(s.data()), s.size());
    s.truncate(n);
    return s;
}

QString _tagXMLEntitys::Ref2Entity(const char16_t* text) const
{
    if (!text) return QString();
    return Ref2Entity(QStringView(text));
}

// A reference is written whole or not at all. For "a<" a capacity of 5 yields "a", because 1 + 4
// units exceed the 4 left beside the terminator; a capacity of 6 yields "a&lt;".
int _tagXMLEntitys::Entity2Ref(const char16_t* source, char16_t* target, int capacity) const
{
    if (!target || capacity <= 0) return 0;
    int out = 0;
    if (source) {
        for (; *source; ++source) {
            if (const _tagXmlEntity* e = GetEntity(*source)) {
                if (out + e->ref_len > capacity - 1) break;
                for (int k = 0; k < e->ref_len; ++k) target[out++] = e->ref[k];
            } else {
                if (out + 1 > capacity - 1) break;
                target[out++] = *source;
            }
        }
    }
    target[out] = 0;
    return out;
}

// out must not own the characters that text views, since appending can move its buffer while p
// still points into the old one.
void _tagXMLEntitys::AppendEncoded(QString& out, QStringView text) const
{
    // Bitmap of the entity characters below 128; others are looked up.
    uint64_t low[2] = {0, 0};
    bool high = false;
    for (const auto& e : m_entities) {
        if (e.entity < 128) low[e.entity >> 6] |= uint64_t(1) << (e.entity & 63);
        else high = true;
    }
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        const bool hit = c < 128 ? ((low[c >> 6] >> (c & 63)) & 1) != 0 : (high && GetEntity(c));
        if (!hit) continue;
        // run marks the first unit not yet copied. For "a<b" this appends "a", then the reference,
        // and the tail after the loop adds "b".
        if (i > run) out.append(QStringView(p + run, i - run));
        const _tagXmlEntity* e = GetEntity(c);
        out.append(QStringView(e->ref, e->ref_len));
        run = i + 1;
    }
    if (n > run) out.append(QStringView(p + run, n - run));
}

QString _tagXMLEntitys::Entity2Ref(QStringView text) const
{
    QString out;
    out.reserve(text.size());
    AppendEncoded(out, text);
    return out;
}

QString _tagXMLEntitys::Entity2Ref(const char16_t* text) const
{
    if (!text) return QString();
    return Entity2Ref(QStringView(text));
}

// ---- white space ----

bool XmlIsSpaceSlow(char16_t c) { return QChar::isSpace(c); }

// ---- numbers ----

namespace {

QString latin(const char* b, const char* e) { return QString::fromLatin1(b, qsizetype(e - b)); }

// Twelve significant digits hide binary rounding, so 0.1 + 0.2 prints as "0.3". From 1e12 up the
// exponent form is used. The longest result stays well below the 40 characters callers provide.
char* putDouble(char* b, char* e, double v)
{
    auto r = std::to_chars(b, e, v, std::chars_format::general, 12);
    return r.ptr;
}

// Writes a fixed width with leading zeros and no terminator: 255 with 8 digits gives "0x000000FF".
char* putHex(char* p, uint64_t v, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    *p++ = '0';
    *p++ = 'x';
    for (int i = digits - 1; i >= 0; --i) *p++ = hex[(v >> (4 * i)) & 15];
    return p;
}

}  // namespace

QString XmlIntToString(int v)
{
    char buf[16];
    return latin(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

QString XmlUIntToString(unsigned v)
{
    char buf[16];
    return latin(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

QString XmlHexToString(DWORD v)
{
    char buf[16];
    return latin(buf, putHex(buf, v, 8));
}

QString XmlInt64ToString(int64_t v)
{
    char buf[24];
    return latin(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

QString XmlHex64ToString(int64_t v)
{
    char buf[24];
    return latin(buf, putHex(buf, uint64_t(v), 16));
}

QString XmlDoubleToString(double v)
{
    char buf[40];
    return latin(buf, putDouble(buf, buf + sizeof buf, v));
}

// def is returned when no number could be read; text after a number is ignored. Hex is read as
// unsigned and then cast, so that the sixteen digits written for a negative value have room.
int64_t XmlParseInt64(QStringView text, int64_t def)
{
    if (text.isEmpty()) return def;
    qsizetype end = 0;
    int64_t v;
    if (text.startsWith(u"0x")) {
        v = int64_t(plat::StrToUI64(text.mid(2), &end, 16));
    } else {
        v = plat::StrToI64(text, &end, 0);
    }
    return end == 0 ? def : v;
}

int XmlParseInt(QStringView text) { return plat::StrToL(text, nullptr, 0); }

unsigned XmlParseUInt(QStringView text) { return plat::StrToUL(text, nullptr, 0); }

double XmlParseDouble(QStringView text)
{
    double v = 0;
    if (!plat::ScanDouble(text, v)) return 0.0;
    return v;
}

// Any other text, "1" included, counts as false.
bool XmlParseBool(QStringView text) { return plat::EqualsNoCase(text, u"true"); }

GUID XmlParseGuid(QStringView text)
{
    GUID g;
    // Whatever a failed conversion left in g is replaced, so callers get a default GUID.
    if (!plat::GuidFromString(text, g)) g = GUID();
    return g;
}

namespace {

// scanf's " " directive: any amount of white space, none included.
qsizetype skipBlank(QStringView s, qsizetype i)
{
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
    return i;
}

// Reads "%i" at i; false when no number.
bool scanInt(QStringView s, qsizetype& i, int32_t& v)
{
    qsizetype end = 0;
    const int32_t r = plat::StrToL(s.mid(i), &end, 0);
    if (end == 0) return false;
    v = r;
    i += end;
    return true;
}

// "%i, %i, ..." with count numbers.
bool scanInts(QStringView s, int32_t* out, int count)
{
    qsizetype i = 0;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            // The comma must directly follow the number, while blanks may come after it: "1, 2" is
            // read, "1 ,2" is not. Text after the last number is ignored.
            if (i >= s.size() || s[i] != u',') return false;
            i = skipBlank(s, i + 1);
        }
        if (!scanInt(s, i, out[k])) return false;
    }
    return true;
}

}  // namespace

bool XmlScanPointI(QStringView text, POINT& p)
{
    // Numbers land here first, so a failure halfway leaves p as it was.
    int32_t v[2];
    if (!scanInts(text, v, 2)) return false;
    p.x = v[0];
    p.y = v[1];
    return true;
}

bool XmlScanRectI(QStringView text, RECT& r)
{
    int32_t v[4];
    if (!scanInts(text, v, 4)) return false;
    r.left = v[0];
    r.top = v[1];
    r.right = v[2];
    r.bottom = v[3];
    return true;
}

// Returns how many fields were read, stopping at the first bad one; those before it stay written
// and the rest keep their old values. "1.5,2,x" with count 3 gives 2. When last64 is given, it was
// set only if the result is count + 1.
int XmlScanDoubles(QStringView text, double* fields, int count, int64_t* last64)
{
    qsizetype i = 0;
    int done = 0;
    const int total = count + (last64 ? 1 : 0);
    for (int k = 0; k < total; ++k) {
        if (k > 0) {
            if (i >= text.size() || text[i] != u',') break;
            ++i;
        }
        qsizetype end = 0;
        if (k < count) {
            const double v = plat::StrToD(text.mid(i), &end);
            if (end == 0) break;
            fields[k] = v;
        } else {
            // Read as an integer because a double would round values beyond 2^53.
            const int64_t v = plat::StrToI64(text.mid(i), &end, 0);
            if (end == 0) break;
            *last64 = v;
        }
        i += end;
        ++done;
    }
    return done;
}

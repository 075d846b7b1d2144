// Parse options, output options, the entity table and the number texts shared by both XML trees.
#pragma once
#include "model/geometry/Point2D.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringView>
#include <atomic>
#include <string>
#include <utility>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <vector>

// Where the inclusion hook of XNodeEx is asked: one of the two is set, just after the ">".
struct XmlTextPos {
    const char16_t* utf16 = nullptr;
    const char* utf8 = nullptr;
};

// Node kinds.
enum : int { XNODE_ELEMENT = 0, XNODE_PI = 1, XNODE_COMMENT = 2, XNODE_CDATA = 3, XNODE_DOC = 4 };


struct _tagXmlEntity {
    char16_t entity = 0;   // the character
    char16_t ref[10] = {}; // the reference text, zero-terminated
    int ref_len = 0;
};

struct _tagXMLEntitys {
    std::vector<_tagXmlEntity> m_entities;

    _tagXMLEntitys() = default;
    _tagXMLEntitys(const _tagXmlEntity* entities, int count);

    const _tagXmlEntity* GetEntity(char16_t entity) const;
    // The first entity whose reference text the text begins with (compared exactly).
    const _tagXmlEntity* GetEntity(const char16_t* text) const;
    int GetEntityCount(const char16_t* text) const;
    int Ref2Entity(const char16_t* source, char16_t* target, int capacity) const;
    QString Ref2Entity(const char16_t* text) const;
    QString Ref2Entity(QStringView text) const;
    int Entity2Ref(const char16_t* source, char16_t* target, int capacity) const;
    QString Entity2Ref(const char16_t* text) const;
    QString Entity2Ref(QStringView text) const;

    // Decodes references in place; returns the new length.
    qsizetype DecodeInPlace(char16_t* text, qsizetype length) const;
    // Appends text with entity characters replaced by their references.
    void AppendEncoded(QString& out, QStringView text) const;

    static const _tagXMLEntitys& Standard();
};

struct _tagParseInfo {
    bool m_trimValue = false;                 // trim text and attribute values
    bool m_entityValue = true;                // decode entity references
    const _tagXMLEntitys* m_entitys = &_tagXMLEntitys::Standard();
    char16_t m_escapeValue = 0;               // escape character, 0 for none
    bool m_forceParse = false;                // accept a closing tag of another name

    bool m_errorOccur = false;                // set by the first error
    const char16_t* m_errorPointer = nullptr; // into the parsed UTF-16 text; null for 8-bit input
    int m_errorCode = 0;
    QString m_errorString;
    qsizetype m_errorOffset = -1;             // the same place as an index into the parsed units

    qsizetype GetMemorySize() const { return qsizetype(sizeof(*this)) + 2 * m_errorString.size(); }
};

struct _tagDispOption {
    bool m_newline = true;                    // each node on its own indented line
    bool m_referenceValue = true;             // encode entity characters
    char16_t m_valueQuotationMark = u'"';
    const _tagXMLEntitys* m_entitys = &_tagXMLEntitys::Standard();
    int m_tabBase = 0;                        // indentation depth
};

extern _tagParseInfo piDefault;
extern _tagDispOption optDefault;

// Parse error codes besides the four classic ones.
enum : int {
    XML_ERROR_NOT_CLOSED_TAG = 1,
    XML_ERROR_NOT_CLOSED = 2,
    XML_ERROR_NOT_WELL_FORMED = 3,
    XML_ERROR_ATTRIBUTE = 4,
    XML_ERROR_TOO_DEEP = 5,          // nesting deeper than XML_MAX_DEPTH
    XML_ERROR_TRUNCATED = 6,         // the text ends inside an open element
};
constexpr int XML_MAX_DEPTH = 10000;

// Number texts of both trees (locale-free).
QString XmlIntToString(int v);              // "%i"
QString XmlUIntToString(unsigned v);        // "%u"
QString XmlHexToString(DWORD v);            // "0x%08X"
QString XmlInt64ToString(int64_t v);        // "%I64i"
QString XmlHex64ToString(int64_t v);        // "0x%016I64X"
QString XmlDoubleToString(double v);        // "%.12lg"
// The point forms are C2DPoint::ToXmlString and CVectorPoint::ToXmlString.

int64_t XmlParseInt64(QStringView text, int64_t def);
int XmlParseInt(QStringView text);           // base 0, saturating
unsigned XmlParseUInt(QStringView text);     // base 0, saturating, "-" negates modulo 2^32
double XmlParseDouble(QStringView text);     // "%lf": 0 when no number
bool XmlParseBool(QStringView text);         // "true" in any case
GUID XmlParseGuid(QStringView text);         // all-zero when not a GUID
bool XmlScanPointI(QStringView text, POINT& p);
bool XmlScanRectI(QStringView text, RECT& r);
// "%lg,%lg[,%lg,%I64i]": fills fields in order until one does not match; returns how many.
int XmlScanDoubles(QStringView text, double* fields, int count, int64_t* last64 = nullptr);

// Unicode white space (trimming and the emptiness test of values).
bool XmlIsSpaceSlow(char16_t c);
inline bool XmlIsSpace(char16_t c)
{
    if (c == u' ' || (c >= u'\t' && c <= u'\r')) return true;
    return c >= 0x85 && XmlIsSpaceSlow(c);
}
inline bool XmlIsBlank(QStringView s)
{
    for (QChar c : s)
        if (!XmlIsSpace(c.unicode())) return false;
    return true;
}

// An element or attribute name in one word: a pointer to a shared text that never changes, so
// the nodes of a parsed document hold each distinct name once. It reads as a const QString&;
// assigning a text gives the name a text of its own (or one this thread made lately).
class XmlName {
public:
    XmlName() noexcept = default;
    XmlName(const QString& s) : m_p(make(s)) {}
    XmlName(QStringView s) : m_p(make(s.toString())) {}
    XmlName(QLatin1StringView s) : m_p(make(QString(s))) {}
    XmlName(const char16_t* s) : m_p(make(QString::fromUtf16(s))) {}
    XmlName(const XmlName& o) noexcept : m_p(o.m_p) { retain(m_p); }
    XmlName(XmlName&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~XmlName() { release(m_p); }

    XmlName& operator=(const XmlName& o) noexcept
    {
        retain(o.m_p);
        release(m_p);
        m_p = o.m_p;
        return *this;
    }
    XmlName& operator=(XmlName&& o) noexcept
    {
        if (this != &o) {
            release(m_p);
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    XmlName& operator=(const QString& s) { return *this = XmlName(s); }
    XmlName& operator=(QStringView s) { return *this = XmlName(s); }
    XmlName& operator=(QLatin1StringView s) { return *this = XmlName(s); }
    XmlName& operator=(const char16_t* s) { return *this = XmlName(s); }
    XmlName& operator+=(QStringView s) { return *this = QString(string()).append(s); }

    // A name over the text itself (shared as it is), for a parse's own table of names.
    static XmlName shared(const QString& s)
    {
        XmlName n;
        if (!s.isNull()) n.m_p = new Data{1, s};
        return n;
    }

    const QString& string() const noexcept { return m_p ? m_p->text : s_null; }
    operator const QString&() const noexcept { return string(); }
    explicit operator QStringView() const noexcept { return string(); }

    bool isEmpty() const noexcept { return !m_p || m_p->text.isEmpty(); }
    bool isNull() const noexcept { return !m_p; }
    qsizetype size() const noexcept { return m_p ? m_p->text.size() : 0; }
    qsizetype length() const noexcept { return size(); }
    const QChar* constData() const noexcept { return string().constData(); }
    const ushort* utf16() const { return string().utf16(); }
    QChar at(qsizetype i) const { return string().at(i); }
    QChar operator[](qsizetype i) const { return string()[i]; }
    QString::const_iterator begin() const noexcept { return string().begin(); }
    QString::const_iterator end() const noexcept { return string().end(); }
    void clear() noexcept
    {
        release(m_p);
        m_p = nullptr;
    }
    template <class... A>
    auto compare(A&&... a) const { return string().compare(std::forward<A>(a)...); }
    template <class... A>
    bool startsWith(A&&... a) const { return string().startsWith(std::forward<A>(a)...); }
    template <class... A>
    bool endsWith(A&&... a) const { return string().endsWith(std::forward<A>(a)...); }
    template <class... A>
    bool contains(A&&... a) const { return string().contains(std::forward<A>(a)...); }
    template <class... A>
    qsizetype indexOf(A&&... a) const { return string().indexOf(std::forward<A>(a)...); }
    template <class... A>
    qsizetype lastIndexOf(A&&... a) const { return string().lastIndexOf(std::forward<A>(a)...); }
    template <class... A>
    QString arg(A&&... a) const { return string().arg(std::forward<A>(a)...); }
    QString left(qsizetype n) const { return string().left(n); }
    QString right(qsizetype n) const { return string().right(n); }
    QString mid(qsizetype p, qsizetype n = -1) const { return string().mid(p, n); }
    QString toLower() const { return string().toLower(); }
    QString toUpper() const { return string().toUpper(); }
    QString trimmed() const { return string().trimmed(); }
    QByteArray toUtf8() const { return string().toUtf8(); }
    QByteArray toLatin1() const { return string().toLatin1(); }
    QByteArray toLocal8Bit() const { return string().toLocal8Bit(); }
    std::string toStdString() const { return string().toStdString(); }

    friend bool operator==(const XmlName& a, const XmlName& b) noexcept
    {
        return a.m_p == b.m_p || a.string() == b.string();
    }
    friend bool operator==(const XmlName& a, const QString& b) noexcept { return a.string() == b; }
    friend bool operator==(const XmlName& a, QStringView b) noexcept { return QStringView(a.string()) == b; }
    friend bool operator==(const XmlName& a, QLatin1StringView b) noexcept { return a.string() == b; }
    friend bool operator==(const XmlName& a, const char16_t* b) noexcept { return a.string() == b; }
    friend bool operator<(const XmlName& a, const XmlName& b) noexcept { return a.string() < b.string(); }
    friend bool operator<(const XmlName& a, const QString& b) noexcept { return a.string() < b; }
    friend bool operator<(const QString& a, const XmlName& b) noexcept { return a < b.string(); }
    friend QString operator+(const XmlName& a, const QString& b) { return a.string() + b; }
    friend QString operator+(const QString& a, const XmlName& b) { return a + b.string(); }
    friend QString operator+(const XmlName& a, const char16_t* b) { return a.string() + QString::fromUtf16(b); }
    friend QString operator+(const char16_t* a, const XmlName& b) { return QString::fromUtf16(a) + b.string(); }
    friend QString operator+(const XmlName& a, QChar b) { return a.string() + b; }
    friend QString operator+(QChar a, const XmlName& b) { return a + b.string(); }

private:
    struct Data {
        std::atomic<int> refs;
        QString text;
    };
    static void retain(Data* p) noexcept
    {
        if (p) p->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Data* p) noexcept
    {
        if (p && p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
    }
    static Data* make(const QString& s);
    static const QString s_null;

    Data* m_p = nullptr;
};
static_assert(sizeof(XmlName) == sizeof(void*));

namespace xmlp {
// Whether p lies in a record block of a parse (see XmlPool_p.h).
bool InRecordBlock(const void* p) noexcept;
// One record or list of size bytes in a block is gone; the block is freed with its last one.
void ReleaseRecord(const void* p, size_t size) noexcept;
// Bytes held in record blocks now (they are mapped outside the heap).
size_t RecordBlockBytes() noexcept;
// Frees the memory of a destroyed node or attribute record, wherever it came from.
inline void FreeRecord(void* p, size_t size) noexcept
{
    if (InRecordBlock(p)) ReleaseRecord(p, size);
    else ::operator delete(p);
}
}  // namespace xmlp

// A compact ordered list of owned pointers (the owner deletes the elements) in one word: null;
// a heap block holding the count, the capacity and the elements; or, for a list cut to size from
// a record block, the elements' address with the count in the top 16 bits.
template <class T>
class XmlPtrList {
public:
    using iterator = T**;
    using const_iterator = T* const*;

    XmlPtrList() = default;
    XmlPtrList(const XmlPtrList&) = delete;
    XmlPtrList& operator=(const XmlPtrList&) = delete;
    ~XmlPtrList() { drop(); }

    qsizetype size() const
    {
        if (m_v >> kCountShift) return qsizetype(m_v >> kCountShift);
        return m_v ? qsizetype(head()->n) : 0;
    }
    bool empty() const { return m_v == 0 || size() == 0; }
    T* operator[](qsizetype i) const { return data()[i]; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    T* back() const { return data()[size() - 1]; }

    void push_back(T* v)
    {
        if (size() == capacity()) grow(size() + 1);
        data()[head()->n++] = v;
    }
    void erase(iterator it)
    {
        std::memmove(it, it + 1, size_t(end() - it - 1) * sizeof(T*));
        if (!inBlock()) {
            --head()->n;
            return;
        }
        const uintptr_t n = m_v >> kCountShift;
        if (n == 1) drop();
        else m_v = (m_v & kAddressMask) | ((n - 1) << kCountShift);
    }
    void clear() { drop(); }
    // Releases the storage without touching the elements (the caller took them).
    void release() { drop(); }
    // Appends n pointers, growing to the exact size needed.
    void append(T* const* src, qsizetype n)
    {
        if (n <= 0) return;
        if (size() + n > capacity()) grow(size() + n, true);
        std::memcpy(data() + head()->n, src, size_t(n) * sizeof(T*));
        head()->n += uint32_t(n);
    }
    // The same into an empty list, cut from pool (pool.allocate(bytes) or null) when it can be.
    template <class Pool>
    void appendPooled(Pool& pool, T* const* src, qsizetype n)
    {
        if (n <= 0) return;
        void* p = m_v == 0 && n < kMaxInBlock ? pool.allocate(size_t(n) * sizeof(T*)) : nullptr;
        const auto a = reinterpret_cast<uintptr_t>(p);
        if (!p || (a & ~kAddressMask)) return append(src, n);
        std::memcpy(p, src, size_t(n) * sizeof(T*));
        m_v = a | (uintptr_t(n) << kCountShift);
    }
    std::vector<T*> toVector() const { return std::vector<T*>(begin(), end()); }

private:
    template <class U>
    friend class XmlRecordList;
    struct Head {
        uint32_t n;
        uint32_t cap;
    };
    static constexpr unsigned kCountShift = 48;
    static constexpr uintptr_t kAddressMask = (uintptr_t(1) << kCountShift) - 1;
    static constexpr qsizetype kMaxInBlock = qsizetype(1) << (64 - kCountShift);

    bool inBlock() const { return (m_v >> kCountShift) != 0; }
    Head* head() const { return reinterpret_cast<Head*>(m_v); }
    T** data() const
    {
        if (inBlock()) return reinterpret_cast<T**>(m_v & kAddressMask);
        return m_v ? reinterpret_cast<T**>(head() + 1) : nullptr;
    }
    qsizetype capacity() const
    {
        if (inBlock()) return size();
        return m_v ? qsizetype(head()->cap) : 0;
    }

    // Afterwards the list is a heap block with room for need elements.
    void grow(qsizetype need, bool exact = false)
    {
        const qsizetype cap0 = capacity();
        qsizetype cap = exact ? need : (cap0 < 4 ? 4 : cap0 * 2);
        if (cap < need) cap = need;
        if (cap > qsizetype(UINT32_MAX)) throw std::bad_alloc();
        const size_t bytes = sizeof(Head) + size_t(cap) * sizeof(T*);
        Head* h;
        if (m_v && !inBlock()) {
            h = static_cast<Head*>(std::realloc(head(), bytes));
            if (!h) throw std::bad_alloc();
        } else {
            h = static_cast<Head*>(std::malloc(bytes));
            if (!h) throw std::bad_alloc();
            h->n = uint32_t(size());
            if (m_v) {
                std::memcpy(reinterpret_cast<T**>(h + 1), data(), size_t(h->n) * sizeof(T*));
                xmlp::ReleaseRecord(data(), size_t(h->n) * sizeof(T*));
            }
        }
        h->cap = uint32_t(cap);
        m_v = reinterpret_cast<uintptr_t>(h);
    }
    void drop()
    {
        if (!m_v) return;
        if (inBlock()) xmlp::ReleaseRecord(data(), size_t(size()) * sizeof(T*));
        else std::free(head());
        m_v = 0;
    }
    uintptr_t m_v = 0;
};

// An ordered list of owned records. Records a parse laid side by side in a record block are held
// as their address (bit 0 set) with the count in the top 16 bits, with no pointer list; any edit
// or position request turns it into an XmlPtrList first (the records stay where they are).
template <class T>
class XmlRecordList {
public:
    // Yields the records' addresses, from either form.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T*;
        using difference_type = std::ptrdiff_t;
        using pointer = T* const*;
        using reference = T*;

        const_iterator() = default;
        T* operator*() const { return m_inline ? reinterpret_cast<T*>(m_p) : *reinterpret_cast<T* const*>(m_p); }
        const_iterator& operator++() { return m_p += step(), *this; }
        const_iterator operator++(int)
        {
            const_iterator r = *this;
            ++*this;
            return r;
        }
        const_iterator& operator--() { return m_p -= step(), *this; }
        const_iterator operator+(difference_type k) const { return {m_p + k * std::ptrdiff_t(step()), m_inline}; }
        const_iterator operator-(difference_type k) const { return {m_p - k * std::ptrdiff_t(step()), m_inline}; }
        difference_type operator-(const const_iterator& o) const { return (m_p - o.m_p) / std::ptrdiff_t(step()); }
        T* operator[](difference_type k) const { return *(*this + k); }
        bool operator==(const const_iterator& o) const { return m_p == o.m_p; }
        bool operator!=(const const_iterator& o) const { return m_p != o.m_p; }
        // Positions of the pointer form (positions()) against an iterator of that form.
        friend bool operator==(T* const* a, const const_iterator& b) { return !b.m_inline && a == b.pointers(); }
        friend difference_type operator-(T* const* a, const const_iterator& b) { return a - b.pointers(); }

    private:
        friend class XmlRecordList;
        const_iterator(char* p, bool inl) : m_p(p), m_inline(inl) {}
        size_t step() const { return m_inline ? sizeof(T) : sizeof(T*); }
        T* const* pointers() const { return reinterpret_cast<T* const*>(m_p); }
        char* m_p = nullptr;
        bool m_inline = false;
    };
    using iterator = const_iterator;

    XmlRecordList() = default;
    XmlRecordList(const XmlRecordList&) = delete;
    XmlRecordList& operator=(const XmlRecordList&) = delete;
    ~XmlRecordList() { clear(); }

    qsizetype size() const { return isInline() ? count() : m_list.size(); }
    bool empty() const { return m_list.m_v == 0 || size() == 0; }
    T* operator[](qsizetype i) const { return isInline() ? first() + i : m_list[i]; }
    const_iterator begin() const
    {
        if (isInline()) return {reinterpret_cast<char*>(first()), true};
        return {reinterpret_cast<char*>(m_list.data()), false};
    }
    const_iterator end() const { return begin() + size(); }
    T* back() const { return (*this)[size() - 1]; }

    void push_back(T* v)
    {
        spill();
        m_list.push_back(v);
    }
    void erase(const_iterator it)
    {
        const qsizetype i = it - begin();
        spill();
        m_list.erase(m_list.begin() + i);
    }
    // it: from positions() since the last change.
    void erase(T** it) { m_list.erase(it); }
    void clear()
    {
        if (isInline()) m_list.m_v = 0;
        else m_list.clear();
    }
    // Releases the storage without touching the elements (the caller took them).
    void release() { clear(); }
    void append(T* const* src, qsizetype n)
    {
        if (n <= 0) return;
        spill();
        m_list.append(src, n);
    }
    template <class Pool>
    void appendPooled(Pool& pool, T* const* src, qsizetype n)
    {
        if (n <= 0) return;
        spill();
        m_list.appendPooled(pool, src, n);
    }
    // Takes n records lying side by side at recs into an empty list; false when they cannot be
    // held that way.
    bool adopt(T* recs, qsizetype n)
    {
        const auto a = reinterpret_cast<uintptr_t>(recs);
        if (m_list.m_v != 0 || n <= 0 || n >= kMaxInline || (a & ~kAddressMask) || (a & 1)) return false;
        m_list.m_v = a | 1 | (uintptr_t(n) << kCountShift);
        return true;
    }
    // The pointer form's positions (the list turns into it first).
    T** positions()
    {
        spill();
        return m_list.begin();
    }
    T** positionsEnd()
    {
        spill();
        return m_list.end();
    }
    std::vector<T*> toVector() const { return std::vector<T*>(begin(), end()); }

private:
    static constexpr unsigned kCountShift = XmlPtrList<T>::kCountShift;
    static constexpr uintptr_t kAddressMask = XmlPtrList<T>::kAddressMask;
    static constexpr qsizetype kMaxInline = XmlPtrList<T>::kMaxInBlock;

    bool isInline() const { return m_list.m_v & 1; }
    qsizetype count() const { return qsizetype(m_list.m_v >> kCountShift); }
    T* first() const { return reinterpret_cast<T*>(m_list.m_v & kAddressMask & ~uintptr_t(1)); }
    void spill()
    {
        if (!isInline()) return;
        const qsizetype n = count();
        T* r = first();
        m_list.m_v = 0;
        m_list.grow(n, true);
        for (qsizetype i = 0; i < n; ++i) m_list.data()[i] = r + i;
        m_list.head()->n = uint32_t(n);
    }

    XmlPtrList<T> m_list;
};

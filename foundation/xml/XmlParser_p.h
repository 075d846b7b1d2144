// The parser, writer and text walk shared by both trees (internal header).
// One pass over a UTF-16 or UTF-8 buffer with pointer scans and an explicit element stack.
// Values and names are written into one shared character block per parse and handed out as
// QStrings that share it, so a parse does not allocate per value.
#pragma once
#include "foundation/xml/XmlPool_p.h"
#include "foundation/xml/XmlText.h"
#include "platform/text/Format.h"

#include <QString>
#include <QtCore/qarraydata.h>
#include <cstring>
#include <emmintrin.h>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace xmlp {

// ---- scanning ----

inline const char16_t* Find(const char16_t* p, const char16_t* e, char16_t c)
{
    // Compares eight units at once. The byte mask holds two bits per unit, so a match in unit 3
    // sets bits 6 and 7, the count of trailing zeros is 6, and halving it gives 3. The block loop
    // needs eight units left and so never reads past e; a miss returns e, which callers test for.
    const __m128i v = _mm_set1_epi16(short(c));
    while (e - p >= 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m = _mm_movemask_epi8(_mm_cmpeq_epi16(x, v));
        if (m) return p + (__builtin_ctz(unsigned(m)) >> 1);
        p += 8;
    }
    while (p < e && *p != c) ++p;
    return p;
}

inline const char* Find(const char* p, const char* e, char c)
{
    // An empty range returns e, so a miss looks the same as in the UTF-16 form.
    if (p >= e) return e;
    const void* r = std::memchr(p, c, size_t(e - p));
    return r ? static_cast<const char*>(r) : e;
}

inline qsizetype Length16(const char16_t* s)
{
    return s ? qsizetype(std::char_traits<char16_t>::length(s)) : 0;
}

// UTF-8 to UTF-16; each byte of a malformed sequence gives U+FFFD. Writes at most e-p units.
inline qsizetype Utf8Decode(const char* p8, const char* e8, char16_t* out)
{
    // Works on unsigned bytes, because the range tests below would fail on negative char values.
    const auto* p = reinterpret_cast<const unsigned char*>(p8);
    const auto* e = reinterpret_cast<const unsigned char*>(e8);
    char16_t* o = out;
    while (p < e) {
        // Sixteen ASCII bytes are widened in one step by interleaving them with zeros. They give
        // sixteen units, so the bound of one unit per input byte holds here too.
        if (e - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(x) == 0) {
                const __m128i z = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(x, z));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(x, z));
                p += 16;
                o += 16;
                continue;
            }
        }
        const unsigned c = *p;
        if (c < 0x80) {
            *o++ = char16_t(c);
            ++p;
            continue;
        }
        // True when byte k lies inside the input and is a continuation byte. The range tests
        // beside it refuse overlong forms (lead bytes C0 and C1, E0 before A0, F0 before 90),
        // encoded surrogates (ED after 9F) and values above U+10FFFF (F4 after 8F).
        auto cont = [&](qsizetype k) { return p + k < e && (p[k] & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            *o++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2) && !(c == 0xE0 && p[1] < 0xA0) &&
                   !(c == 0xED && p[1] > 0x9F)) {
            *o++ = char16_t(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3) && !(c == 0xF0 && p[1] < 0x90) &&
                   !(c == 0xF4 && p[1] > 0x8F)) {
            // Four bytes become a surrogate pair. F0 9F 98 80 gives u = 0x1F600; less 0x10000 that
            // is 0xF600, whose upper bits 0x3D make D83D and whose lower ten bits 0x200 make DE00.
            const unsigned u = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *o++ = char16_t(0xD800 + ((u - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((u - 0x10000) & 0x3FF));
            p += 4;
        } else {
            *o++ = 0xFFFD;
            // Steps one byte only, so a valid character after a broken sequence survives: E2 82 61
            // gives two U+FFFD and then "a".
            ++p;
        }
    }
    return o - out;
}

// Brings source units into UTF-16 whatever the buffer type. Room for b - a units is enough in both
// cases, which is why callers reserve exactly the source length.
template <class CharT>
inline qsizetype DecodeUnits(const CharT* a, const CharT* b, char16_t* out)
{
    if constexpr (std::is_same_v<CharT, char16_t>) {
        std::memcpy(out, a, size_t(b - a) * sizeof(char16_t));
        return b - a;
    } else {
        return Utf8Decode(a, b, out);
    }
}

// ---- shared character blocks ----

class StringArena {
public:
    // Blocks after the first (which fits small texts whole) hold 1 Mi units.
    static constexpr qsizetype kBlock = qsizetype(1) << 20;
    // The first block is sized after the text, between 256 units and one full block, so a small
    // document does not pin a large allocation.
    explicit StringArena(qsizetype hint) : m_hint(hint < 256 ? 256 : (hint > kBlock ? kBlock : hint)) {}
    StringArena(const StringArena&) = delete;
    StringArena& operator=(const StringArena&) = delete;
    ~StringArena() { drop(); }

    // Room for n units and a terminator.
    char16_t* reserve(qsizetype n)
    {
        // A reservation does not advance m_used. Until commit() the next reserve() hands out the
        // same room again, so a caller that finds its text already interned simply drops the
        // reservation. For the same reason two reservations cannot be held at once.
        if (!m_hdr || m_cap - m_used < n + 1) block(n + 1);
        return m_base + m_used;
    }
    // A string over [start, start + len) of the last reservation.
    QString commit(char16_t* start, qsizetype len)
    {
        // Empty text becomes a null string and takes nothing from the block.
        if (len <= 0) return QString();
        start[len] = 0;
        // start may lie past the beginning of the reservation when leading space was trimmed. With
        // a reservation at 100, start at 103 and five units, the terminator sits at 108 and the
        // next text begins at 109.
        m_used = (start - m_base) + len + 1;
        // QStringPrivate takes over a reference without adding one, so it is counted here. The
        // block then lives until the arena and its last string have let go.
        m_hdr->ref();
        return QString(QStringPrivate(m_hdr, start, len));
    }

private:
    void block(qsizetype need)
    {
        // Gives up the arena's own reference only; strings already handed out keep the old block
        // alive. Its unused tail is not used again.
        drop();
        qsizetype cap = m_first ? m_hint : kBlock;
        m_first = false;
        // A text longer than a normal block gets a block of its own size.
        if (cap < need) cap = need;
        auto [hdr, base] = QTypedArrayData<char16_t>::allocate(cap);
        if (!hdr) throw std::bad_alloc();
        m_hdr = hdr;
        m_base = base;
        m_cap = cap;
        m_used = 0;
    }
    void drop()
    {
        if (m_hdr && !m_hdr->deref()) QTypedArrayData<char16_t>::deallocate(m_hdr);
        m_hdr = nullptr;
    }
    QTypedArrayData<char16_t>* m_hdr = nullptr;
    char16_t* m_base = nullptr;
    qsizetype m_used = 0;
    qsizetype m_cap = 0;
    qsizetype m_hint;
    bool m_first = true;
};

// Repeated short texts (names, white-space runs) share one string.
template <class CharT, class V = QString>
class Interner {
public:
    // Longer texts bypass the table, and once kMaxEntries are stored new ones are made without
    // being remembered, which bounds the memory a text with many distinct names can take.
    static constexpr qsizetype kMaxLen = 64;
    static constexpr size_t kMaxEntries = 1 << 16;

    // Returns the value stored for these n units, or calls make() and stores its result. Lookup is
    // by hash with linear probing, and the hash is confirmed by length and content. make() runs
    // only on a miss, so a repeated name is neither decoded nor copied again.
    template <class Make>
    V get(const CharT* a, qsizetype n, Make make)
    {
        if (n > kMaxLen) return make();
        uint32_t h = 2166136261u;
        for (qsizetype i = 0; i < n; ++i) h = (h ^ uint32_t(std::make_unsigned_t<CharT>(a[i]))) * 16777619u;
        if (m_tab.empty()) m_tab.resize(256);
        size_t mask = m_tab.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Entry& en = m_tab[i];
            if (!en.used) break;
            if (en.h == h && en.len == n && std::memcmp(m_keys.data() + en.off, a, size_t(n) * sizeof(CharT)) == 0)
                return en.s;
        }
        V s = make();
        if (m_count >= kMaxEntries) return s;
        // Keeps at least half the slots free, so the probing loops always meet an unused one. With
        // 256 slots the table doubles when the 129th entry arrives. The slot is searched again
        // afterwards because the mask may have changed.
        if ((m_count + 1) * 2 > m_tab.size()) rehash();
        mask = m_tab.size() - 1;
        size_t i = h & mask;
        while (m_tab[i].used) i = (i + 1) & mask;
        Entry& en = m_tab[i];
        en.used = true;
        en.h = h;
        en.len = uint32_t(n);
        // Keys are kept by offset, not by pointer, since m_keys may move as it grows.
        en.off = m_keys.size();
        m_keys.append(a, size_t(n));
        en.s = s;
        ++m_count;
        return s;
    }

private:
    struct Entry {
        bool used = false;
        uint32_t h = 0;
        uint32_t len = 0;
        size_t off = 0;
        V s;
    };
    // Doubles the table, which keeps its size a power of two as the masks require. Entries are
    // distinct already, so they are placed by their stored hash without comparing keys.
    void rehash()
    {
        std::vector<Entry> old(m_tab.size() * 2);
        old.swap(m_tab);
        const size_t mask = m_tab.size() - 1;
        for (Entry& en : old) {
            if (!en.used) continue;
            size_t i = en.h & mask;
            while (m_tab[i].used) i = (i + 1) & mask;
            m_tab[i] = std::move(en);
        }
    }
    std::vector<Entry> m_tab;
    std::basic_string<CharT> m_keys;
    size_t m_count = 0;
};

// Short values seen lately (codes, dates, flags, the points two neighbours share): a
// direct-mapped table, so a repeat shares the string of its first occurrence.
class RecentTexts {
public:
    // Also the size of the key array in a slot.
    static constexpr qsizetype kMaxLen = 16;

    // n must not exceed kMaxLen, since the key is copied into a fixed array; capture() checks this
    // before calling. A different text that falls on an occupied slot replaces it, and values
    // already given the old string keep it.
    template <class Make>
    QString get(const char16_t* a, qsizetype n, Make make)
    {
        // The hash mixes the first and the last four units and the length.
        uint64_t x = 0, y = 0;
        // Four units are eight bytes. For lengths 4 to 7 the two windows overlap; at 5 they cover
        // units 0 to 3 and 1 to 4. Above 8 the middle units do not enter the hash, so equality is
        // settled by the comparison below.
        if (n >= 4) {
            std::memcpy(&x, a, 8);
            std::memcpy(&y, a + n - 4, 8);
        } else {
            std::memcpy(&x, a, size_t(n) * sizeof(char16_t));
        }
        const uint64_t h = (x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full) ^ uint64_t(n);
        if (m_slots.empty()) m_slots.resize(kSlots);
        // Takes twelve bits of the hash, which index the 4096 slots.
        Slot& sl = m_slots[(h >> 40) & (kSlots - 1)];
        if (sl.len == n && std::memcmp(sl.key, a, size_t(n) * sizeof(char16_t)) == 0) return sl.s;
        // The result of make() is complete before the slot changes, so an exception leaves the old
        // entry consistent.
        sl.s = make();
        sl.len = uint32_t(n);
        std::memcpy(sl.key, a, size_t(n) * sizeof(char16_t));
        return sl.s;
    }

private:
    // Must stay a power of two, because the index is masked.
    static constexpr size_t kSlots = 4096;
    struct Slot {
        // Marks a slot never filled: no length up to kMaxLen equals it, so the uninitialized key
        // is not compared.
        uint32_t len = ~0u;
        char16_t key[kMaxLen];
        QString s;
    };
    std::vector<Slot> m_slots;
};

// ---- the parser ----

template <class C>
inline bool IsWs(C c)
{
    // The unsigned type keeps UTF-8 bytes from 0x80 up from turning negative. Codes 9 to 13
    // include tab, line feed and carriage return.
    const auto u = std::make_unsigned_t<C>(c);
    return u == ' ' || (u >= 9 && u <= 13);
}

// NodeT: a tree class with m_name, m_value, m_parent, m_children, m_attrs, m_type.
// HookT: XNodeEx::SCallBackSet, or void.
template <class CharT, class NodeT, class HookT>
class Parser {
    using AttrT = typename NodeT::AttrType;

public:
    // The buffer must stay alive and unchanged while the parser works on it. Whether records come
    // from pools is decided once, from the text length, and holds for the whole parse.
    Parser(const CharT* begin, const CharT* end, _tagParseInfo* pi, HookT* hook)
        : m_begin(begin), m_end(end), m_pi(pi ? pi : &piDefault), m_hook(hook), m_arena(end - begin + 64),
          m_pooled(end - begin >= RecordPool::kMinText)
    {
        // When every reference begins with one character (as "&"), text without it needs no decoding.
        if (m_pi->m_entitys) {
            // With references such as "&lt;" and "&amp;" m_refFirst becomes "&" and values without
            // it skip decoding. A table that also holds a reference beginning with "%" sets
            // m_refMixed, and then the shortcut in capture() is off.
            for (const auto& e : m_pi->m_entitys->m_entities) {
                if (e.ref_len <= 0) continue;
                if (!m_refFirst) m_refFirst = e.ref[0];
                else if (m_refFirst != e.ref[0]) m_refMixed = true;
            }
        }
    }

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    // The spare node was never handed to a tree, so the parser has to free it.
    ~Parser() { delete m_spare; }

    // Reads one element into root; the position after it, or null.
    const CharT* Load(NodeT* root, const CharT* p)
    {
        Start r = start(root, p, true);
        if (r.kind == kNull) return nullptr;
        // A self-closed root is complete here, with the position after it. A text whose first "<"
        // opens a closing tag also returns, at that tag.
        if (r.kind != kOpen) return r.p;
        // The root opens the stack. Frames stand for elements whose closing tag has not been read,
        // and their finished children wait in m_scratch from the recorded base on.
        m_stack.push_back({root, m_scratch.size(), XmlIsBlank(root->m_value)});
        p = r.p;
        for (;;) {
            // The content of the innermost open element: one child.
            if (p >= m_end) return truncated();
            // Valid only until the next push_back, which may move the frames; it is not used after
            // that.
            Frame& f = m_stack.back();
            // Trying to read a child is also how a closing tag is met, so an element without
            // children costs one node. Reusing it avoids an allocation per element and leaves no
            // gap between pooled siblings.
            NodeT* c = m_spare ? std::exchange(m_spare, nullptr) : record<NodeT>();
            c->m_parent = f.node;
            c->m_type = f.node->m_type;
            Start cr = start(c, p, false);
            if (cr.kind == kNull) {
                // The half-read child stays in the tree, and fail() then attaches what is pending
                // to its parents.
                keep(c);
                return fail();
            }
            if (cr.kind == kOpen) {
                // m_stack.size() counts the elements already open. At the limit a further open
                // element is refused, while a self-closed one is still accepted, since it never
                // gets a frame.
                if (m_stack.size() >= size_t(XML_MAX_DEPTH)) {
                    error(XML_ERROR_TOO_DEEP,
                          plat::Format(u"<%s> is nested deeper than %d levels.", c->m_name, XML_MAX_DEPTH), p);
                    keep(c);
                    return fail();
                }
                m_stack.push_back({c, m_scratch.size(), XmlIsBlank(c->m_value)});
                p = cr.p;
                continue;
            }
            // The node made for what turned out to be a closing tag serves the next child.
            if (cr.kind == kNameless && c->m_name.isEmpty() && c->m_attrs.empty() && c->m_children.empty() &&
                c->m_value.isEmpty())
                m_spare = c;
            else keep(c);
            p = cr.p;
            // What follows a child: the closing tag, text, or the next child.
            for (;;) {
                if (p >= m_end) return truncated();
                // Fetched anew in each round, because pop() has changed which element is
                // innermost.
                Frame& t = m_stack.back();
                if (*p == '<' && at(p, 1) == '/') {
                    // White space between "</" and the name is accepted.
                    const CharT* n0 = skipWs(p + 2);
                    const CharT* q = n0;
                    while (q < m_end && *q != ' ' && *q != '>') ++q;
                    if (q >= m_end) {
                        error(XML_ERROR_NOT_CLOSED, plat::Format(u"it must be closed with </%s>", t.node->m_name), n0);
                        return fail();
                    }
                    if (sameName(n0, q, t.node->m_name)) {
                        p = q + 1;
                        // The loop goes on with the parent, so a run such as "</c></b></a>" is
                        // closed here without trying for a child in between. An empty stack means
                        // the root was closed.
                        pop();
                        if (m_stack.empty()) return p;
                        continue;
                    }
                    if (!m_pi->m_forceParse) {
                        error(XML_ERROR_NOT_WELL_FORMED,
                              plat::Format(u"'<%s> ... </%s>' is not wel-formed.", t.node->m_name, text(n0, q)), q);
                        return fail();
                    }
                    // With m_forceParse a closing tag of another name is stepped over and the
                    // element stays open. In "<a><b/></c></a>" the "</c>" is ignored and "</a>"
                    // still closes a.
                    p = q + 1;
                    break;
                }
                // Text after a child counts only while the element has no value but blanks.
                // "<a><b/>y</a>" gives a the value "y"; "<a>x<b/>y</a>" keeps "x", and start()
                // passes over "y" while looking for the next "<".
                if (t.valueEmpty && *p != '<') {
                    const CharT* q = Find(p, m_end, CharT('<'));
                    if (q >= m_end) {
                        error(XML_ERROR_NOT_CLOSED, plat::Format(u"it must be closed with </%s>", t.node->m_name), p);
                        return fail();
                    }
                    if (capture(p, q, t.node->m_value, true)) t.valueEmpty = XmlIsBlank(t.node->m_value);
                    p = q;
                }
                break;
            }
        }
    }

    // The attributes of a start tag; the position of "/" or ">" (or lim when bounded), or null.
    const CharT* Attributes(NodeT* node, const CharT* p, const CharT* lim, bool bounded)
    {
        // Earlier entries of the scratch list are left alone; this call appends above base and
        // cuts back to it.
        const size_t base = m_attrScratch.size();
        const CharT* r = nullptr;
        for (;;) {
            if (p >= lim) {
                r = bounded ? lim : nullptr;
                break;
            }
            p = skipWs(p, lim);
            if (p < lim && (*p == '/' || *p == '>')) {
                r = p;
                break;
            }
            // A name runs to a space or "=". Reaching the limit first is an error in the bounded
            // form as well.
            const CharT* q = p;
            while (q < lim && *q != ' ' && *q != '=') ++q;
            if (q >= lim) {
                error(XML_ERROR_ATTRIBUTE, plat::Format(u"<%s> attribute has error ", node->m_name), p);
                break;
            }
            AttrT* a;
            if (m_pooled) {
                // In pooled mode attributes are collected by value and moved later, since the
                // vector may relocate them while it grows. No pointer to one is kept beyond this
                // round.
                a = &m_attrRecords.emplace_back();
            } else {
                a = new AttrT;
                m_attrScratch.push_back(a);
            }
            a->m_name = name(p, q);
            a->m_parent = node;
            p = skipWs(q, lim);
            // An attribute without "=" stays with an empty value, and the next round reads on from
            // here: in "b c='1'" b is empty and c is "1".
            if (p >= lim || *p != '=') continue;
            p = skipWs(p + 1, lim);
            if (p < lim && (*p == '"' || *p == '\'')) {
                // The value ends at the same kind of quote, so the other kind may occur inside it.
                // Without an end quote it runs to the limit.
                const CharT quote = *p++;
                q = Find(p, lim, quote);
                capture(p, q, a->m_value, true);
                p = q < lim ? q + 1 : lim;
            } else {
                q = p;
                while (q < lim && *q != ' ' && *q != '>') ++q;
                capture(p, q, a->m_value, true);
                p = q;
            }
        }
        // Reached on failure too, so the attributes read before an error stay on the node. In
        // pooled mode the scratch list gained nothing, and the append below adds no entries.
        if (m_pooled) adoptAttrs(node);
        appendList(node->m_attrs, m_attrScratch.data() + base, qsizetype(m_attrScratch.size() - base));
        m_attrScratch.resize(base);
        return r;
    }

    // "<?...?>", "<!--...-->" or "<![CDATA[...]]>" at p; comments and CDATA sections become
    // children of node's parent. The position after the construct, or null.
    const CharT* Construct(NodeT* node, const CharT* p, int kind)
    {
        static const char* const open[] = {"<?", "<!--", "<![CDATA["};
        static const char* const close[] = {"?>", "-->", "]]>"};
        // One index picks the opening and closing marks. Only the CDATA opening is compared
        // without regard to case.
        const int k = kind == XNODE_PI ? 0 : (kind == XNODE_COMMENT ? 1 : 2);
        if (!(k == 2 ? startsNoCase(p, open[k]) : starts(p, open[k]))) return nullptr;
        const CharT* q = marker(p, close[k]);
        if (!q) return nullptr;
        // A processing instruction is stepped over and leaves no node; so is a comment or CDATA
        // section when node has no parent. The node passed in supplies the parent and is not
        // changed itself.
        if (k > 0 && node->m_parent) attach(node->m_parent, kind, p + std::strlen(open[k]), q);
        return q + std::strlen(close[k]);
    }

private:
    // What start() found: kNull is a failure, kNameless a closing tag or an attached comment or
    // CDATA section, kDone a self-closed element, kOpen an element whose content begins at the
    // returned position.
    enum Kind { kNull, kNameless, kDone, kOpen };
    struct Start {
        Kind kind;
        const CharT* p;
    };
    struct Frame {
        NodeT* node;
        size_t base;      // its children so far: m_scratch[base..]
        // True while the value is empty or blank, so that later text may still replace it.
        bool valueEmpty;
    };

    // Records of a large text come from the parse's blocks.
    template <class T>
    T* record()
    {
        return m_pooled ? m_pool.template make<T>() : new T;
    }
    template <class List, class T>
    void appendList(List& list, T* const* src, qsizetype n)
    {
        if (m_pooled) list.appendPooled(m_listPool, src, n);
        else list.append(src, n);
    }

    // Whether the n records lie side by side in their order.
    static bool adjacent(NodeT* const* r, qsizetype n)
    {
        // Returns false for no records, so pop() does not read kids[0] of an empty range.
        for (qsizetype i = 1; i < n; ++i)
            if (r[i] != r[0] + i) return false;
        return n > 0;
    }

    // The attributes of one start tag, moved from m_attrRecords into records lying side by side
    // in a block; one record each when they cannot be.
    void adoptAttrs(NodeT* node)
    {
        // Records are laid back to back, so their size has to keep the following one aligned.
        static_assert(sizeof(AttrT) % 8 == 0);
        const qsizetype n = qsizetype(m_attrRecords.size());
        if (n == 0) return;
        // A block can be adopted whole only by a list that is still empty; otherwise, or when no
        // room is given, the attributes become single heap records.
        void* p = node->m_attrs.empty() ? m_listPool.allocate(size_t(n) * sizeof(AttrT), n) : nullptr;
        if (p) {
            auto* recs = static_cast<AttrT*>(p);
            for (qsizetype i = 0; i < n; ++i) new (recs + i) AttrT(std::move(m_attrRecords[size_t(i)]));
            // If the list declines the block, the records stay where they are and are listed one
            // by one.
            if (!node->m_attrs.adopt(recs, n))
                for (qsizetype i = 0; i < n; ++i) node->m_attrs.push_back(recs + i);
        } else {
            for (AttrT& a : m_attrRecords) node->m_attrs.push_back(new AttrT(std::move(a)));
        }
        m_attrRecords.clear();
    }

    // Reads zero beyond the end, so looking one character ahead needs no separate bounds test.
    CharT at(const CharT* p, qsizetype k) const { return p + k < m_end ? p[k] : CharT(0); }

    const CharT* skipWs(const CharT* p, const CharT* lim = nullptr) const
    {
        if (!lim) lim = m_end;
        while (p < lim && IsWs(*p)) ++p;
        return p;
    }

    bool starts(const CharT* p, const char* lit) const
    {
        for (; *lit; ++lit, ++p)
            if (p >= m_end || *p != CharT(*lit)) return false;
        return true;
    }

    bool startsNoCase(const CharT* p, const char* lit) const
    {
        // The text is raised to upper case, the literal is not, so literals passed here must be
        // upper case: "<![cdata[" matches "<![CDATA[". Only a to z are changed.
        for (; *lit; ++lit, ++p) {
            if (p >= m_end) return false;
            auto c = std::make_unsigned_t<CharT>(*p);
            if (c >= 'a' && c <= 'z') c = decltype(c)(c - 32);
            if (c != std::make_unsigned_t<CharT>(*lit)) return false;
        }
        return true;
    }

    // First end marker at or after p; an escape character never starts one and is stepped
    // over inside one.
    const CharT* marker(const CharT* p, const char* m) const
    {
        const size_t len = std::strlen(m);
        const CharT esc = CharT(m_pi->m_escapeValue);
        // Without an escape character Find can jump to each candidate for the first mark
        // character. With one, escapes may sit between the mark's characters, so positions are
        // tried in turn.
        if (!esc) {
            for (;;) {
                p = Find(p, m_end, CharT(m[0]));
                if (p >= m_end) return nullptr;
                if (size_t(m_end - p) >= len) {
                    size_t k = 1;
                    while (k < len && p[k] == CharT(m[k])) ++k;
                    if (k == len) return p;
                }
                ++p;
            }
        }
        for (; p < m_end; ++p) {
            if (*p == esc) continue;
            const CharT* q = p;
            size_t k = 0;
            while (k < len && q < m_end) {
                if (*q == esc) {
                    ++q;
                    continue;
                }
                if (*q != CharT(m[k])) break;
                ++q;
                ++k;
            }
            if (k == len) return p;
        }
        return nullptr;
    }

    void error(int code, const QString& msg, const CharT* pos)
    {
        // Only the first error is recorded; later ones, met while the parse unwinds, would hide
        // the cause.
        if (m_pi->m_errorOccur) return;
        m_pi->m_errorOccur = true;
        m_pi->m_errorCode = code;
        m_pi->m_errorString = msg;
        // Counted in units of the parsed buffer: bytes for UTF-8, 16-bit units for UTF-16. A
        // pointer is given only for the latter.
        m_pi->m_errorOffset = pos - m_begin;
        if constexpr (std::is_same_v<CharT, char16_t>) m_pi->m_errorPointer = pos;
        else m_pi->m_errorPointer = nullptr;
    }

    QString text(const CharT* a, const CharT* b)
    {
        QString s(b - a, Qt::Uninitialized);
        // The string starts at the largest possible length and is cut to what decoding produced.
        s.truncate(DecodeUnits(a, b, reinterpret_cast<char16_t*>(s.data())));
        return s;
    }

    bool sameName(const CharT* a, const CharT* b, const QString& name)
    {
        if constexpr (std::is_same_v<CharT, char16_t>) {
            return QStringView(a, b - a) == name;
        } else {
            // One buffer serves the UTF-8 closing tags, so comparing a name allocates only when a
            // longer one appears.
            m_tmp.resize(size_t(b - a));
            const qsizetype n = Utf8Decode(a, b, m_tmp.data());
            return QStringView(m_tmp.data(), n) == name;
        }
    }

    XmlName name(const CharT* a, const CharT* b)
    {
        // The key is the undecoded name, so a tag seen before needs no decoding and no arena room.
        return m_names.get(a, b - a, [&] {
            char16_t* d = m_arena.reserve(b - a);
            return XmlName::shared(m_arena.commit(d, DecodeUnits(a, b, d)));
        });
    }

    // Text capture: trim, keep the target when nothing is left, drop escapes, decode entities.
    bool capture(const CharT* a, const CharT* b, QString& target, bool decode)
    {
        // False means the target was left as it was; callers rely on this to keep an earlier value
        // when only trimmed-away space was found.
        if (b <= a) return false;
        char16_t* d = m_arena.reserve(b - a);
        // Decoding comes before trimming because the space test works on UTF-16 units. s and e
        // then mark the remaining text inside the reservation.
        qsizetype e = DecodeUnits(a, b, d);
        qsizetype s = 0;
        if (m_pi->m_trimValue) {
            while (s < e && XmlIsSpace(d[s])) ++s;
            while (e > s && XmlIsSpace(d[e - 1])) --e;
        }
        if (s == e) return false;
        // An escape is dropped and the character after it kept, even if that is another escape.
        // With "!" as the escape, "a!!b!c" becomes "a!bc". The write position never passes the
        // read position, so this works in place.
        if (const char16_t esc = m_pi->m_escapeValue) {
            qsizetype w = s;
            bool dropped = false;
            for (qsizetype r = s; r < e; ++r) {
                if (d[r] == esc && !dropped) {
                    dropped = true;
                    continue;
                }
                dropped = false;
                d[w++] = d[r];
            }
            e = w;
        }
        // The source is searched instead of the decoded copy, which works for UTF-8 because a
        // character below 128 is the same single byte there. From 128 up that search is
        // impossible, so decoding always runs.
        if (decode && m_pi->m_entityValue && m_pi->m_entitys && m_refFirst &&
            (m_refMixed || (m_refFirst < 128 ? Find(a, b, CharT(m_refFirst)) < b : true)))
            e = s + m_pi->m_entitys->DecodeInPlace(d + s, e - s);
        const qsizetype n = e - s;
        // Chosen by the length after decoding. Blank runs such as indentation share one string,
        // texts of up to 16 units go through the recent table (a date like "2024-01-15" has 10),
        // and longer ones take their own room. A hit leaves the reservation free for the next
        // text.
        if (n <= Interner<char16_t>::kMaxLen && XmlIsBlank(QStringView(d + s, n)))
            target = m_blanks.get(d + s, n, [&] { return m_arena.commit(d + s, n); });
        else if (n <= RecentTexts::kMaxLen)
            target = m_recent.get(d + s, n, [&] { return m_arena.commit(d + s, n); });
        else
            target = m_arena.commit(d + s, n);
        return true;
    }

    void attach(NodeT* parent, int kind, const CharT* a, const CharT* b)
    {
        // The content is stored as it stands, without trimming, escapes or entity decoding. The
        // fixed name also marks the node as one to keep.
        NodeT* n = record<NodeT>();
        n->m_type = kind;
        n->m_name = kind == XNODE_COMMENT ? QStringLiteral("#COMMENT") : QStringLiteral("#CDATA");
        n->m_parent = parent;
        if (b > a) {
            char16_t* d = m_arena.reserve(b - a);
            n->m_value = m_arena.commit(d, DecodeUnits(a, b, d));
        }
        // While the parent is still open its children wait in m_scratch, and joining them there
        // preserves document order. A parent outside the stack, as with Construct(), gets the node
        // at once.
        if (!m_stack.empty() && m_stack.back().node == parent) m_scratch.push_back(n);
        else parent->m_children.push_back(n);
    }

    // Steps up to the content of one element.
    Start start(NodeT* node, const CharT* p, bool root)
    {
        // Only the root can hold earlier content; a child is newly made or is the spare, which was
        // checked to be empty.
        if (root) node->Close();
        p = Find(p, m_end, CharT('<'));
        if (p >= m_end) return {kNull, nullptr};
        // The position stays on the closing tag, so Load() can compare its name.
        if (at(p, 1) == '/') return {kNameless, p};
        // Skips leading processing instructions, comments and CDATA sections in whatever order
        // they come, and ends at the "<" of an element. A round that consumed something starts
        // over, since another may follow.
        for (;;) {
            bool consumed = false;
            p = skipWs(p);
            if (starts(p, "<?")) {
                const CharT* q = marker(p, "?>");
                if (!q) return {kNull, nullptr};
                p = q + 2;
                consumed = true;
            }
            p = skipWs(p);
            if (starts(p, "<!--")) {
                const CharT* q = marker(p, "-->");
                if (!q) return {kNull, nullptr};
                // Below a parent the comment becomes a sibling and this node remains unused, ready
                // to be the spare. Before the root there is no parent, and the comment is skipped.
                if (node->m_parent) {
                    attach(node->m_parent, XNODE_COMMENT, p + 4, q);
                    return {kNameless, q + 3};
                }
                p = q + 3;
                consumed = true;
            }
            p = skipWs(p);
            if (startsNoCase(p, "<![CDATA[")) {
                const CharT* q = marker(p, "]]>");
                if (!q) return {kNull, nullptr};
                if (node->m_parent) {
                    attach(node->m_parent, XNODE_CDATA, p + 9, q);
                    return {kNameless, q + 3};
                }
                p = q + 3;
                consumed = true;
            }
            if (consumed) continue;
            if (p >= m_end) return {kNull, nullptr};
            if (*p == '<') break;
            // Text between leading items is passed over like text before the first "<".
            p = Find(p, m_end, CharT('<'));
            if (p >= m_end) return {kNull, nullptr};
            if (at(p, 1) == '/') return {kNameless, p};
        }
        ++p;
        const CharT* q = p;
        while (q < m_end && *q != ' ' && *q != '/' && *q != '>' && *q != '\t' && *q != '\r' && *q != '\n') ++q;
        // A tag without a name leaves the node nameless, and keep() later destroys such a child.
        if (q > p) node->m_name = name(p, q);
        p = Attributes(node, q, m_end, false);
        if (!p) return {kNull, nullptr};
        if (*p == '/') {
            // "/" is accepted only directly before ">".
            if (at(p, 1) == '>') return {kDone, p + 2};
            error(XML_ERROR_NOT_CLOSED_TAG, QStringLiteral("Element must be closed."), p + 1);
            return {kNull, nullptr};
        }
        ++p;
        if constexpr (!std::is_void_v<HookT>) {
            // The hook sees the node with its name and attributes but before its children, so it
            // can decide by them.
            if (m_hook && XmlIsBlank(node->m_value) && m_hook->AskIncludeChildrenInValue(node, pos(p))) {
                const CharT* e = p;
                // Counts the elements opened inside, to find the closing tag of this one. For
                // "<b><c/></b></a>" the depth goes 1, 2, back to 1 at "/>", to 0 after "</b>", and
                // the scan stops at "</a>". The value is then "<b><c/></b>".
                int depth = 0;
                while (e < m_end) {
                    if (*e == '<') {
                        if (e + 1 >= m_end) return {kNull, nullptr};
                        if (e[1] == '/') {
                            if (depth <= 0) break;
                            const CharT* g = Find(e, m_end, CharT('>'));
                            e = g < m_end ? g + 1 : m_end;
                            --depth;
                            continue;
                        }
                        ++depth;
                    } else if (*e == '/') {
                        if (e + 1 >= m_end) return {kNull, nullptr};
                        if (e[1] == '>') {
                            --depth;
                            e += 2;
                            continue;
                        }
                    }
                    ++e;
                }
                capture(p, e, node->m_value, true);
                // e stands on the element's own closing tag, which Load() checks as usual.
                return {kOpen, e};
            }
        }
        // The text up to the first child or closing tag becomes the value. With no "<" left,
        // nothing could close the element.
        if (XmlIsBlank(node->m_value)) {
            const CharT* e = Find(p, m_end, CharT('<'));
            if (e >= m_end) {
                error(XML_ERROR_NOT_CLOSED,
                      plat::Format(u"%s must be closed with </%s>", node->m_name, node->m_name), p);
                return {kNull, nullptr};
            }
            capture(p, e, node->m_value, true);
            p = e;
        }
        return {kOpen, p};
    }

    static XmlTextPos pos(const CharT* p);

    // A finished child: kept when it has a name, destroyed otherwise.
    void keep(NodeT* c)
    {
        // Nodes are listed here in the order they finish, which for siblings is document order.
        if (!c->m_name.isEmpty()) m_scratch.push_back(c);
        else delete c;
    }

    void pop()
    {
        // Copied, because pop_back() ends the life of the frame.
        Frame f = m_stack.back();
        m_stack.pop_back();
        NodeT* const* kids = m_scratch.data() + f.base;
        const qsizetype n = qsizetype(m_scratch.size() - f.base);
        // Pooled siblings that lie side by side are handed over as one run, without a separate
        // pointer list; a grandchild made in between breaks the run, and the pointers are copied
        // instead.
        if (!m_pooled || !adjacent(kids, n) || !f.node->m_children.adopt(kids[0], n))
            appendList(f.node->m_children, kids, n);
        // The children must be cut off before the node itself is pushed. With base 3 and five
        // entries, two children leave and the node takes index 3 as a child of its parent. The
        // root is not pushed, since the caller owns it.
        m_scratch.resize(f.base);
        if (!m_stack.empty()) keep(f.node);
    }

    const CharT* truncated()
    {
        // Names the innermost open element, the one whose closing tag was expected first.
        const NodeT* n = m_stack.back().node;
        error(XML_ERROR_TRUNCATED, plat::Format(u"%s must be closed with </%s>", n->m_name, n->m_name), m_end);
        return fail();
    }

    // Keeps what was built and ends the parse.
    const CharT* fail()
    {
        while (!m_stack.empty()) pop();
        return nullptr;
    }

    const CharT* m_begin;
    const CharT* m_end;
    // Options are read from here and errors written to it, so it must outlive the parser.
    _tagParseInfo* m_pi;
    HookT* m_hook;
    StringArena m_arena;
    RecordPool m_pool;      // nodes, so that siblings made one after another lie side by side
    RecordPool m_listPool;  // attributes and pointer lists
    bool m_pooled;
    // At most one empty node waiting for the next child.
    NodeT* m_spare = nullptr;
    Interner<CharT, XmlName> m_names;
    Interner<char16_t> m_blanks;
    RecentTexts m_recent;
    std::vector<Frame> m_stack;
    // Finished children of the open elements, stacked: a frame's own children start at its base
    // and end where the next frame's begin.
    std::vector<NodeT*> m_scratch;
    std::vector<AttrT*> m_attrScratch;
    std::vector<AttrT> m_attrRecords;
    std::u16string m_tmp;
    // Zero means the table has no usable reference, and decoding is skipped altogether.
    char16_t m_refFirst = 0;
    bool m_refMixed = false;
};

// ---- writing ----

inline void Tabs(QString& out, int n)
{
    // The break comes before the line, so indented output begins with one; SaveUtf16File removes
    // it.
    out.append(u"\r\n");
    for (int i = 0; i < n; ++i) out.append(u'\t');
}

inline void Encoded(QString& out, const QString& v, const _tagDispOption* opt, bool raw)
{
    // raw, a cleared m_referenceValue or a missing entity table leaves the text as it is.
    if (!raw && opt->m_referenceValue && opt->m_entitys) opt->m_entitys->AppendEncoded(out, v);
    else out.append(v);
}

// Walks the tree with its own stack, so deep nesting does not use up the call stack. With line
// breaks on and m_tabBase 0, an a holding b with value x gives "<a>", then one tab and "<b>x</b>",
// then "</a>" on lines of their own.
template <class NodeT, class HookT>
QString Write(const NodeT* root, const _tagDispOption* opt, HookT* hook)
{
    if (!opt) opt = &optDefault;
    QString out;
    int depth = opt->m_tabBase;
    struct W {
        const NodeT* n;
        qsizetype next;   // -1 before the start tag
    };
    std::vector<W> work{{root, -1}};
    while (!work.empty()) {
        // Not touched after push_back below, which may move the entries; next is advanced before
        // that.
        W& w = work.back();
        const NodeT* n = w.n;
        const bool kids = !n->m_children.empty();
        if (w.next < 0) {
            if (opt->m_newline) Tabs(out, depth);
            if (n->m_type == XNODE_COMMENT || n->m_type == XNODE_CDATA) {
                const bool c = n->m_type == XNODE_COMMENT;
                out.append(c ? u"<!--" : u"<![CDATA[");
                out.append(n->m_value);
                out.append(c ? u"-->" : u"]]>");
                work.pop_back();
                continue;
            }
            out.append(u'<');
            out.append(n->m_name);
            for (const auto* a : n->m_attrs) {
                out.append(u' ');
                out.append(a->m_name);
                out.append(u'=');
                out.append(QChar(opt->m_valueQuotationMark));
                Encoded(out, a->m_value, opt, false);
                out.append(QChar(opt->m_valueQuotationMark));
            }
            // An element with neither children nor value takes the short form, so a value that was
            // read as empty is written back as "/>".
            if (!kids && n->m_value.isEmpty()) {
                out.append(u"/>");
                work.pop_back();
                continue;
            }
            out.append(u'>');
            // Only elements with children shift the indentation, and the same condition takes it
            // back after the closing tag. A leaf stays on one line.
            if (opt->m_newline && kids) ++depth;
            w.next = 0;
        }
        if (w.next < n->m_children.size()) {
            const NodeT* c = n->m_children[w.next++];
            work.push_back({c, -1});
            continue;
        }
        // The value follows the children: "<a>x<b/></a>" is written as "<a><b/>x</a>" when line
        // breaks are off. Reading that again gives the same value, since Load() also accepts text
        // after a child.
        if (!n->m_value.isEmpty()) {
            bool raw = false;
            if constexpr (!std::is_void_v<HookT>)
                raw = hook && hook->AskBlockConvertOpenCloseTagsForValue(const_cast<NodeT*>(n));
            if (opt->m_newline && kids) Tabs(out, depth);
            Encoded(out, n->m_value, opt, raw);
        }
        if (opt->m_newline && kids) Tabs(out, depth - 1);
        out.append(u"</");
        out.append(n->m_name);
        out.append(u'>');
        if (opt->m_newline && kids) --depth;
        work.pop_back();
    }
    return out;
}

// Text content: the children's texts, then the node's own value.
template <class NodeT>
QString TextOf(const NodeT* root, const _tagDispOption* opt)
{
    // For "<a>x<b>y</b></a>" the result is "yx". CDATA text is added unencoded and comments add
    // nothing.
    QString out;
    struct W {
        const NodeT* n;
        qsizetype next;
    };
    std::vector<W> work{{root, 0}};
    while (!work.empty()) {
        W& w = work.back();
        const NodeT* n = w.n;
        if (n->m_type == XNODE_CDATA) {
            out.append(n->m_value);
            work.pop_back();
            continue;
        }
        if (n->m_type == XNODE_COMMENT) {
            work.pop_back();
            continue;
        }
        if (w.next < n->m_children.size()) {
            const NodeT* c = n->m_children[w.next++];
            work.push_back({c, 0});
            continue;
        }
        // The caller's options apply to the root's own value, the defaults to its descendants.
        // Unlike Write(), nothing here replaces a null opt, so the caller has to pass one.
        Encoded(out, n->m_value, n == root ? opt : &optDefault, false);
        work.pop_back();
    }
    return out;
}

}  // namespace xmlp

template <class CharT, class NodeT, class HookT>
XmlTextPos xmlp::Parser<CharT, NodeT, HookT>::pos(const CharT* p)
{
    // Fills the member that matches the buffer type, so a hook can tell which encoding is being
    // parsed.
    XmlTextPos r;
    if constexpr (std::is_same_v<CharT, char16_t>) r.utf16 = p;
    else r.utf8 = p;
    return r;
}

namespace xmlp {

// s from pos on, sharing s's characters when it can (the tail of a zero-terminated text stays
// zero-terminated).
inline QString Suffix(const QString& s, qsizetype pos)
{
    const QStringPrivate& d = const_cast<QString&>(s).data_ptr();
    if (pos <= 0) return s;
    if (pos >= d.size) return QString();
    // Without a counted block, as with a string literal, there is nothing to keep alive by
    // reference, so the tail is copied.
    if (!d.d) return s.mid(pos);
    // The new string takes over this reference. From "abcdef" at 2 it views four units starting at
    // "c", and it keeps the whole block alive as long as it exists.
    d.d->ref();
    return QString(QStringPrivate(d.d, d.ptr + pos, d.size - pos));
}

}  // namespace xmlp

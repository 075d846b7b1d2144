// Loading a 50 MB UTF-8 document into the tree, against libxml2's xmlReadMemory on the same
// bytes in the same run. Prints the time ratio and the memory the trees hold per file byte.
#include "foundation/xml/XNodeEx.h"
#include "foundation/xml/XmlNode.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <unordered_set>
#include <unistd.h>

#ifdef VELTA_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

// A cadastral-style exchange document: parcels with attributes, Cyrillic text and points.
QByteArray makeDocument(qsizetype target)
{
    QByteArray d;
    // The loop stops after the parcel that reaches the target, so the text ends slightly above it.
    // The spare bytes hold that last parcel and the closing tags without a reallocation.
    d.reserve(target + 4096);
    d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document xmlns=\"urn:cadastre\" Version=\"1.0\">\n"
         "  <Parcels>\n";
    // Numbers, names and addresses differ per parcel, while State, DateCreated and Unit repeat
    // throughout, which gives the tree values it can share. The area runs from 1000.5 to 9999.5
    // and starts again at i = 9000. The &amp; in each address makes the parser decode an entity.
    for (int i = 0; d.size() < target; ++i) {
        const QByteArray n = QByteArray::number(i);
        d += "    <Parcel CadastralNumber=\"50:12:0000000:" + n + "\" State=\"01\" DateCreated=\"2014-01-01\">\n";
        d += "      <Name>Земельный участок " + n + "</Name>\n";
        d += "      <Area Unit=\"055\">" + QByteArray::number(1000 + (i % 9000)) + ".5</Area>\n";
        d += "      <Location><Address>Московская обл., г. Химки, ул. Ленина, д. " + n +
             " &amp; корп. 2</Address></Location>\n";
        d += "      <Coordinates>\n";
        for (int k = 0; k < 6; ++k)
            d += "        <Point Num=\"" + QByteArray::number(k + 1) + "\" X=\"" +
                 QByteArray::number(482123.45 + i + k, 'f', 2) + "\" Y=\"" +
                 QByteArray::number(2201123.55 - i + k, 'f', 2) + "\"/>\n";
        d += "      </Coordinates>\n    </Parcel>\n";
    }
    d += "  </Parcels>\n</Document>\n";
    return d;
}

// A GML-style document: features with a name and a long coordinate list as text.
QByteArray makeGmlDocument(qsizetype target)
{
    QByteArray d;
    d.reserve(target + 4096);
    d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\">\n";
    // Each feature has one text value of 40 pairs. A pair such as "482123.45 2201123.55 " takes 21
    // bytes, so the list is about 840 bytes long and the load is dominated by text instead of
    // markup.
    for (int i = 0; d.size() < target; ++i) {
        d += "  <gml:featureMember><Parcel gml:id=\"p" + QByteArray::number(i) + "\"><Name>Участок " +
             QByteArray::number(i) + "</Name><gml:posList>";
        for (int k = 0; k < 40; ++k)
            d += QByteArray::number(482123.45 + i + k, 'f', 2) + " " + QByteArray::number(2201123.55 - k, 'f', 2) + " ";
        d += "</gml:posList></Parcel></gml:featureMember>\n";
    }
    d += "</gml:FeatureCollection>\n";
    return d;
}

double seconds(const std::function<void()>& f)
{
    // The steady clock isn't moved by changes of the system time, so the difference can't be
    // distorted by them.
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The heap and the record blocks the tree maps beside it.
size_t heapInUse()
{
    // glibc counts blocks that it maps separately in hblkhd and not in uordblks, so a large
    // allocation would be missed without the second term.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd + xmlp::RecordBlockBytes();
}

size_t residentBytes()
{
    // The second field of statm is the number of resident pages. If the file can't be read, both
    // stay 0 and the result is 0.
    long pages = 0, resident = 0;
    std::ifstream f("/proc/self/statm");
    f >> pages >> resident;
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

struct Result {
    // Starts above any real load time, so the first run replaces it. With no runs it stays at 1e9
    // seconds.
    double best = 1e9;
    size_t heap = 0;
    size_t rss = 0;
};

// Runs load several times; memory is measured on the last tree before it is freed.
template <class Load, class Free>
Result measure(int runs, Load load, Free release)
{
    Result r;
    for (int i = 0; i < runs; ++i) {
        // Pages freed by the previous run go back to the system first. If they stayed resident,
        // the next tree would reuse them and its growth would look too small.
        malloc_trim(0);
        const size_t h0 = heapInUse(), r0 = residentBytes();
        void* tree = nullptr;
        // The clock covers the load alone; measuring and freeing happen outside it. The time is
        // the minimum over the runs, while heap and rss are overwritten and so describe the last
        // one.
        r.best = std::min(r.best, seconds([&] { tree = load(); }));
        r.heap = heapInUse() - h0;
        // The sizes are unsigned, so a resident set that shrank during the load is reported as 0
        // instead of wrapping round to a huge number.
        r.rss = residentBytes() > r0 ? residentBytes() - r0 : 0;
        release(tree);
    }
    return r;
}

void report(const char* what, const Result& r, double size)
{
    // Speed is in decimal megabytes: 50e6 bytes in 0.25 s print as 200.0 MB/s. Memory is printed
    // as a multiple of the document's UTF-8 size.
    std::printf("%-34s %8.1f ms  %7.1f MB/s  heap %.2fx file  resident %.2fx file\n", what, r.best * 1e3,
                size / r.best / 1e6, double(r.heap) / size, double(r.rss) / size);
}

// Where a tree's memory goes: its records, their pointer lists and the value characters, per
// element, attribute and value and as multiples of the file.
void breakdown(const QByteArray& doc, double size)
{
    malloc_trim(0);
    // Taken before the root is allocated, so the root's own record is part of the difference.
    const size_t h0 = heapInUse();
    auto* root = new _tagXMLNode;
    root->LoadUtf8(doc.constData(), doc.size());
    const double heap = double(heapInUse() - h0);
    double nodes = 0, attrs = 0, pointers = 0, values = 0, chars = 0;
    // Repeated values share their characters: each string is counted once.
    std::unordered_set<const QChar*> seen;
    auto value = [&](const QString& v) {
        if (v.isEmpty()) return;
        ++values;
        // Strings are told apart by the address of their characters, not by content, so equal
        // texts stored twice count twice. The extra unit is the terminating zero: "01" counts 3
        // units, later 6 bytes.
        if (seen.insert(v.constData()).second) chars += double(v.size() + 1);
    };
    // An explicit stack instead of recursion, so a deeply nested document can't exhaust the call
    // stack.
    std::vector<const _tagXMLNode*> work{root};
    while (!work.empty()) {
        const _tagXMLNode* n = work.back();
        work.pop_back();
        ++nodes;
        value(n->m_value);
        // Attributes and children a parse laid side by side need no pointer list.
        const int kids = n->GetChildCount();
        // Children count as side by side when child i lies exactly i records after child 0. A
        // single child passes without a comparison; no children gives false but adds 0 pointers.
        bool sideBySide = kids > 0;
        for (int i = 1; i < kids && sideBySide; ++i) sideBySide = n->GetChild(i) == n->GetChild(0) + i;
        if (!sideBySide) pointers += double(kids);
        for (const _tagXMLAttr* a : n->m_attrs) {
            ++attrs;
            value(a->m_value);
        }
        for (const _tagXMLNode* c : n->m_children) work.push_back(c);
    }
    const double nodeBytes = nodes * double(sizeof(_tagXMLNode)), attrBytes = attrs * double(sizeof(_tagXMLAttr));
    // A pointer takes 8 bytes and a UTF-16 unit takes 2. What these four sums don't explain of the
    // measured heap is printed as the rest.
    const double listBytes = pointers * 8, charBytes = chars * 2;
    std::printf("tree of %.0f elements, %.0f attributes, %.0f values (%.0f distinct strings):\n", nodes, attrs, values,
                double(seen.size()));
    std::printf("  element record %zu B: %.2fx file; attribute record %zu B: %.2fx; child pointer lists %.1f B per element: %.2fx;\n"
                "  value characters %.1f B per value: %.2fx; the rest (names, large lists, unused block ends) %.2fx\n",
                sizeof(_tagXMLNode), nodeBytes / size, sizeof(_tagXMLAttr), attrBytes / size, listBytes / nodes,
                listBytes / size, charBytes / values, charBytes / size,
                (heap - nodeBytes - attrBytes - listBytes - charBytes) / size);
    std::printf("  heap %.1f B per element with its attributes and values: %.2fx file\n", heap / nodes, heap / size);
    delete root;
}

}  // namespace

int main(int argc, char** argv)
{
    // The size is given in millions of bytes and may be fractional: "0.5" asks for a 500000-byte
    // document.
    const qsizetype size = argc > 1 ? qsizetype(std::atof(argv[1]) * 1e6) : qsizetype(50e6);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    // Which loads run: 1 the tree, 2 XNodeEx, 4 the tree from UTF-16, 8 libxml2.
    const int which = argc > 3 ? std::atoi(argv[3]) : 15;
    // argv[4] "gml": the coordinate-list document instead of the attribute-rich one.
    const bool gml = argc > 4 && std::string(argv[4]) == "gml";
    const QByteArray doc = gml ? makeGmlDocument(size) : makeDocument(size);
    const double bytes = double(doc.size());
    std::printf("%s document: %.1f MB UTF-8, %d runs each, best time\n", gml ? "GML-style" : "cadastral-style",
                bytes / 1e6, runs);

    // Declared outside the conditions because the ratios at the end read them. A load that was
    // skipped keeps best at 1e9, which is why each ratio is printed only if both of its loads ran.
    Result tree, ex, lx;
    if (which & 1) tree = measure(
        runs,
        [&]() -> void* {
            auto* n = new _tagXMLNode;
            if (!n->LoadUtf8(doc.constData(), doc.size())) std::printf("parse failed\n");
            return n;
        },
        [](void* t) { delete static_cast<_tagXMLNode*>(t); });
    if (which & 1) report("_tagXMLNode::LoadUtf8", tree, bytes);
    if (which & 1) breakdown(doc, bytes);

    if (which & 2) ex = measure(
        runs,
        [&]() -> void* {
            auto* n = new XNodeEx;
            if (!n->LoadUtf8(doc.constData(), doc.size())) std::printf("parse failed\n");
            return n;
        },
        [](void* t) { delete static_cast<XNodeEx*>(t); });
    if (which & 2) report("XNodeEx::LoadUtf8", ex, bytes);

    if (which & 4) {
    // The conversion is done once outside the timed loads. The report still divides by the UTF-8
    // size, so its figures compare directly with the other rows.
    const QString wide = QString::fromUtf8(doc);
    const Result tree16 = measure(
        runs,
        [&]() -> void* {
            auto* n = new _tagXMLNode;
            if (!n->Load(wide)) std::printf("parse failed\n");
            return n;
        },
        [](void* t) { delete static_cast<_tagXMLNode*>(t); });
    report("_tagXMLNode::Load (UTF-16 text)", tree16, bytes);
    }

#ifdef VELTA_HAVE_LIBXML2
    // Global initialization is done here so that the first timed parse doesn't pay for it.
    xmlInitParser();
    if (which & 8) lx = measure(
        runs,
        [&]() -> void* {
            // The length parameter is an int, so the document has to stay below 2 GiB.
            // XML_PARSE_HUGE lifts the parser's built-in size limits. A failed parse gives null,
            // which xmlFreeDoc accepts.
            xmlDocPtr d = xmlReadMemory(doc.constData(), int(doc.size()), "bench.xml", nullptr, XML_PARSE_HUGE);
            if (!d) std::printf("libxml2 failed\n");
            return d;
        },
        [](void* d) { xmlFreeDoc(static_cast<xmlDocPtr>(d)); });
    if (which & 8) report("libxml2 xmlReadMemory", lx, bytes);
    // 9 is 1 + 8, the tree and libxml2; 10 below is 2 + 8, XNodeEx and libxml2. With the default
    // 15 both ratios appear.
    if ((which & 9) == 9)
        std::printf("time ratio tree/libxml2: %.2f (below 1: the tree is faster)\n", tree.best / lx.best);
    if ((which & 10) == 10) std::printf("time ratio XNodeEx/libxml2: %.2f\n", ex.best / lx.best);
    xmlCleanupParser();
#else
    std::printf("libxml2 not found: no comparison\n");
#endif
    return 0;
}

/*
 * Checks the lookup of exported names in ELF modules by feeding it real, cut, altered and
 * unrelated bytes. Module files are read into memory, in some tests with the section header
 * references cleared, and mostly go through find(), which places them against a guard page before
 * the lookup runs. Symbols can be reached by two routes, section headers and dynamic segment, and
 * the first test expects the same answers from both. The forged-header test alters its own guarded
 * copy in place, while the comparison with nm searches a plain buffer.
 */
#include "foundation/util/ModuleExports.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const char* path)
{
    QFile f(QString::fromUtf8(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes placed so that they end right before an inaccessible page: any read past the end
// crashes the test instead of passing unnoticed.
class GuardedBytes {
public:
    explicit GuardedBytes(QByteArrayView data)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds the size up to whole pages. With 4096-byte pages, 100 bytes give body 4096,
        // m_total 8192 and m_data at offset 3996, so the byte after the data is the first of the
        // guard page. Empty data gives body 0, and the view then starts on the guard page itself.
        const size_t body = (size_t(data.size()) + page - 1) / page * page;
        m_total = body + page;
        m_base = static_cast<uint8_t*>(mmap(nullptr, m_total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(m_base + body, page, PROT_NONE);
        m_data = m_base + body - size_t(data.size());
        std::memcpy(m_data, data.data(), size_t(data.size()));
        m_size = data.size();
    }
    ~GuardedBytes() { munmap(m_base, m_total); }
    // The view borrows the mapping, so it must not outlive this object.
    QByteArrayView view() const { return QByteArrayView(m_data, m_size); }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_total = 0;
    qsizetype m_size = 0;
};

bool find(QByteArrayView bytes, const char* name)
{
    GuardedBytes g(bytes);
    return PE_FindExportedFunction(g.view(), name);
}

// The module without section headers, so only the dynamic segment leads to the symbols.
QByteArray withoutSectionHeaders(QByteArray b)
{
    // b is a by-value copy and data() detaches it, so the caller's array keeps its header. The
    // array must hold at least a whole Elf64_Ehdr, 64 bytes. The section headers themselves stay
    // in place and the size does not change.
    auto* eh = reinterpret_cast<Elf64_Ehdr*>(b.data());
    eh->e_shoff = 0;
    eh->e_shnum = 0;
    eh->e_shstrndx = 0;
    return b;
}

}  // namespace

TEST(ModuleExports, FindsExportedNamesOfABuiltModule)
{
    for (const char* path : {VELTA_EXPORTS_PROBE, VELTA_EXPORTS_PROBE_SYSV}) {
        const QByteArray so = readFile(path);
        ASSERT_FALSE(so.isEmpty()) << path;
        const QByteArray forms[2] = {so, withoutSectionHeaders(so)};
        for (int k = 0; k < 2; ++k) {
            const QByteArray& bytes = forms[k];
            const char* form = k == 0 ? "sections" : "dynamic segment";
            EXPECT_TRUE(find(bytes, "VeltaPluginInit2")) << path << " " << form;
            EXPECT_TRUE(find(bytes, "veltaplugininit2")) << path << " " << form;
            EXPECT_TRUE(find(bytes, "VELTAPLUGININIT2")) << path << " " << form;
            EXPECT_TRUE(find(bytes, "ProbeExportedCounter")) << path << " " << form;
            EXPECT_TRUE(find(bytes, "ProbeWeakFunction")) << path << " " << form;
            EXPECT_TRUE(find(bytes, "ProbeCallsImport")) << path << " " << form;
            EXPECT_FALSE(find(bytes, "ProbeHiddenFunction")) << path << " " << form;
            // A dynamic symbol table also lists undefined symbols wanted from other libraries, so
            // a name being in the table is not enough.
            EXPECT_FALSE(find(bytes, "puts")) << "an import is not an export; " << form;
            EXPECT_FALSE(find(bytes, "VeltaPluginInit")) << form;
            EXPECT_FALSE(find(bytes, "VeltaPluginInit22")) << form;
            EXPECT_FALSE(find(bytes, "")) << form;
        }
    }
    EXPECT_TRUE(PE_FindExportedFunctionInFile(QString::fromUtf8(VELTA_EXPORTS_PROBE), "VeltaPluginInit2"));
    EXPECT_FALSE(PE_FindExportedFunctionInFile(u"/nonexistent/module.so"_s, "VeltaPluginInit2"));
}

TEST(ModuleExports, AgreesWithNmOnTheEngineLibrary)
{
    const QString nm = QStandardPaths::findExecutable(u"nm"_s);
    if (nm.isEmpty()) GTEST_SKIP() << "nm not installed";
    QProcess p;
    p.start(nm, {u"-D"_s, u"--defined-only"_s, u"--format=posix"_s, QString::fromUtf8(VELTA_MAPCORE_FILE)});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    const QByteArray lib = readFile(VELTA_MAPCORE_FILE);
    // A sample of about 500 names spread over the table (the whole table would be quadratic).
    const qsizetype step = std::max<qsizetype>(1, lines.size() / 500);
    int checked = 0;
    // 20000 lines give a step of 40; 300 lines would divide to 0, so max() holds the step at 1 and
    // the loop still advances.
    for (qsizetype i = 0; i < lines.size(); i += step) {
        const QList<QByteArray> f = lines[i].split(' ');
        if (f.size() < 2) continue;
        // nm can append a symbol version after an @, while the lookup is asked for the bare name.
        const QByteArray name = f[0].split('@')[0];
        if (name.isEmpty()) continue;
        EXPECT_TRUE(PE_FindExportedFunction(lib, name.constData())) << name.constData();
        ++checked;
    }
    // Without this bound, empty nm output would pass with nothing compared.
    EXPECT_GT(checked, 50);
    EXPECT_FALSE(PE_FindExportedFunction(lib, "NoSuchExportInTheEngine"));
}

TEST(ModuleExports, TruncatedCopiesAnswerNotFound)
{
    const QByteArray so = readFile(VELTA_EXPORTS_PROBE);
    ASSERT_GT(so.size(), 4096);
    for (const QByteArray& bytes : {so, withoutSectionHeaders(so)}) {
        // Whether a long prefix still holds the table depends on the layout; none may crash.
        for (qsizetype n = 0; n < bytes.size(); n += (n < 4096 ? 1 : 97)) {
            // Lengths 0 to 4095 are all tried, then 4096, 4193, 4290 and so on. 97 leaves 1 when
            // divided by 8, so successive long cuts end at different alignments.
            const bool found = find(bytes.first(n), "VeltaPluginInit2");
            if (n < 64) EXPECT_FALSE(found) << n;
        }
        EXPECT_TRUE(find(bytes, "VeltaPluginInit2"));
    }
    // The section headers lie at the end: cutting them off leaves the dynamic segment path.
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(so.constData());
    // Here e_shoff still points at the table but only 10 bytes of it remain, so the lookup must
    // notice the cut instead of seeing a zero offset.
    EXPECT_TRUE(find(so.first(qsizetype(eh->e_shoff) + 10), "VeltaPluginInit2"));
}

TEST(ModuleExports, ForgedHeadersNeverCrash)
{
    const QByteArray so = readFile(VELTA_EXPORTS_PROBE);
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(so.constData());
    ASSERT_EQ(eh->e_ident[EI_CLASS], ELFCLASS64);
    // Every byte of the file header, the program headers and the section headers, set to a few
    // hostile values in turn.
    std::vector<qsizetype> offsets;
    for (qsizetype i = 0; i < qsizetype(sizeof(Elf64_Ehdr)); ++i) offsets.push_back(i);
    for (qsizetype i = 0; i < qsizetype(eh->e_phnum) * eh->e_phentsize; ++i) offsets.push_back(qsizetype(eh->e_phoff) + i);
    for (qsizetype i = 0; i < qsizetype(eh->e_shnum) * eh->e_shentsize; ++i) offsets.push_back(qsizetype(eh->e_shoff) + i);
    // Offsets taken from the intact header also fit this copy, because its section header bytes
    // are still there.
    const QByteArray stripped = withoutSectionHeaders(so);
    for (const QByteArray* base : {&so, &stripped}) {
        GuardedBytes g(*base);
        auto* bytes = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(g.view().data()));
        for (qsizetype off : offsets) {
            if (off >= base->size()) continue;
            const uint8_t keep = bytes[off];
            // Set in the top byte of a little-endian 64-bit offset of 64, 0xFF gives
            // 0xFF00000000000040, where adding a size can wrap around.
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F), uint8_t(0x80)}) {
                bytes[off] = v;
                // The answer is ignored, since some altered bytes matter to the lookup and others
                // do not.
                PE_FindExportedFunction(g.view(), "VeltaPluginInit2");
            }
            bytes[off] = keep;
        }
        // Finding the name again shows that each altered byte was put back.
        EXPECT_TRUE(PE_FindExportedFunction(g.view(), "VeltaPluginInit2"));
    }
}

TEST(ModuleExports, FilesThatAreNotModulesOrHaveNoExportTable)
{
    // The text contains the name, so a plain search of the bytes would wrongly succeed.
    EXPECT_FALSE(find("just some text, not a module at all; VeltaPluginInit2\n", "VeltaPluginInit2"));
    EXPECT_FALSE(find("MZ\x90\x00", "VeltaPluginInit2"));
    EXPECT_FALSE(find("", "VeltaPluginInit2"));
    QByteArray bytes = withoutSectionHeaders(readFile(VELTA_EXPORTS_PROBE));
    auto* eh = reinterpret_cast<Elf64_Ehdr*>(bytes.data());
    for (int i = 0; i < eh->e_phnum; ++i) {
        auto* ph = reinterpret_cast<Elf64_Phdr*>(bytes.data() + eh->e_phoff + i * eh->e_phentsize);
        // With the section headers unreferenced as well, neither route to the symbols is left,
        // although the tables are still in the file.
        if (ph->p_type == PT_DYNAMIC) ph->p_type = PT_NULL;
    }
    EXPECT_FALSE(find(bytes, "VeltaPluginInit2"));

    QTemporaryDir dir;
    const QString text = dir.filePath(u"notes.txt"_s);
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("VeltaPluginInit2");
    f.close();
    EXPECT_FALSE(PE_FindExportedFunctionInFile(text, "VeltaPluginInit2"));
}

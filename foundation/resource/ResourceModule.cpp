/*
 * Wraps a set of resource tables, given by the caller or exported by a shared library, and answers
 * lookups by id from hashes. The constructor checks the tables and builds the hashes once; these
 * point into the tables, so what a lookup returns lives no longer than the tables do. One
 * process-wide default module is kept in an atomic pointer.
 */
#include "foundation/resource/ResourceModule.h"

#include <QFile>
#include <atomic>
#include <dlfcn.h>

namespace {
std::atomic<CResourceModule*> g_default{nullptr};

template <class T>
bool arrayOk(const T* p, uint32_t n)
{
    return n == 0 || p != nullptr;
}
}  // namespace

CResourceModule::CResourceModule(const res::ResourceTables* tables, const QString& path)
    : m_tables(tables), m_path(path)
{
    index();
}

CResourceModule::~CResourceModule()
{
    // A failed exchange overwrites its expected value, hence the local copy. The default is
    // cleared only if it is still this module.
    CResourceModule* self = this;
    g_default.compare_exchange_strong(self, nullptr);
    if (m_handle) dlclose(m_handle);
}

std::unique_ptr<CResourceModule> CResourceModule::Load(const QString& path, QString* why)
{
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return std::unique_ptr<CResourceModule>();
    };
    void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return fail(QString::fromLocal8Bit(dlerror()));
    auto fn = reinterpret_cast<res::GetResourceTablesFn>(dlsym(h, res::kGetResourceTablesName));
    if (!fn) {
        dlclose(h);
        return fail(QStringLiteral("no %1 export").arg(QLatin1String(res::kGetResourceTablesName)));
    }
    std::unique_ptr<CResourceModule> m(new CResourceModule(fn(), path));
    // Stored before the validity test, so that the destructor closes the library when the tables
    // are refused.
    m->m_handle = h;
    if (!m->m_valid) return fail(QStringLiteral("invalid resource tables"));
    return m;
}

void CResourceModule::index()
{
    const res::ResourceTables* t = m_tables;
    // A larger structSize is accepted, a smaller one is not: its last fields could not be read.
    // Invalid tables leave the hashes empty, so each lookup answers null.
    m_valid = t && t->magic == res::kResourceMagic && t->structSize >= sizeof(res::ResourceTables) &&
              arrayOk(t->strings, t->stringCount) && arrayOk(t->dialogs, t->dialogCount) &&
              arrayOk(t->menus, t->menuCount) && arrayOk(t->images, t->imageCount);
    if (!m_valid) return;
    // Walked backwards, so the first entry of an id wins.
    for (uint32_t i = t->stringCount; i-- > 0;)
        if (t->strings[i].text) m_strings.insert(t->strings[i].id, &t->strings[i]);
    for (uint32_t i = t->dialogCount; i-- > 0;) m_dialogs.insert(t->dialogs[i].id, &t->dialogs[i]);
    for (uint32_t i = t->menuCount; i-- > 0;) m_menus.insert(t->menus[i].id, &t->menus[i]);
    for (uint32_t i = t->imageCount; i-- > 0;)
        m_images.insert((uint64_t(t->images[i].kind) << 32) | t->images[i].id, &t->images[i]);
}

const char16_t* CResourceModule::FindString(uint32_t id) const
{
    auto it = m_strings.constFind(id);
    return it == m_strings.cend() ? nullptr : it.value()->text;
}

QString CResourceModule::LoadString(uint32_t id, bool* found) const
{
    const char16_t* s = FindString(id);
    if (found) *found = s != nullptr;
    return s ? QString::fromUtf16(s) : QString();
}

const res::DialogTemplate* CResourceModule::FindDialog(uint32_t id) const { return m_dialogs.value(id, nullptr); }
const res::MenuTemplate* CResourceModule::FindMenu(uint32_t id) const { return m_menus.value(id, nullptr); }

const res::ImageEntry* CResourceModule::FindImage(uint16_t kind, uint32_t id) const
{
    return m_images.value((uint64_t(kind) << 32) | id, nullptr);
}

CResourceModule* CResourceModule::GetDefault() { return g_default.load(); }
void CResourceModule::SetDefault(CResourceModule* module) { g_default.store(module); }

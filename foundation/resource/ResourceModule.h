// A resource module: lookpack.so, a plug-in's own module, or tables linked into the caller.
// Lookups by (kind, id); a missing id answers null.
#pragma once
#include "platform/ui/ResourceTables.h"

#include <QHash>
#include <QString>
#include <memory>

class CResourceModule {
public:
    // Tables the caller keeps alive (a plug-in's own, or a test's).
    explicit CResourceModule(const res::ResourceTables* tables, const QString& path = QString());
    ~CResourceModule();
    CResourceModule(const CResourceModule&) = delete;
    CResourceModule& operator=(const CResourceModule&) = delete;

    // dlopen by full path and call its "GetResourceTables"; null with a reason on failure.
    static std::unique_ptr<CResourceModule> Load(const QString& path, QString* why = nullptr);

    // False when the tables are unusable (bad magic or size, null arrays with counts).
    bool IsValid() const { return m_valid; }
    const QString& GetPath() const { return m_path; }
    const res::ResourceTables* GetTables() const { return m_tables; }
    void* GetHandle() const { return m_handle; }

    const char16_t* FindString(uint32_t id) const;
    // Empty for an unknown id.
    QString LoadString(uint32_t id, bool* found = nullptr) const;
    const res::DialogTemplate* FindDialog(uint32_t id) const;
    const res::MenuTemplate* FindMenu(uint32_t id) const;
    // kind: RK_BITMAP, RK_ICON, RK_IMAGELIST or RK_CURSOR.
    const res::ImageEntry* FindImage(uint16_t kind, uint32_t id) const;

    // The module strings are looked up in when the engine has none loaded (ahead of the
    // window layer's current handle); not owned. A module resets it when destroyed.
    static CResourceModule* GetDefault();
    static void SetDefault(CResourceModule* module);

private:
    void index();

    const res::ResourceTables* m_tables = nullptr;
    QString m_path;
    void* m_handle = nullptr;
    bool m_valid = false;
    QHash<uint32_t, const res::StringEntry*> m_strings;
    QHash<uint32_t, const res::DialogTemplate*> m_dialogs;
    QHash<uint32_t, const res::MenuTemplate*> m_menus;
    QHash<uint64_t, const res::ImageEntry*> m_images;
};

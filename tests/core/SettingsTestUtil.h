// Key tables of settings classes: every stored value with its default, a changed value and what
// an import gives when that one element (or attribute) is missing.
#pragma once
#include "common/QtPrinters.h"
#include "foundation/xml/XmlNode.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace settings_test {

// Path below the root: "Group/Child" for an element's text, "Group:attr" for an attribute.
struct SKey {
    QString path;
    QString def;      // exported by a fresh object
    QString changed;  // a different value, read back exactly
    QString absent;   // result when only this element is missing from a file of changed values
};

inline _tagXMLNode* Element(_tagXMLNode* root, const QString& path, QString* attr = nullptr)
{
    QString p = path;
    const qsizetype colon = p.indexOf(u':');
    if (attr) *attr = colon >= 0 ? p.mid(colon + 1) : QString();
    if (colon >= 0) p.truncate(colon);
    _tagXMLNode* n = root;
    for (const QString& part : p.split(u'/', Qt::SkipEmptyParts)) {
        n = n ? n->GetChild(part) : nullptr;
    }
    return n;
}

inline const QString* TextAt(_tagXMLNode* root, const QString& path)
{
    QString attr;
    _tagXMLNode* n = Element(root, path, &attr);
    if (!n) return nullptr;
    return attr.isEmpty() ? &n->m_value : n->GetAttrValue(attr);
}

inline bool SetTextAt(_tagXMLNode* root, const QString& path, const QString& text)
{
    QString attr;
    _tagXMLNode* n = Element(root, path, &attr);
    if (!n) return false;
    if (attr.isEmpty()) {
        n->m_value = text;
        return true;
    }
    _tagXMLAttr* a = n->GetAttr(attr);
    if (a) a->m_value = text;
    else n->AppendAttr(attr, text);
    return true;
}

inline bool RemoveAt(_tagXMLNode* root, const QString& path)
{
    QString attr;
    _tagXMLNode* n = Element(root, path, &attr);
    if (!n) return false;
    if (!attr.isEmpty()) return n->RemoveAttr(n->GetAttr(attr));
    return n->m_parent && n->m_parent->RemoveChild(n);
}

inline QString F(float v) { return XmlDoubleToString(double(v)); }

// Checks the defaults, the round trip of changed values and each key's read mode.
// exportTo writes a fresh or given object into a root; importFrom reads a root into the object
// that last got the changed values.
template <class T>
void CheckKeyTable(const std::vector<SKey>& keys, const std::function<void(const T&, _tagXMLNode*)>& exportTo,
                   const std::function<void(T&, const _tagXMLNode*)>& importFrom,
                   const std::function<std::unique_ptr<T>()>& make)
{
    auto fresh = make();
    _tagXMLNode defaults;
    defaults.m_name = QStringLiteral("Settings");
    exportTo(*fresh, &defaults);
    for (const SKey& k : keys) {
        const QString* t = TextAt(&defaults, k.path);
        ASSERT_NE(t, nullptr) << k.path.toStdString() << " is not written";
        EXPECT_EQ(*t, k.def) << "default of " << k.path.toStdString();
    }

    // Changed values through a file text and back.
    _tagXMLNode changed;
    changed.m_name = QStringLiteral("Settings");
    exportTo(*fresh, &changed);
    for (const SKey& k : keys) SetTextAt(&changed, k.path, k.changed);
    _tagXMLNode reparsed;
    ASSERT_NE(reparsed.Load(changed.GetXML()), nullptr);
    auto loaded = make();
    importFrom(*loaded, &reparsed);
    _tagXMLNode again;
    exportTo(*loaded, &again);
    for (const SKey& k : keys) {
        const QString* t = TextAt(&again, k.path);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(*t, k.changed) << "round trip of " << k.path.toStdString();
    }

    // One key missing at a time, read into an object holding the changed values.
    for (const SKey& k : keys) {
        _tagXMLNode file;
        file.CopyBranch(&changed);
        ASSERT_TRUE(RemoveAt(&file, k.path)) << k.path.toStdString();
        auto target = make();
        importFrom(*target, &changed);
        importFrom(*target, &file);
        _tagXMLNode out;
        exportTo(*target, &out);
        const QString* t = TextAt(&out, k.path);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(*t, k.absent) << "missing " << k.path.toStdString();
    }
}

}  // namespace settings_test

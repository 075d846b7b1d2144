// zoneplan-styletable SOURCE.xml OUT.bin OUT.cpp
// Builds the plug-in's style table from its readable source: the table's bytes, and a source file
// that holds them as the array the plug-in's resource tables point at.
#include "foundation/xml/XmlNode.h"
#include "foundation/xml/XmlText.h"
#include "plugins/zoneplan/StyleTable.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

int Fail(const QString& text)
{
    std::fprintf(stderr, "zoneplan-styletable: %s\n", text.toUtf8().constData());
    return 1;
}

QString Attr(const _tagXMLNode* node, QStringView name)
{
    const QString* v = node->GetAttrValue(name);
    return v ? *v : QString();
}

uint32_t Number(const QString& text)
{
    return uint32_t(std::strtoul(text.trimmed().toLatin1().constData(), nullptr, 0));
}

uint32_t FloatBits(const QString& text)
{
    const float f = text.trimmed().toFloat();
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The words of one group from "a,b,c"; floatAt: the position of a float word (-1 none).
bool Group(CVectorObjectStyle& style, const _tagXMLNode* node, QStringView name, int first, int count, int floatAt)
{
    const QString text = Attr(node, name);
    if (text.isEmpty()) return true;
    const QStringList parts = text.split(u',');
    if (parts.size() != count) return false;
    for (int i = 0; i < count; ++i)
        style.SetWord(first + i, i == floatAt ? FloatBits(parts[i]) : Number(parts[i]));
    return true;
}

QStringList Values(const _tagXMLNode* item, QStringView name)
{
    const QString* text = item->GetChildValue(name);
    return text ? text->split(u',', Qt::SkipEmptyParts) : QStringList();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) return Fail(u"usage: zoneplan-styletable SOURCE.xml OUT.bin OUT.cpp"_s);
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) return Fail(u"cannot read "_s + source.fileName());
    const QByteArray text = source.readAll();
    _tagXMLNode root;
    if (!root.LoadUtf8(text.constData(), text.size()) || root.m_name != u"StyleTable"_s)
        return Fail(u"not a style table source"_s);

    CStyleCatalog catalog;
    std::vector<std::unique_ptr<CTPStyleTable::SStyleItem>> items;
    for (int i = 0; i < root.GetChildCount(); ++i) {
        const _tagXMLNode* node = root.GetChild(i);
        if (node->m_name == u"Catalog"_s) {
            catalog.m_name = Attr(node, u"name");
            catalog.m_guid = XmlParseGuid(Attr(node, u"guid"));
            for (int j = 0; j < node->GetChildCount(); ++j) {
                const _tagXMLNode* e = node->GetChild(j);
                const GUID guid = XmlParseGuid(Attr(e, u"guid"));
                if (e->m_name == u"Line"_s) {
                    const int before = catalog.GetLineCount();
                    if (catalog.ImportLineStylesFromString(e->m_value, false) || catalog.GetLineCount() != before + 1)
                        return Fail(u"bad line style: "_s + e->m_value);
                    catalog.GetLineStyle(before)->m_guid = guid;
                } else if (e->m_name == u"Symbol"_s) {
                    auto* symbol = new CStyleCatalogElementSymbol;
                    symbol->m_name = Attr(e, u"name");
                    symbol->m_width = Attr(e, u"width").toDouble();
                    symbol->m_height = Attr(e, u"height").toDouble();
                    symbol->m_anchorX = symbol->m_width / 2;
                    symbol->m_anchorY = symbol->m_height / 2;
                    symbol->m_guid = guid;
                    catalog.UpdateSymbolStyle(-1, symbol, true);
                    symbol->m_guid = guid;
                } else if (e->m_name == u"Fill"_s) {
                    auto* fill = new CStyleCatalogElementFill;
                    fill->m_name = Attr(e, u"name");
                    catalog.UpdateFillStyle(-1, fill, true);
                    fill->m_guid = guid;
                }
            }
            for (int k = 0; k < catalog.GetLineCount(); ++k) {
                catalog.GetLineStyle(k)->m_catalogGuid = catalog.m_guid;
                catalog.GetLineStyle(k)->m_catalogName = catalog.m_name;
            }
        } else if (node->m_name == u"Item"_s) {
            auto item = std::make_unique<CTPStyleTable::SStyleItem>();
            item->layerName = Attr(node, u"layer").toUpper();
            item->typeMask = int32_t(Number(Attr(node, u"types")));
            if (const _tagXMLNode* style = node->GetChild(u"Style")) {
                if (!Group(item->style, style, u"point", 0, 4, -1) || !Group(item->style, style, u"line", 4, 5, 2) ||
                    !Group(item->style, style, u"outline", 9, 5, 2) || !Group(item->style, style, u"fill", 14, 4, -1))
                    return Fail(u"bad style of an item of "_s + item->layerName);
            }
            item->classId = Values(node, u"CLASSID");
            item->status = Values(node, u"STATUS");
            item->regStatus = Values(node, u"REG_STATUS");
            for (int j = 0; j < node->GetChildCount(); ++j) {
                const _tagXMLNode* other = node->GetChild(j);
                if (other->m_name != u"Other"_s) continue;
                auto column = std::make_unique<CTPStyleTable::SStyleItem::SOtherColumn>();
                column->column = Attr(other, u"column");
                column->values = other->m_value.split(u',', Qt::SkipEmptyParts);
                item->others.push_back(std::move(column));
            }
            items.push_back(std::move(item));
        }
    }
    std::vector<const CTPStyleTable::SStyleItem*> list;
    for (const auto& item : items) list.push_back(item.get());
    const QByteArray table = CTPStyleTable::WriteTable(catalog, list);

    QFile bin(QString::fromLocal8Bit(argv[2]));
    if (!bin.open(QIODevice::WriteOnly) || bin.write(table) != table.size()) return Fail(u"cannot write "_s + bin.fileName());
    QByteArray cpp = "// Generated from the style table source; do not edit.\n#include <cstdint>\n"
                     "extern const unsigned char zoneplan_style_table[] = {";
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (i % 16 == 0) cpp += "\n   ";
        cpp += ' ' + QByteArray::number(uint8_t(table[i])) + ',';
    }
    cpp += "\n};\nextern const uint32_t zoneplan_style_table_size = " + QByteArray::number(table.size()) + ";\n";
    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly) || out.write(cpp) != cpp.size()) return Fail(u"cannot write "_s + out.fileName());
    return 0;
}

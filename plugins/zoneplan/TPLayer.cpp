// Layer types: the schema and names readers, the structure check, creation, conversion, value
// rules and the optional-attribute bits.
#include "plugins/zoneplan/TPLayer.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/file/File.h"
#include "platform/ui/MessageBox.h"
#include "plugins/zoneplan/ZoneplanApp.h"
#include "render/styles/StyleCatalog.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>

using namespace Qt::StringLiterals;

// Turns a schema of layer types into live checks on open map layers: LoadLayers builds the types
// with their attributes, ApplyNames adds display names and enable conditions, and CheckLayer binds
// an open layer by uid. The order of m_attributes is the backbone, since an attribute's index is
// at once its column number in the stored layer and its bit number in the "options" column that
// follows the attributes. The object methods reach the layer through GetLayer, which gives null
// until CheckLayer or CreateLayer has bound one. ConvertLayer ties the parts together: it sets the
// old files aside, creates a layer from the schema and copies the objects across.
bool TP_Attribute::sm_compilePatterns = true;

namespace {

// An integer attribute of the schema: 0 when missing or empty, else as strtol reads it with
// base 0 (decimal, "0x" hexadecimal, a leading 0 octal).
int32_t ReadInt(const _tagXMLNode* node, QStringView name)
{
    const QString* text = node->GetAttrValue(name);
    if (!text || text->isEmpty()) return 0;
    // strtol stops at the first character it cannot use, so "12px" gives 12 and text without a
    // leading number gives 0, the same as a missing attribute.
    const QByteArray bytes = text->trimmed().toLatin1();
    return int32_t(std::strtol(bytes.constData(), nullptr, 0));
}

// A missing attribute and an empty one look the same to the caller: both come back as an empty
// string.
QString Attr(const _tagXMLNode* node, QStringView name)
{
    const QString* text = node->GetAttrValue(name);
    return text ? *text : QString();
}

// The position after leading white space.
qsizetype SkipSpace(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace()) ++i;
    return i;
}

// A decimal integer within 32 bits at the start of the text (after white space).
bool LeadingInt(const QString& value, int64_t& out)
{
    qsizetype i = SkipSpace(value);
    bool negative = false;
    // One sign at most is taken; a second one is not a digit, so "+-5" ends with no digits read
    // and is refused.
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) negative = value[i++] == u'-';
    const qsizetype digits = i;
    int64_t n = 0;
    while (i < value.size() && value[i] >= u'0' && value[i] <= u'9') {
        n = n * 10 + (value[i].unicode() - u'0');
        // Checked after each digit, so n stays far from the limit of 64 bits however long the text
        // is. The bound is one above INT32_MAX because the sign is applied later: 2147483648 has
        // to survive here for "-2147483648" to be accepted, and without the minus it fails the
        // range test below.
        if (n > int64_t(INT32_MAX) + 1) return false;
        ++i;
    }
    // Text after the digits is not looked at, so "12 m" is read as 12, while an empty string or a
    // lone sign fails here.
    if (i == digits) return false;
    n = negative ? -n : n;
    if (n < INT32_MIN || n > INT32_MAX) return false;
    out = n;
    return true;
}

// A decimal floating-point number within the range of a double at the start of the text.
bool LeadingDouble(const QString& value)
{
    qsizetype i = SkipSpace(value);
    // from_chars takes a leading minus but no plus, so one plus is stepped over by hand; a second
    // one is refused below.
    if (i < value.size() && value[i] == u'+') ++i;
    QByteArray bytes;
    // from_chars needs plain bytes, so the ASCII run is copied up to the first other character.
    // What follows the number does not matter.
    for (qsizetype j = i; j < value.size() && value[j].unicode() < 0x80; ++j) bytes += char(value[j].unicode());
    if (bytes.isEmpty() || bytes[0] == '+') return false;
    double d = 0;
    // The decimal separator is the point whatever the locale: "1,5" is accepted on the strength of
    // its leading 1. A value such as "1e999" sets an out-of-range error and is refused.
    const auto r = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), d, std::chars_format::general);
    return r.ec == std::errc() && r.ptr != bytes.constData();
}

// Gives null for a null layer as well as for one of another type, so callers need a single test.
CVectorGeoLayer* AsVector(CGeoLayer* layer)
{
    return layer && layer->GetType() == CGeoLayer::TYPE_VECTOR ? dynamic_cast<CVectorGeoLayer*>(layer) : nullptr;
}

// The extensions that make up one stored layer on disk; ConvertLayer renames them as a set, and
// its undo walks the same strings.
const char16_t* kMapFiles[] = {u".geoind", u".geotab", u".geomap"};

}  // namespace

QString tp::ColumnText(CVectorGeoLayer* layer, CVectorObjIndex* object, const QString& column)
{
    // A missing column yields the marker text instead of an empty string, which keeps it distinct
    // from a column that is there but empty.
    const int number = layer->GetAttrColumnNumberByName(column);
    if (number < 0) return QString::fromUtf16(kColumnNotFound);
    return layer->AttrGetAsString(object, number);
}

// ---- TP_Attribute ------------------------------------------------------------------------

TP_Attribute* TP_Attribute::LoadFromXML(const _tagXMLNode* node, const QString& layerName)
{
    // Held by unique_ptr while it is filled, so an exception does not leak it; the caller owns the
    // released pointer, and TP_Layer deletes those in m_attributes.
    auto a = std::make_unique<TP_Attribute>();
    a->m_name = Attr(node, u"name");
    // The display name starts as the column name and stays so unless ApplyNames finds a non-empty
    // one.
    a->m_viewName = a->m_name;
    a->m_description = Attr(node, u"descr");
    a->m_minOccurs = ReadInt(node, u"minOccurs");
    a->m_minLength = ReadInt(node, u"minLength");
    a->m_maxLength = ReadInt(node, u"maxLength");
    a->m_pattern = Attr(node, u"pattern");
    const QString type = Attr(node, u"type");
    // The comparison is exact, case included. An unknown type becomes eNone, which is stored in a
    // string column and gets no number check in Validate.
    a->m_type = type == u"STRING"_s ? eString
              : type == u"INT"_s ? eInt
              : type == u"POSITIVE_INT"_s ? ePositiveInt
              : type == u"DOUBLE"_s ? eDouble
                                   : eNone;
    if (!a->m_pattern.isEmpty() && sm_compilePatterns) {
        try {
            // The wregex constructor throws on a bad pattern. The catch leaves m_compiledPattern
            // null, which Validate takes as no pattern rule, so one bad expression does not stop
            // the schema from loading.
            a->m_compiledPattern = std::make_unique<std::wregex>(a->m_pattern.toStdWString(), std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            CGisError::Error(3, u"TP_Attribute::LoadFromXML, слой %s, поле %s: некорректное регулярное выражение %s",
                             layerName, a->m_name, a->m_pattern);
        }
    }
    for (int i = 0; i < node->GetChildCount(); ++i) {
        const _tagXMLNode* child = node->GetChild(i);
        if (child->m_name != u"ValidValue"_s) continue;
        SDictItem item;
        item.value = Attr(child, u"v");
        item.description = Attr(child, u"d");
        item.descriptionUpper = item.description.toUpper();
        a->m_dictionary.push_back(std::move(item));
    }
    return a.release();
}

// Used both to build the columns of a new layer and to compare those of an open one, so a change
// here makes CheckLayer reject layers stored with the former column type.
uint32_t TP_Attribute::GetColumnType() const
{
    switch (m_type) {
    case eInt:
    case ePositiveInt: return ATTRTYPE_INT;
    case eDouble: return ATTRTYPE_DOUBLE;
    default: return ATTRTYPE_STRING;
    }
}

// Rules run from the cheapest to the regular expression and the first broken one gives the
// message.
QString TP_Attribute::Validate(const QString& value) const
{
    if (m_minOccurs > 0 && value.isEmpty()) return u"значение не должно быть пустым"_s;
    // A dictionary settles the matter alone: a listed value is valid without the length, type and
    // pattern rules being tried. The match is exact, so an empty value passes only when the
    // dictionary lists an empty one.
    if (!m_dictionary.empty()) {
        for (const SDictItem& item : m_dictionary)
            if (item.value == value) return QString();
        return u"значение не соответствует справочнику"_s;
    }
    // A limit of -1 switches that length rule off. A limit missing from the schema was read as 0,
    // which for the maximum admits nothing but empty text.
    if (m_minLength != -1 && value.size() < m_minLength) return u"длина значения менее минимальной длинны"_s;
    if (m_maxLength != -1 && value.size() > m_maxLength) return u"длина значения превысила максимальную длинну"_s;
    if (m_type == eInt || m_type == ePositiveInt) {
        int64_t n = 0;
        if (!LeadingInt(value, n)) return u"ожидается целое число"_s;
        // The integer type check has already passed here, so "0" and "-3" get the message about
        // positive numbers rather than the one about integers.
        if (m_type == ePositiveInt && n <= 0) return u"ожидается целое положительное число"_s;
    }
    if (m_type == eDouble && !LeadingDouble(value)) return u"ожидается вещественное число"_s;
    // regex_match wants the whole value to fit the pattern, not a part of it, so patterns need no
    // anchors.
    if (m_compiledPattern && !std::regex_match(value.toStdWString(), *m_compiledPattern))
        return u"не соответствует регулярному выражению"_s;
    return QString();
}

// ---- TP_Layer: catalogue -------------------------------------------------------------------

TP_Layer::TP_Layer(ZONEPLAN_APP* plugin, const QString& name, const QString& description)
    : m_plugin(plugin), m_name(name), m_viewName(name), m_description(description),
      m_searchKey((name + u' ' + description).toUpper())
{
}

// m_attributes holds raw owning pointers; the class cannot be copied, which keeps each from being
// deleted twice.
TP_Layer::~TP_Layer()
{
    for (TP_Attribute* a : m_attributes) delete a;
}

// An engine set with SetGisMain wins over the plug-in's, and the global one is the last resort.
// The result may still be null, which callers test.
CGisMain* TP_Layer::GetGisMain() const
{
    if (m_gis) return m_gis;
    if (m_plugin && m_plugin->m_pGisMain) return m_plugin->m_pGisMain;
    return CGisMain::GetGisMain();
}

TP_Attribute* TP_Layer::FindAttribute(const QString& name) const
{
    for (TP_Attribute* a : m_attributes)
        if (a->m_name == name) return a;
    return nullptr;
}

QString TP_Layer::LoadLayers(const QString& path, std::vector<TP_Layer*>& list, ZONEPLAN_APP* plugin)
{
    // The failing returns all come before the loop, so on an error the list is left as it was. The
    // types appended later are released raw pointers, for the holder of the list to delete.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return u"Ошибка открытия файла \""_s + path + u'"';
    const QByteArray bytes = file.readAll();
    _tagXMLNode root;
    if (!root.LoadUtf8(bytes.constData(), bytes.size()) || root.m_name != u"Layers"_s)
        return u"TP_Layer::LoadLayers, некорректный файл"_s;
    for (int i = 0; i < root.GetChildCount(); ++i) {
        const _tagXMLNode* node = root.GetChild(i);
        if (node->m_name != u"Layer"_s) continue;
        auto layer = std::make_unique<TP_Layer>(plugin, Attr(node, u"name"), Attr(node, u"descr"));
        layer->m_gType = ReadInt(node, u"gType");
        for (int j = 0; j < node->GetChildCount(); ++j) {
            const _tagXMLNode* child = node->GetChild(j);
            // The order of the elements in the file becomes the order of columns and option bits,
            // so moving an attribute in the schema changes what stored layers have to look like.
            if (child->m_name == u"Attribute"_s) layer->m_attributes.push_back(TP_Attribute::LoadFromXML(child, layer->m_name));
        }
        list.push_back(layer.release());
    }
    return QString();
}

QString TP_Layer::ApplyNames(const QString& path, std::vector<TP_Layer*>& list)
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    if (!root) return u"TP_Layer::ApplyNames, проблема при чтении файла"_s;
    if (root->m_name != u"Layers"_s) return u"TP_Layer::ApplyNames, не соответствует XML"_s;
    for (int i = 0; i < root->GetChildCount(); ++i) {
        const _tagXMLNode* node = root->GetChild(i);
        if (node->m_name != u"Layer"_s) continue;
        const QString name = Attr(node, u"name");
        TP_Layer* layer = nullptr;
        for (TP_Layer* l : list)
            if (l->m_name == name) {
                layer = l;
                break;
            }
        // Names for types or attributes the schema does not have are passed over without an error.
        if (!layer) continue;
        if (const QString view = Attr(node, u"viewName"); !view.isEmpty()) layer->m_viewName = view;
        for (int j = 0; j < node->GetChildCount(); ++j) {
            const _tagXMLNode* child = node->GetChild(j);
            if (child->m_name != u"Attr"_s) continue;
            TP_Attribute* a = layer->FindAttribute(Attr(child, u"name"));
            if (!a) continue;
            if (const QString view = Attr(child, u"viewName"); !view.isEmpty()) a->m_viewName = view;
            const QString enable = Attr(child, u"enable");
            if (enable.isEmpty()) continue;
            auto condition = std::make_unique<TP_Attribute::SEnable>();
            // Splits at the first equals sign: "KIND=1,2" gives the column KIND with the values 1
            // and 2, and the values are not trimmed. Without the sign the list of values stays
            // empty, and such a condition never holds in CheckEnableConditions.
            const qsizetype eq = enable.indexOf(u'=');
            condition->column = eq < 0 ? enable : enable.left(eq);
            if (eq >= 0) condition->values = enable.mid(eq + 1).split(u',', Qt::SkipEmptyParts);
            // Conditions add up and are not replaced, so several "Attr" elements for one attribute
            // give alternatives, and applying the same file again to the same list doubles them.
            a->m_enable.push_back(std::move(condition));
        }
    }
    return QString();
}

// ---- TP_Layer: binding and structure ---------------------------------------------------------

bool TP_Layer::CheckLayer(CVectorGeoLayer* layer)
{
    if (!layer) return false;
    // A layer of another name leaves the present binding alone, so each type can be offered any
    // layer that was opened.
    if (QFileInfo(layer->GetStoragePath()).completeBaseName() != m_name) return false;
    // Bound before the structure is checked: a layer with wrong columns keeps its uid here
    // together with m_error, and GetLayer holds it back until the error is cleared.
    m_boundLayer = layer->m_uid;
    m_error.clear();
    const CAttrsDescription& columns = layer->m_attrDescription;
    const int count = int(m_attributes.size());
    if (columns.GetFieldsCount() < count) {
        m_error = u"Количество фактических полей меньше количества необходимых"_s;
        return false;
    }
    // Name and type have to agree position by position, because the other methods use the
    // attribute's index as the column number.
    for (int i = 0; i < count; ++i) {
        const CAttrField& f = columns.GetField(i);
        if (f.m_name != m_attributes[size_t(i)]->m_name || f.m_type != m_attributes[size_t(i)]->GetColumnType()) {
            m_error = u"Не соответствует структура"_s;
            return false;
        }
    }
    // "options" has to stand right behind the attributes: with three of them in columns 0 to 2 it
    // is expected at 3. Further columns after it are allowed.
    int options = -1;
    for (int i = 0; i < columns.GetFieldsCount(); ++i)
        if (columns.GetField(i).m_name == QStringView(tp::kOptionsColumn)) {
            options = i;
            break;
        }
    if (options < 0)
        m_error = u"Не найдено поле \"options\""_s;
    else if (options != count)
        m_error = u"Поле \"options\" ожидается после поля %1"_s.arg(count ? m_attributes.back()->m_name : QString());
    else if (columns.GetField(options).m_type != ATTRTYPE_INT64)
        m_error = u"Поле \"options\" должно иметь тип целое(64 бита)"_s;
    return m_error.isEmpty();
}

// The layer is looked up by uid on each call, not kept as a pointer, so a layer closed meanwhile
// shows up as null and the stale binding is dropped.
CVectorGeoLayer* TP_Layer::GetLayer()
{
    if (!m_error.isEmpty() || m_boundLayer < 0) return nullptr;
    CGisMain* gis = GetGisMain();
    CVectorGeoLayer* layer = gis ? AsVector(gis->GetLayerByUID(m_boundLayer)) : nullptr;
    if (!layer) Unbind();
    return layer;
}

// True tells the caller that this type has lost its layer; null entries in the array are skipped.
bool TP_Layer::OnLayersClosed(CGeoLayersArray* layers)
{
    if (!layers || m_boundLayer < 0) return false;
    for (CGeoLayer* l : *layers)
        if (l && l->m_uid == m_boundLayer) {
            Unbind();
            return true;
        }
    return false;
}

void TP_Layer::BuildDescription(CAttrsDescription& description) const
{
    for (const TP_Attribute* a : m_attributes)
        description.AddField(CAttrField(a->GetColumnType(), 0, a->m_name, a->m_description));
    // Added last so that its column number equals the count of attributes, the place where
    // CheckLayer and GetEnabledFiledsValue look for it.
    description.AddField(CAttrField(ATTRTYPE_INT64, 0, QString::fromUtf16(tp::kOptionsColumn), u"Включение необязательных полей"_s));
    description.CountDispsAndSize();
}

// The folder is joined to the name as it stands, so it has to end with a slash. The type is
// unbound first and stays so on failure. The engine calls return non-zero for an error.
bool TP_Layer::CreateLayer(const QString& folder, const CGeoProjectionNamed* projection)
{
    Unbind();
    CGisMain* gis = GetGisMain();
    if (!gis) return false;
    CAttrsDescription description;
    BuildDescription(description);
    CVectorLayerStorageFile storage(folder + m_name);
    if (gis->CreateNewLayer(&storage, 3, projection, &description)) return false;
    CVectorGeoLayer* layer = nullptr;
    if (gis->OpenVectorLayer(storage, &layer) || !layer) return false;
    m_boundLayer = layer->m_uid;
    return true;
}

// Works in a fixed order: save what is needed from the open layer, close it, rename its files,
// create the new layer under the old name, then copy the objects. Each failure shows a message box
// and also fills error when one is given.
bool TP_Layer::ConvertLayer(QString* error)
{
    CGisMain* gis = GetGisMain();
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        plat::MessageBox(nullptr, text, u"Ошибка"_s, plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    };
    CVectorGeoLayer* old = gis ? gis->GetVectorLayerByName(m_name, false) : nullptr;
    if (!old) return fail(u"Слой %1 не открыт"_s.arg(m_name));
    const QString base = old->GetStoragePath();
    // Keeps the trailing slash that CreateLayer relies on: "/maps/Zone" gives "/maps/".
    const QString folder = base.left(base.lastIndexOf(u'/') + 1);
    // A copy, because the layer it comes from is closed before the new one is created.
    const CGeoProjectionNamed projection = old->m_projection;
    // The catalog the old objects' styles point into goes over with them.
    CStyleCatalog catalog;
    if (const CStyleCatalog* own = old->PeekStyleCatalog()) catalog = *own;
    if (!gis->DoCloseLayer(old, true)) return fail(u"Слой %1 не закрыт, он не конвертирован"_s.arg(m_name));
    Unbind();

    const QString aside = folder + u'_' + m_name;
    std::vector<const char16_t*> moved;
    // Puts back just the files already renamed, then reopens the layer and lets CheckLayer bind it
    // again, since closing it had dropped the binding.
    auto undo = [&] {
        for (const char16_t* ext : moved) plat::MoveFile(aside + QString::fromUtf16(ext), base + QString::fromUtf16(ext), true);
        CVectorGeoLayer* back = nullptr;
        gis->OpenVectorLayer(CVectorLayerStorageFile(base), &back);
        if (back) CheckLayer(back);
    };
    for (const char16_t* ext : kMapFiles) {
        const QString from = base + QString::fromUtf16(ext);
        if (!plat::FileExists(from)) continue;
        if (plat::MoveFile(from, aside + QString::fromUtf16(ext), true) != plat::FileError::None) {
            undo();
            return fail(u"Слой %1 не конвертирован: не удалось переименовать файл %2"_s.arg(m_name, from));
        }
        // Recorded after the rename has succeeded, so undo does not touch a file that was never
        // moved.
        moved.push_back(ext);
    }
    if (!CreateLayer(folder, projection.m_type != CGeoProjection::eNone ? &projection : nullptr)) {
        undo();
        return fail(u"Слой %1 не конвертирован: не удалось создать слой"_s.arg(m_name));
    }
    // CreateLayer has just bound the new layer, so GetLayer finds it by the type's own uid.
    CVectorGeoLayer* target = GetLayer();
    CVectorGeoLayer* source = nullptr;
    if (gis->OpenVectorLayer(CVectorLayerStorageFile(aside), &source) || !source || !target)
        return fail(u"Слой %1: не удалось открыть старый слой %2"_s.arg(m_name, aside));
    if (!catalog.IsEmpty()) *target->GetStyleCatalog() = catalog;

    // Copies are inserted under their old uids, so the loader is first asked for enough new ones
    // to span them: with a highest uid of 41 it asks for 42, the count from 0 to 41. An empty
    // source keeps -1 and asks for none.
    int64_t lastUid = -1;
    source->ForEachEntry([&](CVectorObjIndex* e) { lastUid = std::max(lastUid, e->m_uid); });
    auto* loader = gis->GetVectorLoader();
    int64_t first = 0;
    if (loader && lastUid >= 0) loader->GetNewObjectUID(target, &first, lastUid + 1);

    const int sourceColumns = source->m_attrDescription.GetFieldsCount();
    // Old column number to new column number, matched by name, so columns may have changed place.
    // Old columns that the schema lacks keep -1 and are not copied.
    std::vector<int> map(size_t(sourceColumns), -1);
    for (int i = 0; i < sourceColumns; ++i) {
        const QString& name = source->m_attrDescription.GetField(i).m_name;
        for (int j = 0; j < target->m_attrDescription.GetFieldsCount(); ++j)
            if (target->m_attrDescription.GetField(j).m_name == name) {
                map[size_t(i)] = j;
                break;
            }
    }
    std::vector<CVectorObjIndex*> entries;
    source->ForEachEntry([&](CVectorObjIndex* e) {
        // Entries with neither geometry nor attributes have nothing to carry over and are left
        // out.
        if (e->HasGeometryOrAttributes()) entries.push_back(e);
    });
    // One failed object does not stop the copying. The text is overwritten each time, so the final
    // message names the last object that failed.
    QString problem;
    for (CVectorObjIndex* e : entries) {
        CValue geometry;
        const bool hasGeometry = e->HasGeometry();
        const bool hasAttributes = e->HasAttributes();
        if (hasGeometry && source->GetGeoObject(e, &geometry)) {
            problem = u"объект %1 не прочитан"_s.arg(e->m_uid);
            continue;
        }
        CVectorObjIndex* copy = nullptr;
        // An object with attributes but no geometry is inserted with a null geometry, so it is
        // carried over as well.
        if (target->InsertGeoObject(hasGeometry ? &geometry : nullptr, hasAttributes, nullptr, &copy, e->m_uid) || !copy) {
            problem = u"объект %1 не скопирован"_s.arg(e->m_uid);
            continue;
        }
        if (!hasAttributes) continue;
        for (int i = 0; i < sourceColumns; ++i) {
            if (map[size_t(i)] < 0) continue;
            CValue value;
            bool isNull = true;
            // Null values and those that cannot be read are not written, so the new object keeps
            // what it was inserted with in that column.
            if (source->GetAttrValue(e, i, isNull, &value) || isNull) continue;
            target->Update(copy, map[size_t(i)], &value, nullptr, nullptr);
        }
    }
    gis->DoCloseLayer(source, false);
    // Checks the finished layer like any opened one, which binds it anew and sets m_error if its
    // structure is off.
    CheckLayer(target);
    if (!problem.isEmpty()) return fail(u"Слой %1 конвертирован не полностью: %2"_s.arg(m_name, problem));
    return true;
}

// ---- TP_Layer: objects -------------------------------------------------------------------

bool TP_Layer::GetEnabledFiledsValue(CVectorObjIndex* object, int64_t& value)
{
    CVectorGeoLayer* layer = GetLayer();
    if (!layer || !object) return false;
    const int position = int(m_attributes.size());
    const CAttrsDescription& columns = layer->m_attrDescription;
    // The column is checked by name and type before it is read, as its position is only assumed
    // from the attribute count. The output value is left unset on failure.
    if (position < columns.GetFieldsCount() && columns.GetField(position).m_name == QStringView(tp::kOptionsColumn) &&
        columns.GetField(position).m_type == ATTRTYPE_INT64) {
        value = layer->AttrGetAsInt64(object, position);
        return true;
    }
    CGisError::ErrorText(3, u"TP_Layer::GetEnabledFiledsValue, ошибка запроса флага доступности полей. Проверьте наличие "
                            u"64-х разрядного поля options"_s);
    return false;
}

bool TP_Layer::IsAttributeEnabled(const TP_Attribute* attribute, int64_t options, int* position) const
{
    int i = -1;
    // Compares pointers, not names, so the attribute has to be one of this type's own; another
    // gives position -1 and counts as disabled.
    for (size_t k = 0; k < m_attributes.size(); ++k)
        if (m_attributes[k] == attribute) {
            i = int(k);
            break;
        }
    if (position) *position = i;
    if (i < 0) return false;
    // With options 5, binary 101, positions 0 and 2 are on. The shift is done unsigned, and
    // positions from 64 up have no bit.
    const bool bit = i < 64 && (uint64_t(options) >> i) & 1;
    // A required attribute is enabled whatever its bit says.
    return bit || attribute->m_minOccurs != 0;
}

bool TP_Layer::SetAttributeEnabled(CVectorObjIndex* object, const TP_Attribute* attribute, bool on)
{
    int i = -1;
    // Called for the position alone; the 0 stands in for the options, and the result is ignored.
    IsAttributeEnabled(attribute, 0, &i);
    if (i < 0 || i >= 64) return false;
    int64_t options = 0;
    if (!GetEnabledFiledsValue(object, options)) return false;
    // Changes one bit and keeps the others: switching position 1 on turns 5 into 7, switching
    // position 0 off turns 5 into 4. The shifted 1 has to be 64 bits wide for positions from 32
    // up.
    uint64_t bits = uint64_t(options);
    if (on) bits |= uint64_t(1) << i;
    else bits &= ~(uint64_t(1) << i);
    return GetLayer()->AttrSetAsInt64(object, int(m_attributes.size()), int64_t(bits), nullptr, nullptr);
}

QString TP_Layer::CheckObjectType(CVectorObjIndex* object)
{
    CVectorGeoLayer* layer = GetLayer();
    // An object that cannot be loaded gets no message: empty text here means no mismatch was
    // found, not that the type was confirmed.
    if (!layer || !object || layer->LoadObject(object, CVectorObject::PART_MAP) || !object->m_object) return QString();
    // m_gType is a bit mask: 6 admits object types 2 and 4. A type whose gType is 0 matches no
    // object.
    if (!(object->m_object->GetObjectType() & m_gType)) return u"Не соответствует тип графического объекта"_s;
    return QString();
}

QString TP_Layer::CheckEnableConditions(CVectorObjIndex* object, const TP_Attribute* attribute, int64_t options)
{
    CVectorGeoLayer* layer = GetLayer();
    if (!layer || !attribute) return QString();
    bool holds = false;
    // One condition that holds is enough. An attribute without conditions ends with none holding
    // and gets no message.
    for (const auto& condition : attribute->m_enable) {
        const QString value = tp::ColumnText(layer, object, condition->column);
        if (condition->values.contains(value)) {
            holds = true;
            break;
        }
    }
    if (!holds) return QString();
    int i = -1;
    IsAttributeEnabled(attribute, options, &i);
    const bool bit = i >= 0 && i < 64 && (uint64_t(options) >> i) & 1;
    // Being required or already switched on satisfies the condition, so the message is for
    // optional attributes that are still off.
    if (attribute->m_minOccurs != 0 || bit) return QString();
    return u"Поле "_s + attribute->m_name + u" должно быть включено"_s;
}

// Validate is not run here, so the text goes to the layer as it is given. The returned text is
// empty in every case, including when no layer is bound.
QString TP_Layer::SetAttrValue(CVectorObjIndex* object, const QString& text, const TP_Attribute* attribute)
{
    if (CVectorGeoLayer* layer = GetLayer(); layer && attribute)
        layer->AttrSetAsString(object, attribute->m_name, text, nullptr, nullptr);
    return QString();
}

// The plug-in's catalogue of territorial-planning layer types: each type's attributes with their
// value rules, the readers of the schema and names files, the structure check that binds an open
// layer to its type, the creation and conversion of stored layers and the optional-attribute bits
// of the "options" column.
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <regex>
#include <vector>

class CGisMain;
class CGeoLayersArray;
class CGeoProjectionNamed;
class CVectorGeoLayer;
class CVectorObjIndex;
class CAttrsDescription;
class ZONEPLAN_APP;
struct _tagXMLNode;

class TP_Attribute {
public:
    enum EType : int32_t { eNone = 0, eString = 1, eInt = 2, ePositiveInt = 3, eDouble = 4 };

    struct SDictItem {
        QString value;
        QString description;
        QString descriptionUpper;
    };
    struct SEnable {
        QString column;
        QStringList values;
    };

    QString m_name;
    QString m_viewName;
    QString m_description;
    int32_t m_type = eNone;
    QString m_pattern;
    std::vector<SDictItem> m_dictionary;
    int32_t m_minOccurs = 0;
    int32_t m_minLength = 0;
    int32_t m_maxLength = 0;
    std::vector<std::unique_ptr<SEnable>> m_enable;
    std::unique_ptr<std::wregex> m_compiledPattern;

    // A new attribute from an "Attribute" element. A pattern that does not compile is reported
    // (code 3, naming the type, the attribute and the pattern) and checks nothing.
    static TP_Attribute* LoadFromXML(const _tagXMLNode* node, const QString& layerName = QString());
    // The message of the first rule the value breaks; empty when valid.
    QString Validate(const QString& value) const;
    bool IsOptional() const { return m_minOccurs == 0; }

    // The column type of a stored layer for this attribute.
    uint32_t GetColumnType() const;

    // Off: patterns are kept as text and never compiled (the fuzz targets read with it off).
    static bool sm_compilePatterns;
};

class TP_Layer {
public:
    TP_Layer(ZONEPLAN_APP* plugin, const QString& name, const QString& description);
    ~TP_Layer();
    TP_Layer(const TP_Layer&) = delete;
    TP_Layer& operator=(const TP_Layer&) = delete;

    int32_t m_gType = 0;
    std::vector<TP_Attribute*> m_attributes;  // owned

    // Reads the schema file, appending one type per "Layer"; the error text, empty on success.
    static QString LoadLayers(const QString& path, std::vector<TP_Layer*>& list, ZONEPLAN_APP* plugin);
    // Gives the types of the list the display names and enable conditions of "names.xml".
    static QString ApplyNames(const QString& path, std::vector<TP_Layer*>& list);

    // The engine the type works in (the plug-in's, or the one given for work without it).
    CGisMain* GetGisMain() const;
    void SetGisMain(CGisMain* gis) { m_gis = gis; }

    // Binds the layer when its file name is the type's name; true when its structure is right.
    bool CheckLayer(CVectorGeoLayer* layer);
    // The bound open layer; null while the structure is wrong or when it is gone (then unbound).
    CVectorGeoLayer* GetLayer();
    // A new stored layer folder + name with the schema's columns, opened and bound.
    bool CreateLayer(const QString& folder, const CGeoProjectionNamed* projection);
    // Rebuilds the open layer of the type's name with the schema's structure; its old files stay
    // beside it under "_" + name. False (and the layer as it was) when that could not be done.
    bool ConvertLayer(QString* error = nullptr);
    bool GetEnabledFiledsValue(CVectorObjIndex* object, int64_t& value);
    bool IsAttributeEnabled(const TP_Attribute* attribute, int64_t options, int* position = nullptr) const;
    bool SetAttributeEnabled(CVectorObjIndex* object, const TP_Attribute* attribute, bool on);
    QString CheckObjectType(CVectorObjIndex* object);
    QString CheckEnableConditions(CVectorObjIndex* object, const TP_Attribute* attribute, int64_t options);
    QString SetAttrValue(CVectorObjIndex* object, const QString& text, const TP_Attribute* attribute);
    bool OnLayersClosed(CGeoLayersArray* layers);

    QString GetName() const { return m_name; }
    QString GetViewName() const { return m_viewName; }
    QString GetDescription() const { return m_description; }
    QString GetError() const { return m_error; }
    const QString& GetSearchKey() const { return m_searchKey; }
    int64_t GetBoundLayerUID() const { return m_boundLayer; }
    void Unbind()
    {
        m_boundLayer = -1;
        m_error.clear();
    }
    // The first attribute of that name (exact), or null.
    TP_Attribute* FindAttribute(const QString& name) const;
    // The stored layer's columns: one per attribute, then "options".
    void BuildDescription(CAttrsDescription& description) const;

    ZONEPLAN_APP* m_plugin = nullptr;

private:
    friend class ZONEPLAN_APP;
    QString m_name;
    QString m_viewName;
    QString m_description;
    QString m_searchKey;
    int64_t m_boundLayer = -1;
    QString m_error;
    CGisMain* m_gis = nullptr;
};

// Texts shared by the plug-in's code.
namespace tp {
inline constexpr char16_t kOptionsColumn[] = u"options";
inline constexpr char16_t kColumnNotFound[] = u"<< Column not found >>";
// The value of a column of an object as text; kColumnNotFound when the layer lacks it.
QString ColumnText(CVectorGeoLayer* layer, CVectorObjIndex* object, const QString& column);
}  // namespace tp

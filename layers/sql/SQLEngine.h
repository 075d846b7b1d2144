// Runs one SQL statement over the engine's open vector and query layers: a SELECT builds a
// query layer, INSERT, UPDATE and DELETE change stored layers.
#pragma once
#include "layers/VectorQueryLayer.h"
#include "layers/expr/ExpressionTerm.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class CGisError;
class CGisMain;
class CUndoInstance;
class CVectorGeoLayer;
class CVectorQueryLayer;
struct SGisFrameXMLParams;

class CSQLEngine {
public:
    struct CFieldStruct {
        QString m_expression;
        QString m_alias;
    };
    struct CJoinStruct {
        int m_kind = 0;  // 0 first or after a comma, 1 INNER, 2 LEFT, 3 RIGHT, 4 FULL
        QString m_table;
        QString m_alias;
        CVectorGeoLayer* m_layer = nullptr;  // not owned
        QString m_condition;
        bool IsEmpty() const { return m_kind == 0 && m_table.isEmpty() && m_alias.isEmpty() && m_condition.isEmpty(); }
    };
    struct COrderStruct {
        QString m_column;
        bool m_descending = false;
    };

    CSQLEngine();
    ~CSQLEngine();
    CSQLEngine(const CSQLEngine&) = delete;
    CSQLEngine& operator=(const CSQLEngine&) = delete;

    void SetParams(CUndoInstance* undo, bool openResult);
    CGisError* Execute(const QString& text);

    CGisError* GetSourceLayersFromQuery(const QString& text, CExpressionTerm::SParseParams* params);
    QString CreateSelectString(const QString& text, SGisFrameXMLParams* params, const QString* intoName);
    static QString ConvertTableName(const QString& name, SGisFrameXMLParams* params, bool isColumn);
    CGisError* ExecuteSubQuery(const QString& text, CVectorQueryLayer* layer, bool oneColumn);

    // Statement text as Execute keeps it: line ends and tabs as spaces, no double spaces.
    static QString NormalizeText(const QString& text);
    // Index of word in the space-separated list, ignoring case; -1 when absent or empty.
    static int FindStringInList(const QString& list, QStringView word);
    // The word that ends text (its last character is the separator that ended it) when it is in
    // the list: before = the text before the separator in front of it, the result its position.
    static int FindLastWordInList(const QString& list, const QString& text, QString& before, QString& word);

    // The parsed SELECT (read by tests and the tools).
    const std::vector<CFieldStruct>& Fields() const { return m_fields; }
    bool IsStar() const { return m_star; }
    const std::vector<CJoinStruct>& Sources() const { return m_sources; }
    const QString& Where() const { return m_where; }
    const QStringList& GroupBy() const { return m_groupBy; }
    const std::vector<COrderStruct>& OrderBy() const { return m_orderBy; }
    const QString& Into() const { return m_into; }

    // Parses m_text (the statement after normalising) into the description.
    CGisError* CreateSelectDescription(bool analyse);
    void SetText(const QString& text) { m_text = NormalizeText(text); }
    CGisError* SetAliaceForColumn();
    CGisError* SelectTestColumnsForAggregateFunctions(bool* grouped);

protected:
    CGisError* SourceAnalize();
    CGisError* SelectExecuteWork(CVectorQueryLayer* layer);
    CGisError* SelectExecuteSimpleWorkBase(CVectorQueryLayer* layer);
    CGisError* SelectExecuteSimpleWorkQuery(CVectorQueryLayer* layer);
    CGisError* SelectExecuteComplexWork(CVectorQueryLayer* layer);
    void SelectAddOtherSourceToLayer(CVectorQueryLayer* layer, const QStringList& names);
    CGisError* SelectExecuteGroupClause(CVectorQueryLayer** layer);
    CGisError* SelectExecuteOrderClause(CVectorQueryLayer* layer);
    CGisError* SelectAddColumnsToResultTable(CVectorQueryLayer* layer);
    void SelectPrepareColumn(CVectorQueryLayer::CColumn* column, CVectorQueryLayer* layer, const QString& text);

    CGisError* CreateDeleteDescryption();
    CGisError* DeleteExecuteWork();
    CGisError* CreateUpdateDescryption();
    CGisError* UpdateExecuteWork();
    void FreeUpdateVariables();
    CGisError* CreateInsertDescryption();
    CGisError* InsertExecuteWork();

private:
    void ClearSelectDescription();
    CGisError* BuildSourceExpression(class CLayerExpression* expression, bool withAliases, bool byName);

    CUndoInstance* m_undo = nullptr;
    QString m_text;
    bool m_openResult = false;
    std::vector<CFieldStruct> m_fields;
    bool m_star = false;
    std::vector<CJoinStruct> m_sources;
    QString m_where;
    QStringList m_groupBy;
    std::vector<COrderStruct> m_orderBy;
    QString m_into;
    CGisMain* m_gis = nullptr;
    bool m_selectResult = false;  // no INTO: the rows are selected in their base layers
    // DELETE and UPDATE.
    struct CUpdateColumn {
        QString m_name;
        int m_column = -1;
        QString m_value;
    };
    std::vector<CUpdateColumn> m_updateColumns;
    QString m_targetName;
    QString m_condition;
    CVectorGeoLayer* m_target = nullptr;
    // INSERT.
    QString m_insertTable;
    QStringList m_insertColumns;
    bool m_insertAllColumns = true;
    QString m_insertValues;  // the VALUES list, or the SELECT text
    bool m_insertFromSelect = false;
};

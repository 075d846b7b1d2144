// Minimal JSON reader for web-service answers: objects, arrays and values kept as text.
// Lookups never fail: a missing member or index yields the shared empty item.
#pragma once
#include <QHash>
#include <QString>
#include <QVector>

class CJSONItem {
public:
    enum EKind { eNull = 0, eValue = 1, eObject = 2, eArray = 3 };
    // Token kinds of GetWord.
    enum EToken { tUnknown = 0, tEnd = 1, tWord = 2, tArrayBegin = 4, tArrayEnd = 5, tObjectBegin = 6,
                  tObjectEnd = 7, tColon = 8 };

    CJSONItem() = default;
    ~CJSONItem();
    CJSONItem(const CJSONItem&) = delete;
    CJSONItem& operator=(const CJSONItem&) = delete;

    bool StartParseData(const char* text, int length);

    int GetKind() const { return m_kind; }
    QString asString() const;
    int asInt() const;
    double asDouble() const;
    const CJSONItem& operator[](int index) const;
    const CJSONItem& operator[](const QString& name) const;
    int GetCount() const;  // members or elements

    static int GetWord(const char* text, int length, int& pos, QString& word);

private:
    bool ParseData(const char* text, int length, int& pos, int depth);
    bool ParseValue(int token, const QString& word, const char* text, int length, int& pos, int depth,
                    CJSONItem*& out);
    void Clear();

    int m_kind = eNull;
    QString m_value;
    QHash<QString, CJSONItem*> m_members;
    QVector<CJSONItem*> m_elements;

    static const CJSONItem sm_empty;
};

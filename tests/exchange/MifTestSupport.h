// Small MIF files made by the tests, and a renderer that lays texts out by character count.
#pragma once
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "model/primitives/TextPrimitive.h"
#include "render/VectorRenderer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class CMifFiles {
public:
    QTemporaryDir m_dir;

    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
};

inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

inline QByteArray MifHeader(const QByteArray& columns = "Columns 1\n  a Integer\n")
{
    return "Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\n" + columns + "Data\n";
}

// Every line is as wide as its number of characters times 0.5 text heights.
class CFakeRenderer : public CVectorRenderer {
public:
    int m_calls = 0;
    CGisError* CalcTextPrimitive(CTextPrimitive* text) override
    {
        ++m_calls;
        for (int i = 0; i < text->m_lines.GetSize(); ++i) text->m_lines[i]->m_width = 0.5 * text->m_lines[i]->m_text.size();
        return nullptr;
    }
};

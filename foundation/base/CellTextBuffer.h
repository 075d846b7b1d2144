// A text buffer lent to cell texts read into texts without a buffer of their own (a new text made
// per cell): a walk reading every cell into a fresh text stops allocating, and a text the caller
// keeps is never written over (the lent buffer is written only while no other text shares it).
#pragma once
#include <QString>

class CCellTextBuffer {
public:
    // The text a cell is written into: text itself when it has a buffer of its own, else the
    // lent one.
    QString& For(QString& text)
    {
        // A text still holding the buffer lent to it keeps it for good.
        if (text.constData() == m_text.constData()) m_text = QString();
        if (text.isDetached()) return text;
        if (!m_text.isDetached()) {
            m_text = QString();
            m_text.reserve(32);
        }
        return m_text;
    }

    // Runs write(QString& out) over For(text) and leaves the written text in text.
    template <class F>
    auto Write(QString& text, F&& write)
    {
        QString& out = For(text);
        auto result = write(out);
        if (&out != &text) text = out;
        return result;
    }

private:
    QString m_text;
};

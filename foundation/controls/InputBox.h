// A one-line text prompt (template 10104, edit 11019).
#pragma once
#include "platform/ui/Dialog.h"

class CInputBox : public plat::CDialog {
public:
    CInputBox(QWidget* parent, const QString& caption, const QString& text);
    QString GetText() const { return m_text; }
    // Refers to the member itself, so a write changes what the next exchange shows, and the
    // reference dies with the box.
    QString& GetTextAsRef() { return m_text; }
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;

protected:
    QString m_caption;
    QString m_text;
};

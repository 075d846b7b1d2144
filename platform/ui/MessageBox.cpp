/*
 * Shows a modal message box described by Windows type bits and turns the pressed button back into
 * a Windows result code. The type splits into an icon part and a button part, each translated to
 * QMessageBox settings before the box runs. A hook kept here, when set, answers the call instead,
 * and no box is created.
 */
#include "platform/ui/MessageBox.h"

#include "platform/ui/Idle.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace plat {

namespace {
// Built on first use, so the hook can be set even during static initialisation of another source
// file.
MessageBoxHook& hook()
{
    static MessageBoxHook h;
    return h;
}
}  // namespace

void SetMessageBoxHook(MessageBoxHook h) { hook() = std::move(h); }

int MessageBox(QWidget* parent, const QString& text, const QString& caption, UINT type)
{
    if (hook())
        return hook()(parent, text, caption, type);
    QMessageBox box(parent);
    // Message boxes show their text as it stands, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowTitle(caption);
    // Bits 4 to 7 choose the icon and bits 0 to 3 the buttons: 0x34 is a warning with Yes and No.
    switch (type & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    switch (type & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MB_RETRYCANCEL: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    // The buttons speak the program's language, whatever Qt's own translation is.
    static const std::pair<QMessageBox::StandardButton, const char16_t*> kTexts[] = {
        {QMessageBox::Ok, u"ОК"}, {QMessageBox::Cancel, u"Отмена"}, {QMessageBox::Yes, u"Да"},
        {QMessageBox::No, u"Нет"}, {QMessageBox::Retry, u"Повтор"}};
    // The table lists more buttons than one box has; box.button() gives null for the absent ones.
    for (const auto& [button, label] : kTexts)
        if (QAbstractButton* b = box.button(button)) b->setText(QString::fromUtf16(label));
    // Lives until the return, so it spans the whole nested event loop of exec().
    ModalLoopScope modal;
    switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Retry: return IDRETRY;
    default: return IDCANCEL;
    }
}

}  // namespace plat

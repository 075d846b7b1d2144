// Message boxes with Windows types and results over QMessageBox.
#pragma once
#include "platform/ui/WinUser.h"

#include <QString>
#include <functional>

class QWidget;

namespace plat {

// MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL, MB_RETRYCANCEL with an MB_ICON*; returns IDOK,
// IDCANCEL, IDYES, IDNO or IDRETRY.
int MessageBox(QWidget* parent, const QString& text, const QString& caption = QString(), UINT type = MB_OK);

// Tests answer message boxes through a hook (empty: the real box).
using MessageBoxHook = std::function<int(QWidget* parent, const QString& text, const QString& caption, UINT type)>;
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace plat

// Pages of the exchange dialogs: the template keeps each page's controls inside a frame of its
// own; a page widget takes them over at the same places relative to the frame.
#pragma once
#include "platform/ui/Dialog.h"

#include <QString>

class QWidget;

namespace exchange_pages {

// A new page widget (owned by the caller until it is put into its container) holding every
// control of the dialog that lies wholly inside the frame; the frame is hidden. The frame's
// text into title when given.
QWidget* TakePage(plat::CDialog* dialog, int frameId, QString* title = nullptr);

// The dialog keeps its width and ends 12 pixels below the control (the OK button).
void FitHeightBelow(plat::CDialog* dialog, int controlId);

}  // namespace exchange_pages

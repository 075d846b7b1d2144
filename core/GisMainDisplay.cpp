/*
 * Shows an engine error as its code's description and own text on two lines; a null error counts
 * as OK.
 */
#include "core/GisMain.h"

#include "platform/ui/MessageBox.h"

int CGisMain::DisplayError(CGisError* error, bool retry)
{
    if (!error) return plat::IDOK;
    const QString text = plat::Format(u"%s\n%s", CGisError::DescribeErrorCode(error->m_code), error->m_text);
    return plat::MessageBox(m_mainWindow, text, QString(),
                            plat::MB_ICONERROR | (retry ? plat::MB_RETRYCANCEL : plat::MB_OK));
}

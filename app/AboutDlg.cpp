/*
 * Fills two modal dialogs laid out by the program's own templates. Run shows the about box, whose
 * OnInitDialog puts the engine's version into a label and turns two other labels into links. One
 * link opens its own text as an address; the other reads a text resource and passes it to the
 * second dialog.
 */
#include "app/AboutDlg.h"

#include "app/AppResources.h"
#include "core/GisMain.h"
#include "platform/text/Format.h"

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QUrl>

using namespace Qt::StringLiterals;

CAboutDlg::CAboutDlg(CGisMain* engine, QWidget* parent) : plat::CDialog(IDD, parent), m_engine(engine)
{
    SetFallbackTemplate(plat::FindDialogTemplate(velta::Resources(), IDD));
}

bool CAboutDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(IDC_ICON)))
        icon->setPixmap(velta::Icon(velta::IDR_MAINFRAME).pixmap(128, 128));
    const CVersionInfo* v = m_engine ? m_engine->GetGisVersion() : nullptr;
    // The label's initial text is itself the format with three %i places, so it is read before
    // being overwritten. Without an engine or version all three become 0.
    const QString format = GetDlgItemText(IDC_VERSION);
    SetDlgItemText(IDC_VERSION, plat::Format(format, int(v ? v->m_major : 0), int(v ? v->m_minor : 0),
                                             int(v ? v->m_build : 0)));
    if (QDialog* d = GetDialog()) {
        m_bold = d->font();
        m_bold.setWeight(QFont::Bold);
    }
    for (int id : {IDC_VERSION, IDC_CREDITS_LABEL, IDC_RIGHTS, IDC_MODULES_LABEL, IDC_SITE, IDC_MODULES})
        if (QWidget* w = GetDlgItem(id)) w->setFont(m_bold);
    // The two links.
    for (int id : {IDC_SITE, IDC_MODULES}) {
        auto* l = qobject_cast<QLabel*>(GetDlgItem(id));
        if (!l) continue;
        const QString text = l->text();
        l->setTextFormat(Qt::RichText);
        l->setText(u"<a href=\"#\">"_s + text.toHtmlEscaped() + u"</a>"_s);
        // Once setText has stored markup, text() no longer gives the bare address, so OnSite reads
        // it from this property.
        l->setProperty("linkText", text);
        l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // With the label as context object, the connection ends when the label is destroyed.
        QObject::connect(l, &QLabel::linkActivated, l, [this, id] { id == IDC_SITE ? OnSite() : OnModules(); });
    }
    return true;
}

void CAboutDlg::OnSite()
{
    auto* l = qobject_cast<QLabel*>(GetDlgItem(IDC_SITE));
    if (l) QDesktopServices::openUrl(QUrl(l->property("linkText").toString()));
}

void CAboutDlg::OnModules()
{
    QFile f(sm_modulesResource);
    // If the resource cannot be opened, no dialog appears.
    if (!f.open(QIODevice::ReadOnly)) return;
    CModulesDlg modules(QString::fromUtf8(f.readAll()), GetDialog());
    modules.DoModal();
}

void CAboutDlg::Run(CGisMain* engine, QWidget* parent)
{
    CAboutDlg dialog(engine, parent);
    dialog.DoModal();
}

CModulesDlg::CModulesDlg(const QString& text, QWidget* parent) : plat::CDialog(IDD, parent), m_text(text)
{
    SetFallbackTemplate(plat::FindDialogTemplate(velta::Resources(), IDD));
}

bool CModulesDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    SetDlgItemText(IDC_TEXT, m_text);
    return true;
}

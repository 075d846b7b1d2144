/*
 * Keeps the main frame's options in one block, moves them to and from an XML tree, and runs the
 * page that edits them. The block has to hold its defaults before a load, because import touches
 * only the fields whose elements or attributes are present. Saving builds a fresh tree from the
 * block and writes it to the path that loading reads. The page has no copy of its own: it works on
 * the block reached through its owner, so a change lands there as soon as the controls are
 * exchanged.
 */
#include "app/MainFrameSettings.h"

#include "app/AppResources.h"
#include "core/GisMain.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/Format.h"
#include "platform/ui/Keys.h"

#include <QComboBox>
#include <cstdlib>
#include <iterator>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString boolText(bool v) { return v ? u"True"_s : u"False"_s; }
// Any text other than "true" in some letter case counts as false, so an empty or misspelt value
// switches an option off instead of keeping it.
bool isTrue(const QString& text) { return text.compare(u"true"_s, Qt::CaseInsensitive) == 0; }

// "0x" and hexadecimal digits, else a decimal number; anything else is 0.
uint64_t parseFileTime(QString text)
{
    text = text.trimmed();
    bool ok = false;
    uint64_t v = 0;
    // The prefix decides the base: "0x10" gives 16 and "10" gives 10. A number too large for 64
    // bits fails the conversion and gives 0.
    if (text.startsWith(u"0x"_s, Qt::CaseInsensitive)) v = text.mid(2).toULongLong(&ok, 16);
    else v = text.toULongLong(&ok, 10);
    return ok ? v : 0;
}

}  // namespace

void InitMainFrameSettings(SMainFrameOptions* o)
{
    using namespace plat;
    *o = SMainFrameOptions();
#ifdef VELTA_UPDATE_SITE
    o->updateSite = QStringLiteral(VELTA_UPDATE_SITE);
#endif
    struct Row {
        uint32_t key, mods, command;
    };
    constexpr uint32_t C = HOTKEYF_CONTROL, S = HOTKEYF_SHIFT, A = HOTKEYF_ALT;
    const Row rows[] = {
        {'Y', C, 57644}, {'Z', C, 57643}, {'N', C, 57600}, {'O', C, 5058},  {'S', C, 57603},
        {0x75, 0, 57680}, {0x75, S, 57681}, {'L', C, 5009}, {'F', C, 5028}, {'1', C, 5050},
        {'2', C, 5051},  {'3', C, 5052},  {'4', C, 5053}, {'1', A, 5054}, {'2', A, 5055},
        {'3', A, 5056},  {'4', A, 5057},  {'M', C, 40012}, {'Z', C | A, 5085},
    };
    // The block was reset above, so the table starts empty and a repeated call does not double the
    // shortcuts.
    for (const Row& r : rows) o->shortcuts.push_back({r.key, r.mods, r.command});
}

void ExportMainFrameSettings(const SMainFrameOptions* o, _tagXMLNode* node)
{
    node->AppendChild(u"ShowStartupDialog"_s, boolText(o->showStartupDialog != 0));
    node->AppendChild(u"ShowTaskbarThumbnails"_s, boolText(o->showTaskbarThumbnails != 0));
    _tagXMLNode* branch = node->AppendChild(u"UpdateBranch"_s, o->updateBranch);
    branch->AppendAttr(u"default"_s, boolText(o->useDefaultBranch));
    // The "0x" prefix is what makes parseFileTime read the digits as hexadecimal: 255 is written
    // as 0x00000000000000FF and comes back as 255.
    _tagXMLNode* schedule =
        node->AppendChild(u"CheckForUpdatesSchedule"_s, plat::Format(u"0x%016I64X", o->lastUpdateCheck));
    schedule->AppendAttr(u"enable"_s, boolText(o->checkForUpdates));
    schedule->AppendAttr(u"interval"_s, QString::number(o->checkIntervalDays));
    schedule->AppendAttr(u"showCurrentVersion"_s, boolText(o->showCurrentVersion));
    // An empty site writes no element, and a later import then keeps the site the block already
    // has.
    if (!o->updateSite.isEmpty()) node->AppendChild(u"UpdateSite"_s, o->updateSite);
    o->shortcuts.ExportAsXML(node->AppendChild(u"Shortcuts"_s));
}

void ImportMainFrameSettings(SMainFrameOptions* o, const _tagXMLNode* node)
{
    if (!node) return;
    if (const _tagXMLNode* e = node->GetChild(u"ShowStartupDialog")) o->showStartupDialog = isTrue(e->m_value);
    if (const _tagXMLNode* e = node->GetChild(u"ShowTaskbarThumbnails")) o->showTaskbarThumbnails = isTrue(e->m_value);
    if (const _tagXMLNode* e = node->GetChild(u"UpdateBranch")) {
        o->updateBranch = e->m_value;
        if (const QString* v = e->GetAttrValue(u"default")) o->useDefaultBranch = isTrue(*v);
    }
    if (const _tagXMLNode* e = node->GetChild(u"CheckForUpdatesSchedule")) {
        o->lastUpdateCheck = parseFileTime(e->m_value);
        if (const QString* v = e->GetAttrValue(u"enable")) o->checkForUpdates = isTrue(*v);
        if (const QString* v = e->GetAttrValue(u"interval")) {
            // Text that is not a whole number keeps the interval already in the block, unlike the
            // check time above, which falls back to 0.
            bool ok = false;
            const int days = v->trimmed().toInt(&ok);
            if (ok) o->checkIntervalDays = days;
        }
        if (const QString* v = e->GetAttrValue(u"showCurrentVersion")) o->showCurrentVersion = isTrue(*v);
    }
    if (const _tagXMLNode* e = node->GetChild(u"UpdateSite")) o->updateSite = e->m_value.trimmed();
    // The shortcut table is handed over only when its element exists; without it the built-in
    // shortcuts stay in force.
    if (const _tagXMLNode* e = node->GetChild(u"Shortcuts")) o->shortcuts.ImportFromXML(e);
}

QString MainFrameSettingsPath() { return CGisMain::GetApplicationDataPath() + u"VeltaMainFrameSettings.xml"_s; }

void LoadMainFrameSettings(SMainFrameOptions* o)
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(MainFrameSettingsPath()));
    if (root) ImportMainFrameSettings(o, root.get());
}

bool SaveMainFrameSettings(const SMainFrameOptions* o)
{
    _tagXMLNode root;
    root.m_name = u"Settings"_s;
    ExportMainFrameSettings(o, &root);
    return root.SaveToFile(MainFrameSettingsPath());
}

// ---- The page --------------------------------------------------------------------------------

const SUpdateInterval kUpdateIntervals[7] = {
    {u"день", 1}, {u"2 дня", 2}, {u"3 дня", 3}, {u"5 дней", 5}, {u"неделю", 7}, {u"2 недели", 14}, {u"месяц", 30},
};

// The strict comparison keeps the earlier row on a tie: 4 days is one away from both 3 and 5 and
// gives index 2, the 3-day row. The differences are taken in 64 bits so that an extreme number of
// days cannot overflow.
int ClosestUpdateInterval(int days)
{
    int best = 0;
    for (int i = 1; i < int(std::size(kUpdateIntervals)); ++i)
        if (std::abs(int64_t(kUpdateIntervals[i].days) - days) < std::abs(int64_t(kUpdateIntervals[best].days) - days))
            best = i;
    return best;
}

// Null without an owner or a settings block, so callers check the result. The cast is unchecked:
// m_pMainSettings must point to an SMainFrameOptions.
SMainFrameOptions* CMainframeSettingsPageGeneral::options() const
{
    const SMainFrameSettings* block = m_pOwner ? m_pOwner->GetSettingsData()->m_pMainFrameSettings : nullptr;
    return block ? static_cast<SMainFrameOptions*>(block->m_pMainSettings) : nullptr;
}

bool CMainframeSettingsPageGeneral::Create(QWidget* parent)
{
    SetFallbackTemplate(plat::FindDialogTemplate(velta::Resources(), IDD));
    return plat::CDialog::Create(IDD, parent);
}

bool CMainframeSettingsPageGeneral::OnInitDialog()
{
    OnControl(IDC_CHECK, plat::BN_CLICKED, [this] { onSwitchClicked(); });
    OnControl(IDC_DEFAULT_BRANCH, plat::BN_CLICKED, [this] { onSwitchClicked(); });
    plat::CDialog::OnInitDialog();
    if (auto* list = qobject_cast<QComboBox*>(GetDlgItem(IDC_INTERVAL))) {
        list->clear();
        // The days travel as item data, which DoDataExchange reads back, so the labels can change
        // freely.
        for (const SUpdateInterval& row : kUpdateIntervals) list->addItem(QString::fromUtf16(row.label), row.days);
        const SMainFrameOptions* o = options();
        list->setCurrentIndex(ClosestUpdateInterval(o ? o->checkIntervalDays : 1));
    }
    // The list must be filled and selected by now, since this exchange stores its current row. An
    // interval outside the table is thereby replaced by the closest one, for example 4 by 3.
    UpdateData(true);
    // No taskbar thumbnails here: the switch is kept and stored, but cannot be changed.
    if (QWidget* w = GetDlgItem(IDC_THUMBNAILS)) w->setEnabled(false);
    enableControls();
    return false;
}

void CMainframeSettingsPageGeneral::DoDataExchange(plat::CDataExchange* pDX)
{
    SMainFrameOptions* o = options();
    if (!o) return;
    // The fields are int32_t or bool while the exchange needs an int, so the state goes through a
    // local and returns to the field only when saving.
    auto check = [pDX](int id, auto& field) {
        int state = field ? 1 : 0;
        plat::DDX_Check(pDX, id, state);
        if (pDX->m_bSaveAndValidate) field = state != 0;
    };
    check(IDC_STARTUP, o->showStartupDialog);
    check(IDC_THUMBNAILS, o->showTaskbarThumbnails);
    check(IDC_CHECK, o->checkForUpdates);
    check(IDC_DEFAULT_BRANCH, o->useDefaultBranch);
    plat::DDX_Text(pDX, IDC_BRANCH, o->updateBranch);
    check(IDC_SHOW_VERSION, o->showCurrentVersion);
    // The interval takes part only in the saving direction; its row is selected once, in
    // OnInitDialog. With no row selected the stored value stays.
    if (pDX->m_bSaveAndValidate)
        if (auto* list = qobject_cast<QComboBox*>(GetDlgItem(IDC_INTERVAL)); list && list->currentIndex() >= 0)
            o->checkIntervalDays = list->currentData().toInt();
}

// Decides by the block and not by the controls, so the controls have to be stored first.
void CMainframeSettingsPageGeneral::enableControls()
{
    const SMainFrameOptions* o = options();
    if (!o) return;
    if (QWidget* w = GetDlgItem(IDC_INTERVAL)) w->setEnabled(o->checkForUpdates);
    if (QWidget* w = GetDlgItem(IDC_BRANCH)) w->setEnabled(!o->useDefaultBranch);
}

void CMainframeSettingsPageGeneral::onSwitchClicked()
{
    UpdateData(true);
    enableControls();
}

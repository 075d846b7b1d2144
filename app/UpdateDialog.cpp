/*
 * Picks an update from a site's version list, fetches its packages one after another and starts an
 * external updater on them. Control moves through m_state: OnOK and OnCancel react to the buttons,
 * while OnIdleCheck must be called repeatedly because it alone notices finished tasks and passes
 * them to ParseDownloadInfo or DownloadNextFile. WalkUpdateVersions marks the needed packages
 * inside the parsed tree, and DownloadVersion later reads these marks from m_info to build
 * m_script, which then drives the downloads, their verification and their removal. SetState
 * cancels the running tasks, so a new task is created only after the state change.
 */
#include "app/UpdateDialog.h"

#include "app/AppResources.h"
#include "app/MainFrame.h"
#include "app/MainFrameSettings.h"
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "foundation/task/InternetDownload.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString kBadStructure = u"! Неверная структура файла downloadinfo.xml на сервере!"_s;
const QString kLine = QString(95, u'-');

// The defaulted comparison goes through the members in declaration order, so major must stay first
// and build last. 3.2.0 is then greater than 3.1.9.
struct SVer {
    uint32_t major = 0, minor = 0, build = 0;
    auto operator<=>(const SVer&) const = default;
};

// A missing or unreadable attribute counts as 0. An element with none of the three becomes 0.0.0,
// which WalkUpdateVersions skips.
SVer versionOf(const _tagXMLNode* v)
{
    const auto read = [v](QStringView name) {
        const QString* text = v->GetAttrValue(name);
        return text ? text->trimmed().toUInt() : 0u;
    };
    return {read(u"major"), read(u"minor"), read(u"build")};
}

bool isTrueText(const QString* v) { return v && v->trimmed().compare(u"true"_s, Qt::CaseInsensitive) == 0; }

// Returns direct children only, in document order, and an empty list for a null node. Version
// indexes are positions in this list, so code that resolves one must filter with the same name on
// the same tree.
std::vector<_tagXMLNode*> childrenNamed(const _tagXMLNode* node, QStringView name)
{
    std::vector<_tagXMLNode*> out;
    if (!node) return out;
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (_tagXMLNode* c = node->GetChild(i); c && c->m_name == name) out.push_back(c);
    return out;
}

// FILETIME of now (100 ns since 1601, UTC).
uint64_t fileTimeNow() { return uint64_t(QDateTime::currentMSecsSinceEpoch()) * 10000 + 116444736000000000ull; }

}  // namespace

// ---- Pure parts ---------------------------------------------------------------------------------

bool IsBarePackageName(const QString& name)
{
    // The name is later appended to both the download folder and the URL, so separators, "." and
    // ".." must not pass. The limit of 128 in the loop matters because isLetterOrNumber alone also
    // accepts non-Latin letters.
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.size() > 255) return false;
    for (QChar c : name)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-'))) return false;
    return true;
}

// The outputs are first set to "not checked" (empty digest, size -1), so an absent element leaves
// a value that PackageMatches ignores. Both output pointers may be null, which lets
// DownloadVersion use this purely as a format test.
bool ReadPackageChecks(const _tagXMLNode* d, QByteArray* sha256, int64_t* size)
{
    if (sha256) sha256->clear();
    if (size) *size = -1;
    if (const QString* h = d ? d->GetChildValue(u"SHA256") : nullptr) {
        const QString t = h->trimmed();
        if (t.size() != 64) return false;
        for (QChar c : t)
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
        // The 64 hex digits become 32 raw bytes, the form in which QCryptographicHash::result
        // returns a SHA-256 digest, so the two can be compared directly.
        if (sha256) *sha256 = QByteArray::fromHex(t.toLatin1());
    }
    if (const QString* s = d ? d->GetChildValue(u"Size") : nullptr) {
        const QString t = s->trimmed();
        // Eighteen digits are at most 999999999999999999, which fits in int64_t, so toLongLong
        // cannot overflow. Signs, inner spaces and an empty text are refused.
        bool ok = !t.isEmpty() && t.size() <= 18;
        for (QChar c : t) ok = ok && c >= u'0' && c <= u'9';
        if (!ok) return false;
        if (size) *size = t.toLongLong();
    }
    return true;
}

bool PackageMatches(const QString& path, const QByteArray& sha256, int64_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // The cheap size comparison comes first, so a truncated file is rejected without being hashed.
    if (size >= 0 && f.size() != size) return false;
    if (sha256.isEmpty()) return true;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) return false;
    return hash.result() == sha256;
}

// Each pass of the endless loop takes the highest version below bound and then lowers bound to it,
// which gives a descending order without sorting. With 3.1.5, 3.2.0 and 3.0.9 on the site and
// 3.1.0 running, 3.2.0 is examined first. If it lacks a plug-in, 3.1.5 follows; if that one is
// complete, listed is {1, 0} and defaultVersion is 0.
bool WalkUpdateVersions(_tagXMLNode* root, const CVersionInfo& running, bool showCurrent,
                        const std::vector<SUpdateModule>& modules, const std::function<void(const QString&)>& log,
                        std::vector<int>& listed, int& defaultVersion)
{
    listed.clear();
    defaultVersion = -1;
    const _tagXMLNode* versions = root ? root->GetChild(u"Versions") : nullptr;
    if (!versions) {
        log(kBadStructure);
        return false;
    }
    const std::vector<_tagXMLNode*> all = childrenNamed(versions, u"Version");
    const SVer current{running.m_major, running.m_minor, running.m_build};
    // Starts above the real versions, so the first pass is not limited. The comparison with bound
    // is strict, so each pass moves down and the loop ends.
    SVer bound{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    for (;;) {
        int pick = -1;
        SVer best;
        for (int i = 0; i < int(all.size()); ++i) {
            const SVer v = versionOf(all[size_t(i)]);
            // The strict "v > best" keeps the first of several equal versions, and the strict
            // bound then excludes its duplicates from later passes.
            if (v < bound && v > SVer{} && (pick < 0 || v > best)) {
                pick = i;
                best = v;
            }
        }
        // Candidates come in descending order, so the first one older than the running version
        // ends the walk. The running version itself is listed only with showCurrent.
        if (pick < 0 || best < current || (best == current && !showCurrent)) break;
        _tagXMLNode* version = all[size_t(pick)];
        const bool isCurrent = best == current;
        log(kLine);
        log(plat::Format(u"> Обнаружена версия %i.%i сборка %i%s", int(best.major), int(best.minor), int(best.build),
                         isCurrent ? u" (ваша текущая версия)"_s : QString()));
        const _tagXMLNode* distributions = version->GetChild(u"Distributions");
        // An error in a later version also discards the versions already listed, so the caller
        // never gets a partial result together with false.
        if (!distributions) {
            log(kBadStructure);
            listed.clear();
            defaultVersion = -1;
            return false;
        }
        const std::vector<_tagXMLNode*> packages = childrenNamed(distributions, u"Distribution");
        QString problems = u"* Проблемы при установке: "_s;
        bool problem = false;
        // Each module is looked up in the packages of this version, and the first package that
        // contains it is marked. One package may serve several modules; a package that serves none
        // stays unmarked here.
        for (size_t m = 0; m < modules.size(); ++m) {
            bool found = false;
            for (_tagXMLNode* d : packages) {
                for (const _tagXMLNode* item : childrenNamed(d->GetChild(u"Modules"), u"Item"))
                    if (item->m_value.trimmed().compare(modules[m].moduleName, Qt::CaseInsensitive) == 0) found = true;
                if (found) {
                    // The mark is written into the caller's tree, not into a local result. The
                    // news text below and DownloadVersion both select packages by it, so the tree
                    // must outlive this call.
                    if (_tagXMLAttr* use = d->GetAttr(u"use")) use->m_value = u"true"_s;
                    else d->AppendAttr(u"use"_s, u"true"_s);
                    break;
                }
            }
            if (found) continue;
            problem = true;
            // Index 0 stands for the main program, which relies on modules() putting "Main" first.
            if (m == 0) problems += u"нет основного модуля программы, "_s;
            else
                problems += plat::Format(u"нет плагина %s (%s, %s), ", modules[m].name, modules[m].moduleName,
                                         modules[m].used ? u"используется"_s : u"не используется"_s);
        }
        problems += problem ? u"после обновления до данной версии перечисленные плагины перестанут работать\r\n"_s
                            : u"не найдено\r\n"_s;
        log(problems);
        listed.push_back(pick);
        QString news = plat::Format(u"---=== Что нового в версии %i.%i сборка %i ===---\r\n", int(best.major),
                                    int(best.minor), int(best.build));
        for (const _tagXMLNode* d : packages)
            if (isTrueText(d->GetAttrValue(u"use")))
                news += plat::Format(u"* %s: %s\r\n", d->GetAttrValue(u"name") ? *d->GetAttrValue(u"name") : QString(),
                                     d->GetChildValue(u"WhatIsNew") ? *d->GetChildValue(u"WhatIsNew") : QString());
        log(news);
        // The walk stops at the newest version that has all the modules, because older ones would
        // offer nothing more. An incomplete version is listed but not made the default, and the
        // search goes on. The running version is never the default.
        if (!problem && !isCurrent) {
            defaultVersion = pick;
            break;
        }
        bound = best;
    }
    return true;
}

// ---- The dialog ---------------------------------------------------------------------------------

CUpdateDialog::CUpdateDialog(CMainFrame* owner, CGisMain* engine, SMainFrameOptions* options)
    : plat::CDialog(IDD, owner), m_owner(owner), m_engine(engine),
      m_options(options ? options : owner ? &owner->GetSettings() : nullptr)
{
    SetFallbackTemplate(plat::FindDialogTemplate(velta::Resources(), IDD));
}

CUpdateDialog::~CUpdateDialog()
{
    // Tasks are cancelled before the folder is cleared, so that no download is left running for
    // files being deleted.
    CancelTasks();
    // Packages handed to the updater are its own; the others go with the dialog.
    if (!m_handedOver && (m_state == STATE_DOWNLOADING || m_state == STATE_READY)) removeDownloads();
}

// Message boxes can also be needed when the dialog is not open; the owner frame is then their
// parent.
QWidget* CUpdateDialog::window() const { return GetDialog() ? static_cast<QWidget*>(GetDialog()) : m_owner; }

// An empty setting stays empty instead of becoming "/", because callers test isEmpty to learn
// whether a site is configured. Otherwise the result ends with a slash, so packageUrl can append
// to it directly.
QString CUpdateDialog::Site() const
{
    QString site = m_options ? m_options->updateSite.trimmed() : QString();
    if (!site.isEmpty() && !site.endsWith(u'/')) site += u'/';
    return site;
}

QString CUpdateDialog::Branch() const
{
    if (!m_options || m_options->useDefaultBranch || m_options->updateBranch.isEmpty()) return u"demo"_s;
    return m_options->updateBranch;
}

QString CUpdateDialog::packageUrl(const QString& name) const
{
    // The branch is encoded as one path segment, so "my branch" becomes "my%20branch". The file
    // name is appended unencoded, which works because it is either the fixed "downloadinfo.xml" or
    // a name accepted by IsBarePackageName.
    return Site() + QString::fromLatin1(QUrl::toPercentEncoding(Branch())) + u'/' + name;
}

std::vector<SUpdateModule> CUpdateDialog::modules() const
{
    // "Main" must stay the first entry: WalkUpdateVersions reports a missing entry 0 as the
    // missing main program.
    std::vector<SUpdateModule> out{{u"Main"_s, u"Main"_s, true}};
    if (m_engine && m_engine->GetSettings()) {
        for (const CPluginSettingsRecord& r : m_engine->GetSettings()->m_plugins) {
            QString file = r.FileName;
            file.replace(u'\\', u'/');
            // "plugins\Foo.dll" gives "Foo.dll". Without a slash lastIndexOf returns -1, so mid
            // starts at 0 and keeps the whole name.
            SUpdateModule m{file.mid(file.lastIndexOf(u'/') + 1), r.Name, false};
            // A configured plug-in counts as used only when the engine currently holds a plug-in
            // of the same name. Unused ones are still required from a version; the flag changes
            // just the wording of the log.
            for (int i = 0; i < m_engine->PluginCount(); ++i)
                if (CPluginInfo2* p = m_engine->PluginGet(i); p && p->m_name == r.Name) m.used = true;
            out.push_back(m);
        }
    }
    for (const SUpdateModule& m : m_extraModules) out.push_back(m);
    return out;
}

// Text is collected even while the dialog is closed, so a background check can be read in full
// once the window opens.
void CUpdateDialog::Log(const QString& text)
{
    if (!m_log.isEmpty()) m_log += u"\r\n"_s;
    m_log += text;
    showLog();
}

void CUpdateDialog::showLog()
{
    if (!m_visible) return;
    if (auto* e = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_LOG))) {
        QString shown = m_log;
        // m_log keeps "\r\n" as its separator; only the displayed copy is converted. setPlainText
        // replaces the whole content and resets the view, hence the scroll to the end afterwards.
        shown.replace(u"\r\n"_s, u"\n"_s);
        e->setPlainText(shown);
        e->verticalScrollBar()->setValue(e->verticalScrollBar()->maximum());
    }
}

void CUpdateDialog::UpdateButtons()
{
    if (!m_visible) return;
    struct Row {
        const char16_t* first;
        bool enabled;
        const char16_t* second;
        bool list;
    };
    // These idle values also serve any state the switch does not name. The second button stays
    // enabled throughout, so the user can always interrupt or close.
    Row r{u"Проверить", true, u"Закрыть", false};
    switch (m_state) {
        case STATE_CHECKING: r = {u"Проверить", false, u"Отменить", false}; break;
        case STATE_LISTED: r = {u"Скачать", true, u"Закрыть", true}; break;
        case STATE_DOWNLOADING: r = {u"Скачать", false, u"Прервать", false}; break;
        case STATE_READY: r = {u"Установить", true, u"Закрыть", false}; break;
        default: break;
    }
    if (QWidget* b = GetDlgItem(1)) {
        plat::SetWindowText(b, QString::fromUtf16(r.first));
        b->setEnabled(r.enabled);
    }
    if (QWidget* b = GetDlgItem(2)) plat::SetWindowText(b, QString::fromUtf16(r.second));
    if (QWidget* l = GetDlgItem(IDC_VERSIONS)) l->setVisible(r.list);
}

void CUpdateDialog::removeDownloads()
{
    if (m_downloadFolder.isEmpty()) return;
    // The names come from m_script, so it must still describe the folder being cleared. They are
    // tested again before deletion, which keeps the removal inside m_downloadFolder.
    for (const _tagXMLNode* d : childrenNamed(m_script.get(), u"Distribution"))
        if (const QString* name = d->GetChildValue(u"DownloadURL"); name && IsBarePackageName(*name))
            QFile::remove(m_downloadFolder + *name);
    QFile::remove(m_downloadFolder + u"installScript.xml"_s);
    // rmdir removes only an empty folder, so a file that is not named in the script keeps the
    // folder in place.
    QDir().rmdir(m_downloadFolder);
}

// Clearing the pointers makes IsBusy false at once and prevents OnIdleCheck from collecting a
// cancelled task's result later.
void CUpdateDialog::CancelTasks()
{
    if (m_checkTask) m_checkTask->Cancel();
    if (m_fileTask) m_fileTask->Cancel();
    m_checkTask = nullptr;
    m_fileTask = nullptr;
}

void CUpdateDialog::SetState(int state)
{
    // Cancelled first: a finished file task deletes its file on cancellation anyway.
    CancelTasks();
    // The numeric order of the states matters here. Leaving 8 or 9 for a lower state deletes the
    // packages, while going from 8 to 8 for the next file, or from 8 to 9, keeps them.
    if ((m_state == STATE_DOWNLOADING || m_state == STATE_READY) && state < STATE_DOWNLOADING && !m_handedOver)
        removeDownloads();
    // Going back from downloading to the list keeps m_listed and the default, so another version
    // can be chosen without a new check.
    if (state < STATE_LISTED) {
        m_defaultVersion = -1;
        m_listed.clear();
    }
    m_state = state;
    UpdateButtons();
}

intptr_t CUpdateDialog::DoModal()
{
    const intptr_t r = plat::CDialog::DoModal();
    // OnInitDialog sets the flag; clearing it here covers every way the modal loop can end, so
    // later log lines do not touch the controls.
    m_visible = false;
    return r;
}

bool CUpdateDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    m_visible = true;
    if (auto* p = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS))) {
        p->setRange(0, 1000);
        p->setValue(0);
    }
    if (auto* e = GetDlgItem(IDC_LOG)) {
        // The font is enlarged once and reused. Without the flag, each opening could scale an
        // already enlarged font again: 8 points to 10, then to 12.5.
        if (!m_logFontMade) {
            m_logFont = e->font();
            // pointSizeF is not positive when the font was defined in pixels, in which case the
            // pixel size is scaled instead.
            if (m_logFont.pointSizeF() > 0) m_logFont.setPointSizeF(m_logFont.pointSizeF() * 10 / 8);
            else m_logFont.setPixelSize(m_logFont.pixelSize() * 10 / 8);
            m_logFont.setStyleStrategy(QFont::PreferAntialias);
            m_logFontMade = true;
        }
        e->setFont(m_logFont);
    }
    // Only an idle dialog starts with a fresh log. In the other states the log already holds the
    // results of a background check or download and is shown as it stands.
    if (m_state == STATE_IDLE) {
        m_log.clear();
        Log(u"Программа может проверить на сайте обновлений, есть ли более новая версия ГИС. Для этого через "
            u"интернет запрашивается только список версий; никакие сведения о Вас и Ваших данных не передаются."_s);
        if (Site().isEmpty()) Log(u"! Адрес сайта обновлений не задан (настройка \"UpdateSite\"), проверка невозможна."_s);
        else Log(u"Нажмите кнопку \"Проверить\", если Вы хотите продолжить."_s);
    } else if (m_state == STATE_LISTED) {
        SetWindowText(u"Обнаружена новая версия"_s);
        showLog();
        FillVersionList();
    } else {
        showLog();
    }
    UpdateButtons();
    if (QWidget* b = GetDlgItem(1)) b->setFocus();
    return true;
}

void CUpdateDialog::StartCheck()
{
    // Both the button and the schedule lead here, so a second call during a check or with versions
    // listed has no effect.
    if (m_checkTask || m_fileTask || m_state != STATE_IDLE) return;
    if (Site().isEmpty()) {
        Log(u"! Адрес сайта обновлений не задан (настройка \"UpdateSite\"), проверка невозможна."_s);
        return;
    }
    if (m_options) {
        // The time is stored before the result is known, so a failed check also waits a full
        // interval before the schedule tries again.
        m_options->lastUpdateCheck = fileTimeNow();
        if (m_saveSettings) SaveMainFrameSettings(m_options);
    }
    Log(QString());
    Log(u"*** Начата проверка обновлений ***"_s);
    Log(u"Поиск более новой версии программы..."_s);
    const QString branch = Branch();
    // A branch must be a single folder name on the site. Separators and ".." are refused here with
    // a hint to the user, before any request is made.
    if (branch.contains(u'/') || branch.contains(u'\\') || branch.contains(u".."_s)) {
        Log(plat::Format(u"! Вы выбрали в настройках получение обновлений с ветки \"%s\", убедитесь, что название "
                         u"написано верно.",
                         branch));
        SetState(STATE_IDLE);
        return;
    }
    // Must come before the task is created: SetState calls CancelTasks, which would cancel a task
    // already stored in m_checkTask.
    SetState(STATE_CHECKING);
    CAsyncTaskManager* tasks = m_engine ? m_engine->GetAsyncTaskManager() : nullptr;
    if (!tasks) {
        SetState(STATE_IDLE);
        return;
    }
    m_checkTask = new CAsyncInternetDownloadTaskData(packageUrl(u"downloadinfo.xml"_s), 0, int64_t(16) << 20);
    tasks->AddTask(m_checkTask);
}

void CUpdateDialog::ParseDownloadInfo()
{
    CAsyncInternetDownloadTaskData* task = m_checkTask;
    // The member is cleared first because the SetState calls below cancel whatever it points to,
    // and this task is released here. Its error text and data are fetched before Release.
    m_checkTask = nullptr;
    if (!task) return;
    const QString error = task->GetState() == CAsyncTaskBase::eFinished ? task->GetErrorText() : u"Прервано"_s;
    const QByteArray bytes = task->GetData();
    task->Release();
    if (!error.isEmpty()) {
        Log(error);
        if (m_options && !m_options->useDefaultBranch && !m_options->updateBranch.isEmpty())
            Log(plat::Format(u"! Вы выбрали в настройках получение обновлений с ветки \"%s\", убедитесь, что "
                             u"название написано верно.",
                             m_options->updateBranch));
        SetState(STATE_IDLE);
        return;
    }
    m_info.reset(_tagXMLNode::CreateNode());
    // A failed parse leaves m_info null. WalkUpdateVersions treats that like a missing "Versions"
    // element, so both cases log the same structure error.
    if (!m_info->LoadUtf8(bytes.constData(), bytes.size())) m_info.reset();
    const CVersionInfo running =
        m_runningVersionSet ? m_runningVersion : m_engine ? *m_engine->GetGisVersion() : CVersionInfo();
    std::vector<int> listed;
    int def = -1;
    if (!WalkUpdateVersions(m_info.get(), running, m_options && m_options->showCurrentVersion, modules(),
                            [this](const QString& line) { Log(line); }, listed, def)) {
        SetState(STATE_IDLE);
        return;
    }
    // The indexes refer to the tree in m_info, so the two must be replaced together.
    // m_defaultVersion is set before FillVersionList, which uses it for the selection and the item
    // texts.
    m_listed = listed;
    m_defaultVersion = def;
    if (!m_listed.empty()) {
        Log(kLine + u"\r\n"_s);
        Log(u"Для обновления ГИС, выберите версию, которую желаете установить и нажмите кнопку \"Скачать\"."_s);
        if (m_visible) FillVersionList();
        SetState(STATE_LISTED);
    } else {
        Log(u"> Нет доступной более новой версии."_s);
        SetState(STATE_IDLE);
    }
}

CVersionInfo CUpdateDialog::VersionOf(int index) const
{
    const std::vector<_tagXMLNode*> all = childrenNamed(m_info ? m_info->GetChild(u"Versions") : nullptr, u"Version");
    // The index is a position among the "Version" elements, not a row of the combo box. An index
    // out of range, or no loaded tree, gives a default CVersionInfo.
    if (index < 0 || index >= int(all.size())) return {};
    const SVer v = versionOf(all[size_t(index)]);
    return {v.major, v.minor, v.build};
}

QString CUpdateDialog::VersionItemText(int index) const
{
    const CVersionInfo v = VersionOf(index);
    const CVersionInfo running =
        m_runningVersionSet ? m_runningVersion : m_engine ? *m_engine->GetGisVersion() : CVersionInfo();
    const bool isCurrent = v == running;
    // At most one note is added. The running version is never the default, so it is excluded from
    // the "not all plug-ins" note and gets its own text.
    return plat::Format(u"Версия %i.%i сборка %i%s%s", int(v.m_major), int(v.m_minor), int(v.m_build),
                        index != m_defaultVersion && !isCurrent ? u" (не все плагины)"_s : QString(),
                        isCurrent ? u" (текущая версия, переустановить)"_s : QString());
}

void CUpdateDialog::FillVersionList()
{
    auto* list = qobject_cast<QComboBox*>(GetDlgItem(IDC_VERSIONS));
    if (!list) return;
    list->clear();
    int selected = -1;
    for (int index : m_listed) {
        // The version index travels as item data because rows and indexes differ: with m_listed
        // {1, 0}, row 0 stands for version element 1. OnOK reads it back through currentData.
        list->addItem(VersionItemText(index), index);
        if (index == m_defaultVersion) selected = list->count() - 1;
    }
    // Without a complete version the first row, the newest, is selected. An empty list gets -1, on
    // which OnOK does nothing.
    list->setCurrentIndex(selected >= 0 ? selected : list->count() > 0 ? 0 : -1);
}

bool CUpdateDialog::DownloadVersion(int index, const QString& itemText)
{
    // Any version other than the default needs consent, including a reinstall of the running one.
    // A refusal returns before anything has changed.
    if (index != m_defaultVersion) {
        const bool go = m_confirmPartial
                            ? m_confirmPartial()
                            : plat::MessageBox(window(),
                                               u"Вы собираетесь установить версию ГИС, в которой нет всех плагинов, "
                                               u"используемых сейчас. Продолжить?"_s,
                                               velta::String(velta::IDR_MAINFRAME),
                                               plat::MB_OKCANCEL | plat::MB_ICONWARNING) == plat::IDOK;
        if (!go) return false;
    }
    const std::vector<_tagXMLNode*> all = childrenNamed(m_info ? m_info->GetChild(u"Versions") : nullptr, u"Version");
    if (index < 0 || index >= int(all.size())) return false;
    // The script; every package checked before anything is fetched.
    auto script = std::unique_ptr<_tagXMLNode>(_tagXMLNode::CreateNode(u"Root"_s));
    for (const _tagXMLNode* d : childrenNamed(all[size_t(index)]->GetChild(u"Distributions"), u"Distribution")) {
        const QString* url = d->GetChildValue(u"DownloadURL");
        // Only packages marked by WalkUpdateVersions are taken, so those serving none of the
        // modules are not downloaded.
        if (!isTrueText(d->GetAttrValue(u"use")) || !url) continue;
        // One bad name or check rejects the whole version. The state and the previous m_script are
        // still untouched at this point, so the dialog stays on the list.
        if (!IsBarePackageName(url->trimmed()) || !ReadPackageChecks(d, nullptr, nullptr)) {
            Log(kBadStructure);
            return false;
        }
        _tagXMLNode* out = script->AppendChild(u"Distribution"_s);
        out->AppendChild(u"DownloadURL"_s, url->trimmed());
        if (const _tagXMLNode* flags = d->GetChild(u"InstallFlags")) {
            _tagXMLNode* copy = out->AppendChild(u"InstallFlags"_s);
            for (int i = 0; i < flags->GetAttrCount(); ++i)
                copy->AppendAttr(flags->GetAttr(i)->m_name, flags->GetAttr(i)->m_value);
            for (int i = 0; i < flags->GetChildCount(); ++i) copy->AppendChildBranch(flags->GetChild(i));
        }
        // The checks are copied into the script because DownloadNextFile verifies against m_script
        // and does not return to m_info.
        for (QStringView check : {u"SHA256", u"Size"})
            if (const QString* v = d->GetChildValue(check)) out->AppendChild(check.toString(), v->trimmed());
    }
    // A new folder in the engine's temporary folder; an existing name waits for the next tick.
    QString temp = m_engine && m_engine->GetSettings() ? m_engine->GetSettings()->TemporaryPath : QString();
    if (temp.isEmpty()) temp = QDir::tempPath() + u'/';
    if (!temp.endsWith(u'/')) temp += u'/';
    QDir().mkpath(temp);
    QString folder;
    for (int attempt = 0; attempt < 200 && folder.isEmpty(); ++attempt) {
        // The low 32 bits of the millisecond clock give eight hex digits, so a retry after at
        // least one millisecond normally tries a different name.
        const uint32_t tick = uint32_t(QDateTime::currentMSecsSinceEpoch());
        const QString candidate = temp + u"Velta"_s + QString::number(tick, 16).toUpper().rightJustified(8, u'0') + u'/';
        // mkdir both tests and creates in one step, so success means the folder is new and belongs
        // to this download; mode 0700 restricts it to the current user. Only EEXIST is worth
        // retrying, as other errors would not change with the name.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0) folder = candidate;
        else if (errno != EEXIST) break;
        else QThread::msleep(1);
    }
    if (folder.isEmpty()) {
        Log(plat::Format(u"! Невозможно создать папку для загрузки обновлений в %s", temp));
        return false;
    }
    // The members are replaced only once the folder exists, so the earlier failures leave them
    // alone. m_nextPackage must be 0 for the first DownloadNextFile call.
    m_script = std::move(script);
    m_downloadFolder = folder;
    m_nextPackage = 0;
    m_handedOver = false;
    Log(kLine);
    Log(u"Начата загрузка обновлений, "_s + itemText);
    DownloadNextFile();
    return true;
}

// Serves both as the start and as the continuation after each file. m_nextPackage counts the
// packages already started, so the finished one is at m_nextPackage - 1. With two packages the
// first call starts index 0, the second verifies it and starts index 1, and the third verifies
// that and enters STATE_READY.
void CUpdateDialog::DownloadNextFile()
{
    const std::vector<_tagXMLNode*> packages = childrenNamed(m_script.get(), u"Distribution");
    if (m_fileTask) {
        CAsyncInternetDownloadTaskFile* task = m_fileTask;
        // Taken out of the member before any SetState call, because cancelling a finished file
        // task would delete the file it has just stored.
        m_fileTask = nullptr;
        const QString error = task->GetState() == CAsyncTaskBase::eFinished ? task->GetErrorText() : u"Прервано"_s;
        task->Release();
        if (!error.isEmpty()) {
            Log(error);
            // Leaving the downloading state this way also deletes the packages fetched earlier, so
            // a failed download does not leave a partial set.
            SetState(STATE_IDLE);
            return;
        }
        // The package just fetched, checked against what the site gave for it.
        const _tagXMLNode* done = m_nextPackage > 0 && m_nextPackage <= int(packages.size())
                                      ? packages[size_t(m_nextPackage - 1)] : nullptr;
        QByteArray sha;
        int64_t size = -1;
        const QString name = done ? *done->GetChildValue(u"DownloadURL") : QString();
        // A package without a digest and a size is accepted as downloaded, since there is nothing
        // to compare it with.
        if (done && ReadPackageChecks(done, &sha, &size) && (!sha.isEmpty() || size >= 0) &&
            !PackageMatches(m_downloadFolder + name, sha, size)) {
            Log(plat::Format(u"! Загруженный файл %s поврежден или загружен не полностью.", name));
            SetState(STATE_IDLE);
            return;
        }
    }
    if (m_nextPackage > 0) {
        // Appended directly because Log would start a new line; the result belongs at the end of
        // the line naming the file.
        m_log += u" OK"_s;
        showLog();
    }
    if (m_nextPackage < int(packages.size())) {
        const _tagXMLNode* d = packages[size_t(m_nextPackage)];
        ++m_nextPackage;
        const QString name = *d->GetChildValue(u"DownloadURL");
        Log(plat::Format(u"Загрузка файла %i из %i, %s:", m_nextPackage, int(packages.size()), name));
        // Has to precede the new task, since SetState cancels the one held in m_fileTask.
        // Repeating STATE_DOWNLOADING does not remove the files already fetched.
        SetState(STATE_DOWNLOADING);
        CAsyncTaskManager* tasks = m_engine ? m_engine->GetAsyncTaskManager() : nullptr;
        if (!tasks) return;
        m_fileTask = new CAsyncInternetDownloadTaskFile(m_downloadFolder + name, packageUrl(name));
        tasks->AddTask(m_fileTask);
        return;
    }
    Log(kLine);
    Log(u"Загрузка завершена, нажмите кнопку \"Установить\" для установки обновленной версии. Обратите внимание, что "
        u"для обновления ГИС необходимо будет закрыть. Не забудьте сохранить изменения."_s);
    SetState(STATE_READY);
}

QString CUpdateDialog::WriteInstallScript(const QString& programFolder)
{
    if (!m_script || m_downloadFolder.isEmpty()) return {};
    // Install can be repeated after a failed start, so the earlier element is replaced and the
    // script keeps a single "ProgramFolder".
    if (_tagXMLNode* old = m_script->GetChild(u"ProgramFolder")) m_script->RemoveChild(old);
    m_script->AppendChild(u"ProgramFolder"_s, programFolder);
    const QString path = m_downloadFolder + u"installScript.xml"_s;
    return m_script->SaveToFile(path) ? path : QString();
}

bool CUpdateDialog::Install()
{
    QString folder = m_programFolder.isEmpty() ? CGisMain::GetMapcorePath() : m_programFolder;
    if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath() + u'/';
    if (!folder.endsWith(u'/')) folder += u'/';
    const QString script = WriteInstallScript(folder);
    const QString updater = m_updaterPath.isEmpty() ? folder + u"updater"_s : m_updaterPath;
    bool started = false;
    if (!script.isEmpty())
        started = QProcess::startDetached(updater, {script, QString::number(QCoreApplication::applicationPid())},
                                          m_downloadFolder);
    if (!started) {
        Log(script.isEmpty() ? plat::Format(u"! Невозможно записать файл %sinstallScript.xml", m_downloadFolder)
                             : plat::Format(u"! Невозможно запустить программу обновления %s", updater));
        plat::MessageBox(window(), u"Не удалось запустить установку обновления, программа продолжит работу."_s,
                         velta::String(velta::IDR_MAINFRAME), plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    // From here on neither SetState nor the destructor deletes the packages, which the updater
    // still needs.
    m_handedOver = true;
    // The close is queued so that OnOK can first end the dialog. The lambda captures the frame
    // rather than this dialog, and Qt drops the call if the frame is destroyed before it runs.
    if (m_owner) QMetaObject::invokeMethod(m_owner, [o = m_owner] { o->close(); }, Qt::QueuedConnection);
    return true;
}

void CUpdateDialog::OnOK()
{
    switch (m_state) {
        case STATE_IDLE: StartCheck(); break;
        case STATE_LISTED: {
            auto* list = qobject_cast<QComboBox*>(GetDlgItem(IDC_VERSIONS));
            if (!list || list->currentIndex() < 0) return;
            DownloadVersion(list->currentData().toInt(), list->currentText());
            break;
        }
        case STATE_READY:
            // On failure the state stays STATE_READY with the files kept, so the user can press
            // the button again. On success the state is left alone, and m_handedOver protects the
            // files.
            if (Install()) {
                m_visible = false;
                EndDialog(plat::IDCANCEL);
            }
            break;
        default: break;
    }
}

void CUpdateDialog::OnCancel()
{
    switch (m_state) {
        // During a check or a download the button only interrupts the work and the window stays
        // open. In the remaining states it closes the dialog.
        case STATE_CHECKING: SetState(STATE_IDLE); return;
        case STATE_DOWNLOADING:
            Log(u"Прервано пользователем"_s);
            SetState(STATE_LISTED);
            return;
        case STATE_LISTED:
        // Returning to idle discards the list and any downloaded packages, so the next opening
        // starts with a new check.
        case STATE_READY: SetState(STATE_IDLE); break;
        default: break;
    }
    m_visible = false;
    m_log.clear();
    EndDialog(plat::IDCANCEL);
    CancelTasks();
}

void CUpdateDialog::OnIdleCheck()
{
    // The finished tasks collected also while a modal window keeps the idle work from running.
    if (CAsyncTaskManager* tasks = m_engine ? m_engine->GetAsyncTaskManager() : nullptr) tasks->OnIdle();
    if (m_visible) {
        if (auto* p = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS))) {
            const CAsyncInternetDownloaderTaskBase* t = m_fileTask ? static_cast<CAsyncInternetDownloaderTaskBase*>(m_fileTask)
                                                                   : m_checkTask;
            p->setValue(t ? t->GetProgress() : 0);
        }
    }
    const auto finished = [](const CAsyncTaskBase* t) {
        // Cancelled tasks count as finished too; otherwise the state would wait forever. The
        // handlers report them as interrupted.
        return t && (t->GetState() == CAsyncTaskBase::eFinished || t->GetState() == CAsyncTaskBase::eCancelled);
    };
    switch (m_state) {
        case STATE_IDLE: {
            const uint32_t before = sm_idleTicks++;
            // Passes on the fifth idle call and then on every 256th. At 200 ms per call that is
            // about one second after the start and then every 51 seconds, so the settings are not
            // evaluated on each tick.
            if ((before & 0xFF) != 4 || !m_options || !m_options->checkForUpdates || Site().isEmpty()) break;
            const int64_t since = int64_t(fileTimeNow() - m_options->lastUpdateCheck);
            // Both values are in 100 ns units: 864000000000 is a day and 36000000000 an hour. An
            // interval of one day is therefore due after 23 hours, so a daily start at a slightly
            // earlier time still triggers it. A last check lying far in the future makes since
            // negative, and no check starts.
            const int64_t threshold = int64_t(m_options->checkIntervalDays) * 864000000000ll - 36000000000ll;
            if (since < threshold) break;
            m_options->lastUpdateCheck = fileTimeNow();
            m_log = u"Начата автоматическая проверка обновлений по расписанию.\r\nОтключить фоновую проверку "
                    u"обновлений можно в настройках программы.\r\n"_s;
            showLog();
            StartCheck();
            break;
        }
        case STATE_CHECKING:
            if (finished(m_checkTask)) ParseDownloadInfo();
            break;
        case STATE_DOWNLOADING:
            if (finished(m_fileTask)) DownloadNextFile();
            break;
        case STATE_LISTED:
            // The window opens by itself only for a complete version, and only when no layer has
            // unsaved changes, no modal window is open and the frame accepts input. Until then the
            // result stays listed and the conditions are tested again on each call. DoModal blocks
            // here, so later calls arrive nested, with m_visible preventing a second opening.
            if (!m_visible && m_defaultVersion >= 0 && !(m_engine && m_engine->IsAnyLayerModified()) &&
                !QApplication::activeModalWidget() && (!m_owner || m_owner->isEnabled()))
                DoModal();
            break;
        default: break;
    }
}

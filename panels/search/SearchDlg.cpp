/*
 * Searches attribute values and text objects of vector and query layers for the words of a query
 * and lists the hits in a tree, grouped by layer. OnSearch gathers words and layer UIDs and starts
 * a timer. On its ticks ContinueSearch works for a limited time and keeps its place in
 * m_currentLayer and m_resumeId. Hits are stored in m_results, and FlushPendingItems makes tree
 * items that hold indexes into it. Items can be deleted singly, but m_results is cleared only as a
 * whole together with the tree, so the indexes stay valid.
 */
#include "panels/search/SearchDlg.h"

#include "core/EngineHooks.h"
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/ResourceLists.h"
#include "layers/GeoLayer.h"
#include "layers/LayerBatchLoad.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextLine.h"
#include "model/primitives/VectorPrimitive.h"
#include "model/store/VectorLoader.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/Format.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"
#include "platform/ui/WinUser.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <new>
#include <set>

using namespace Qt::StringLiterals;

namespace {

enum : int {
    IDC_QUERY = 11213,
    // The three area ids must stay consecutive and in this order: they are used as a range, and
    // RestoreStateFromSettings adds the scope 0 to 2 to the first.
    IDC_AREA_WINDOW = 11214,
    IDC_AREA_ALL = 11215,
    IDC_AREA_CHOSEN = 11216,
    IDC_WORDS_MODE = 11218,
    IDC_WHERE = 11219,
    IDC_SIDE_LIST = 11220,
    IDC_RESULTS = 11221,
    IDC_SEARCH = 11222,
    IDC_WINDOW = 11224,
    IDC_ONE_VALUE = 11226,
    IDC_CHOOSE = 11227,
    IDC_SIDE_BOX = 11228,
    IDC_PROGRESS = 11230,
    IDC_STATUS = 11231,
    IDC_QUERY_LABEL = 11232,
    IDC_WINDOW_LABEL = 11233,
    IDC_OPTIONS_LABEL = 11234,
    IDC_LOWER_LIST = 11235,
    IDC_LOWER_BOX = 11236,
    IDC_CASE = 11562,
    IDC_WHOLE = 11595,
};
// Compared with the command that the result list's popup menu returns.
constexpr int kSelectAllCommand = 40162;
constexpr int kFindSelectionCommand = 40032;
// Under this role a result item holds its index into m_results. Group rows hold an invalid value
// instead.
constexpr int kResultRole = Qt::UserRole;
// Gap kept between the side list and the window's right edge.
constexpr int kMargin = 8;

// Used both for splitting the query and for whole-word bounds. A full stop is no separator, so the
// whole word "Main" is not found in "Main.".
bool IsSeparator(QChar c) { return c == u' ' || c == u',' || c == u'\t'; }

// ContinueSearch relies on this test for its static_cast, which is why the type number alone is
// not enough.
bool Searchable(const CGeoLayer* l)
{
    return l && (l->GetType() == CGeoLayer::TYPE_VECTOR || l->GetType() == CGeoLayer::TYPE_QUERY) &&
           dynamic_cast<const CVectorGeoLayer*>(l);
}

// The first occurrence of the word bounded by the text's ends or separators.
bool FindWhole(const QString& text, const QString& word)
{
    // The search goes on one character after a rejected place. For "ab" in "cab ab", the hit at 1
    // fails because of the "c" before it, and the one at 4 is accepted.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        const bool before = at == 0 || IsSeparator(text[at - 1]);
        const bool after = end == text.size() || IsSeparator(text[end]);
        if (before && after) return true;
    }
    return false;
}

// The upper case of a value; plain ASCII is converted in a buffer reused from value to value,
// anything else by the platform's upper-casing.
const QString& UpperCase(const QString& value)
{
    // The result refers to this shared buffer, so it holds good until the next call; a caller that
    // needs it longer must copy it.
    static QString buffer;
    const qsizetype n = value.size();
    const QChar* from = value.constData();
    for (qsizetype i = 0; i < n; ++i)
        if (from[i].unicode() >= 0x80) {
            buffer = value.toUpper();
            return buffer;
        }
    buffer.resize(n);
    // After toUpper the buffer may still share its characters with an earlier value. The non-const
    // data() detaches it, so the writes below can't change that value.
    QChar* to = buffer.data();
    for (qsizetype i = 0; i < n; ++i) {
        // Lower-case ASCII letters lie 32 above their capitals: "a" is 97 and becomes 65, "A".
        const char16_t c = from[i].unicode();
        to[i] = QChar(c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
    }
    return buffer;
}

}  // namespace

// Escape reaches neither the panel nor its controls' default handling.
class CEscapeKeeper : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        return e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
    }
};

// m_defaultLayout and m_workLayout are both copied from this table, and R_AddToDefaultParam pairs
// their rows by index. The row with id 0 ends the table and must stay last.
CResizeableDialog::CControlLayout CSearchDlg::sm_controlsLayout[] = {
    {IDC_RESULTS, 0, 0, 256, 256, {}},
    {IDC_SIDE_LIST, 0, 0, 256, 0, {}},
    {IDC_SIDE_BOX, 0, 0, 256, 0, {}},
    {IDC_LOWER_LIST, 0, 0, 256, 0, {}},
    {IDC_LOWER_BOX, 0, 0, 256, 0, {}},
    {IDC_QUERY_LABEL, 0, 0, 0, 0, {}},
    {IDC_QUERY, 0, 0, 0, 0, {}},
    {IDC_WINDOW_LABEL, 0, 0, 0, 0, {}},
    {IDC_WINDOW, 0, 0, 0, 0, {}},
    {IDC_CHOOSE, 0, 0, 0, 0, {}},
    {IDC_OPTIONS_LABEL, 0, 0, 0, 0, {}},
    {IDC_WORDS_MODE, 0, 0, 0, 0, {}},
    {IDC_WHERE, 0, 0, 0, 0, {}},
    {IDC_SEARCH, 0, 0, 0, 0, {}},
    {IDC_PROGRESS, 0, 0, 0, 0, {}},
    {IDC_STATUS, 0, 0, 0, 0, {}},
    {0, 0, 0, 0, 0, {}},
};

// Keeps two copies of the layout: m_defaultLayout is the untouched base and m_workLayout takes the
// changes for the current window size. m_layout points into the second one.
CSearchDlg::CSearchDlg(CGisMain* engine, QWidget* parent)
    : CResizeableDialog(IDD, parent, nullptr), m_engine(engine)
{
    for (const CControlLayout* row = sm_controlsLayout;; ++row) {
        // The closing row with id 0 is copied too, since the layout is handed on as a bare pointer
        // without a length.
        m_defaultLayout.push_back(*row);
        if (row->m_id == 0) break;
    }
    m_workLayout = m_defaultLayout;
    m_layout = m_workLayout.data();
    OnControl(IDC_SEARCH, plat::BN_CLICKED, [this] { OnSearch(); });
    OnControlRange(IDC_AREA_WINDOW, IDC_AREA_CHOSEN, plat::BN_CLICKED, [this](UINT) { OnAreaChanged(); });
    OnControl(IDC_CHOOSE, plat::BN_CLICKED, [this] { OnChooseLayers(); });
    // Having all words in one value makes sense only when all words are required, which is the
    // combo's entry 0.
    OnControl(IDC_WORDS_MODE, plat::CBN_SELCHANGE, [this] {
        auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_WORDS_MODE));
        if (QWidget* w = GetDlgItem(IDC_ONE_VALUE)) w->setEnabled(c && c->currentIndex() == 0);
    });
}

CSearchDlg::~CSearchDlg()
{
    if (IsSearching()) KillTimer(kSearchTimer);
    m_currentLayer = -1;
    // The registration is cleared only if it is this panel's own, so another panel's entry
    // survives.
    if (m_engine && m_engine->GetSearchDialog() == this) m_engine->SetSearchDialog(nullptr);
    DestroyWindow();
    // The filter object has no parent that would delete it, and it goes after the window whose
    // widgets it was installed on.
    delete m_keeper;
}

// The window can be destroyed before the object, so the timer and the engine's pointer are dropped
// here as well. The destructor repeats the steps for the other case.
void CSearchDlg::OnDestroy()
{
    if (IsSearching()) KillTimer(kSearchTimer);
    m_currentLayer = -1;
    if (m_engine && m_engine->GetSearchDialog() == this) m_engine->SetSearchDialog(nullptr);
}

bool CSearchDlg::Create(QWidget* parent) { return CResizeableDialog::Create(IDD, parent); }

// Without an engine or its settings a static object stands in, so callers need no null test.
// Panels in that state share it.
CSearchDlgSettings* CSearchDlg::settings() const
{
    static CSearchDlgSettings fallback;
    CGisSettings* s = m_engine ? m_engine->GetSettings() : nullptr;
    return s ? &s->m_searchDlgSettings : &fallback;
}

QTreeWidget* CSearchDlg::GetResultList() const { return qobject_cast<QTreeWidget*>(GetDlgItem(IDC_RESULTS)); }

// With m_manualClock set, time moves only as m_manualMs is changed, which makes the slice limit in
// ContinueSearch controllable.
int64_t CSearchDlg::elapsed() const { return m_manualClock ? m_manualMs : m_clock.elapsed(); }

// ---- Start-up ----------------------------------------------------------------------------------

bool CSearchDlg::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    QDialog* d = GetDialog();
    m_clock.start();
    // One resource string holds both button captions, separated by "|". A missing part gives an
    // empty caption through value().
    const QStringList captions = plat::LoadResString(10205).split(u'|');
    m_startCaption = captions.value(0);
    m_stopCaption = captions.value(1);

    if (auto* p = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS))) {
        p->setRange(0, 100);
        p->setValue(0);
        p->hide();
    }
    if (QWidget* s = GetDlgItem(IDC_STATUS)) {
        SetDlgItemText(IDC_STATUS, QString());
        s->hide();
    }
    SetDlgItemText(IDC_SEARCH, m_startCaption);

    // The defaults of the adaptive layout: every control's rectangle as the template placed it.
    for (CControlLayout& row : m_defaultLayout)
        if (QWidget* w = row.m_id ? GetDlgItem(row.m_id) : nullptr) {
            const QRect g = w->geometry();
            // The right and bottom edges lie one past the last pixel: left 10 and width 50 give
            // 60, while QRect::right() would give 59.
            row.m_initial = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
        }
    // The working copy is taken after the rectangles are known. Assigning a vector may move its
    // storage, so m_layout is set again.
    m_workLayout = m_defaultLayout;
    m_layout = m_workLayout.data();
    m_layoutState = 2;
    if (QWidget* w = GetDlgItem(IDC_SIDE_BOX)) m_sideBox = w->geometry();
    if (QWidget* w = GetDlgItem(IDC_LOWER_BOX)) m_lowerBox = w->geometry();
    if (QWidget* w = GetDlgItem(IDC_QUERY_LABEL)) m_optionsLabel = w->geometry();
    if (d) {
        // The template's size is the reference for UpdateFloatControls, both for the side box's
        // margin and for deciding whether the lower place fits.
        m_initialW = d->width();
        m_initialH = d->height();
        // Inside a docking bar the panel may be made smaller than its template.
        d->setMinimumSize(0, 0);
    }

    FillComboBox(d, IDC_WORDS_MODE, 10201);
    FillComboBox(d, IDC_WHERE, 10202);
    if (QTreeWidget* list = GetResultList()) {
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setRootIsDecorated(false);
        list->setItemsExpandable(false);
        InitListColumns(list, 10203);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        // The dialog is the context object of the connection, so the handler is disconnected when
        // the dialog is destroyed.
        QObject::connect(list, &QTreeWidget::itemDoubleClicked, d, [this](QTreeWidgetItem* item) { OnResultDoubleClick(item); });
        QObject::connect(list, &QWidget::customContextMenuRequested, d, [this, list](const QPoint& at) {
            plat::CMenu menu;
            if (!menu.LoadMenu(10166)) return;
            const plat::CMenu* sub = menu.GetSubMenu(0);
            if (!sub) return;
            const QPoint screen = list->viewport()->mapToGlobal(at);
            // With TPM_RETURNCMD the chosen command comes back as the result, so it is handled
            // right here.
            const UINT command = plat::TrackPopupMenu(*sub, plat::TPM_RETURNCMD, screen.x(), screen.y(), GetDialog());
            if (command == kSelectAllCommand) SelectAll();
        });
    }
    // The radio buttons must be set before EnableByArea reads them.
    RestoreStateFromSettings();
    EnableByArea();
    if (d) {
        if (!m_keeper) m_keeper = new CEscapeKeeper;
        d->installEventFilter(m_keeper);
        // The filter goes onto each child as well, because a key press is delivered first to the
        // control that has the focus. Children created after this point are not covered.
        for (QWidget* w : d->findChildren<QWidget*>()) w->installEventFilter(m_keeper);
    }
    if (m_engine) {
        m_engine->SetSearchDialog(this);
        // Windows opened before the panel.
        for (int i = 0; i < m_engine->GetFramesCount(); ++i) AddFrame(m_engine->GetFrame(i));
    }
    // UpdateFloatControls and OnSize do nothing before this flag is set, as the rectangles they
    // calculate from were recorded above.
    m_initialised = true;
    UpdateFloatControls();
    return false;
}

LRESULT CSearchDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Closing saves the settings and stops there. The base does not get the message, so the panel
    // is not closed from here.
    if (message == plat::WM_CLOSE) {
        UpdateSettings();
        return 0;
    }
    return CResizeableDialog::WindowProc(message, wParam, lParam);
}

// On showing, puts the cursor into the query and selects the active window in the combo.
void CSearchDlg::OnShow(int show)
{
    if (!show) return;
    if (QWidget* q = GetDlgItem(IDC_QUERY)) q->setFocus();
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_WINDOW));
    if (!combo || !m_engine) return;
    for (int i = 0; i < m_engine->GetFramesCount(); ++i) {
        CGisFrame* f = m_engine->GetFrame(i);
        if (!f || !f->IsActive()) continue;
        const auto at = std::find(m_frames.begin(), m_frames.end(), f);
        // The position in m_frames is also the position in the combo, as AddFrame and DeleteFrame
        // change both together.
        if (at != m_frames.end()) combo->setCurrentIndex(int(at - m_frames.begin()));
        break;
    }
}

// ---- Windows and layers ------------------------------------------------------------------------

void CSearchDlg::AddFrame(CGisFrame* frame)
{
    // A window already listed is ignored, so OnInitDialog can add the open ones without making
    // doubles.
    if (!frame || std::find(m_frames.begin(), m_frames.end(), frame) != m_frames.end()) return;
    m_frames.push_back(frame);
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_WINDOW))) {
        combo->addItem(frame->GetName());
        if (combo->currentIndex() < 0) combo->setCurrentIndex(0);
    }
}

void CSearchDlg::DeleteFrame(CGisFrame* frame)
{
    const auto at = std::find(m_frames.begin(), m_frames.end(), frame);
    if (at == m_frames.end()) return;
    const int index = int(at - m_frames.begin());
    m_frames.erase(at);
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_WINDOW));
    if (!combo || index >= combo->count()) return;
    // Asked before the removal, because removeItem changes the current index.
    const bool wasSelected = combo->currentIndex() == index;
    combo->removeItem(index);
    // The next window takes over the selection, or the new last one: removing entry 2 of three
    // leaves two, and min(2, 1) selects entry 1.
    if (wasSelected && combo->count() > 0) combo->setCurrentIndex(std::min(index, combo->count() - 1));
    combo->update();
}

// Takes the items and chosen entries of the closing layers away. Their records stay in m_results,
// since erasing them would shift the indexes held by other items.
void CSearchDlg::OnLayersClosing(CGeoLayersArray* layers)
{
    if (!layers) return;
    std::set<int64_t> closing;
    for (CGeoLayer* l : *layers)
        if (l) closing.insert(l->m_uid);
    if (QTreeWidget* list = GetResultList()) {
        // Both loops run backwards, because deleting an item takes it out of its parent and moves
        // the later ones down.
        for (int g = list->topLevelItemCount() - 1; g >= 0; --g) {
            QTreeWidgetItem* group = list->topLevelItem(g);
            for (int i = group->childCount() - 1; i >= 0; --i) {
                const size_t index = size_t(group->child(i)->data(0, kResultRole).toULongLong());
                if (index < m_results.size() && closing.count(m_results[index].m_layerUID)) delete group->child(i);
            }
            if (group->childCount() == 0) {
                // The next hit would otherwise be added to a group that no longer exists.
                if (group == m_lastGroup) {
                    m_lastGroup = nullptr;
                    m_lastGroupLayer = -1;
                }
                delete group;
            }
        }
    }
    SetResultText();
    std::erase_if(m_chosenLayers, [&](int64_t uid) { return closing.count(uid) > 0; });
    FillChosenLists();
}

// ---- Words and tests ---------------------------------------------------------------------------

QStringList CSearchDlg::SplitWords(const QString& query)
{
    // The query main "old town", road gives three words: main, old town and road. The comma and
    // space after the closing quote are dropped because a word has just ended.
    QStringList words;
    QString current;
    bool quoted = false;
    // A word just ended (by a separator or a closing quote): further separators are dropped.
    bool ended = false;
    for (const QChar c : query) {
        // A closing quote ends a word but an opening one does not, so ab"cd" becomes the single
        // word abcd.
        if (c == u'"') {
            if (quoted) {
                words << current;
                current.clear();
                ended = true;
            }
            quoted = !quoted;
            continue;
        }
        if (IsSeparator(c) && !quoted) {
            if (!current.isEmpty()) {
                words << current;
                current.clear();
                ended = true;
                continue;
            }
            if (ended) continue;
        }
        current += c;
        ended = false;
    }
    // The last word has no separator after it and is added here. Empty entries, from a trailing
    // separator or a pair of empty quotes, are then removed, so the list can end up empty.
    words << current;
    words.removeAll(QString());
    return words;
}

// Tests one value against the words and keeps what was found in the word states. Since
// ContinueSearch clears these per row, in the all-words mode different values of a row can supply
// different words.
bool CSearchDlg::SimpleSearch(SSimpleSearchParams& p)
{
    const CSearchDlgSettings* s = p.m_settings;
    std::vector<SWordState>& table = *p.m_wordStates;
    // If all words must be in one value, finds from earlier values don't count. Otherwise, for the
    // words main and old, the value "Main" fills the first state, and a later "Old" completes the
    // row.
    if (s->allWords && s->allWordsInOneValue)
        for (SWordState& w : table) w = {};
    // The words were put into upper case by OnSearch, so only the value is converted here. The
    // reference points to UpperCase's shared buffer and is not used beyond this call.
    const QString& text = s->matchCase ? *p.m_text : UpperCase(*p.m_text);
    bool all = true, success = false;
    for (qsizetype i = 0; i < p.m_words->size() && i < qsizetype(table.size()); ++i) {
        SWordState& state = table[size_t(i)];
        // Found in an earlier value of the row already, so it does not count as missing here.
        if (state.m_matches > 0) continue;
        const QString& word = (*p.m_words)[i];
        const bool found = p.m_wholeWords ? FindWhole(text, word) : text.contains(word);
        if (!found) {
            all = false;
            continue;
        }
        ++state.m_matches;
        state.m_where |= p.m_where;
        // In the any-word mode the first word found decides, and the others need no test.
        if (!s->allWords) {
            success = true;
            break;
        }
    }
    if (s->allWords) success = all;
    if (!success) return false;
    if (!p.m_foundText.isEmpty()) p.m_foundText += u',';
    // "%s: \"%s\"" of the column name and the value.
    p.m_foundText += p.m_columnName + u": \""_s + *p.m_text + u'"';
    return true;
}

bool CSearchDlg::SimpleSearchInValue(SSimpleSearchParams& p, const CValue& value)
{
    if (value.GetType() != EXPR_TERM_OBJECT) return false;
    // The loop points p.m_text at a local line. The caller's pointer is put back after each test,
    // so it never outlasts that line.
    const QString* saved = p.m_text;
    for (int i = 0; i < value.objGetCountPrimitives(); ++i) {
        const CVectorPrimitive* prim = value.objGetPrimitive(i);
        if (!prim || prim->m_type != CVectorPrimitive::TYPE_TEXT || !prim->m_textPart) continue;
        const CTextPrimitive::CTextLines& lines = prim->m_textPart->m_lines;
        for (int k = 0; k < lines.GetSize(); ++k) {
            // Each line of a text object is tested as a value of its own, so a phrase broken over
            // two lines is not found as one word.
            const QString line = lines[k]->m_text;
            p.m_text = &line;
            const bool ok = SimpleSearch(p);
            p.m_text = saved;
            if (ok) return true;
        }
    }
    return false;
}

// ---- Searching ---------------------------------------------------------------------------------

void CSearchDlg::OnSearch()
{
    // The same button starts and stops. A click during a search ends it and shows the count of
    // what has been found so far.
    if (IsSearching()) {
        StopSearch();
        SetResultText();
        return;
    }
    // Old results go before the checks below, so the list is empty even if the new search doesn't
    // start.
    ResetFindResults();
    UpdateSettings();
    CSearchDlgSettings* s = settings();
    const QString query = s->searchText;
    QWidget* owner = GetDialog();
    if (query.isEmpty()) {
        plat::MessageBox(owner, plat::LoadResString(10248), QString(), plat::MB_OK);
        return;
    }
    // UpdateSettings has run just before, so the controls can be rewritten from the settings
    // without losing the user's input. The query is remembered even if there turns out to be no
    // layer to search.
    AddStringToHistory(query);

    m_layersToSearch.clear();
    if (s->scope == 0) {
        auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_WINDOW));
        const int index = combo ? combo->currentIndex() : -1;
        if (index >= 0 && index < int(m_frames.size())) {
            CGeoLayersArray layers;
            m_frames[size_t(index)]->GetGeoLayers(&layers);
            // A layer can be on the window more than once, so its UID is added only if it is not
            // in the list yet.
            for (CGeoLayer* l : layers)
                if (Searchable(l) && std::find(m_layersToSearch.begin(), m_layersToSearch.end(), l->m_uid) == m_layersToSearch.end())
                    m_layersToSearch.push_back(l->m_uid);
        }
    } else if (s->scope == 1) {
        for (int i = 0; m_engine && i < m_engine->GetLayersCount(); ++i)
            if (CGeoLayer* l = m_engine->GetLayer(i); Searchable(l)) m_layersToSearch.push_back(l->m_uid);
    } else {
        // Taken as chosen, without a test of the type; ContinueSearch passes over what can't be
        // searched.
        m_layersToSearch = m_chosenLayers;
    }
    if (m_layersToSearch.empty()) {
        plat::MessageBox(owner, plat::LoadResString(s->scope == 2 ? 10247 : 10246), QString(), plat::MB_OK);
        return;
    }
    m_words = SplitWords(query);
    // A query made up of nothing but quotes is not empty as text but yields no words, so it gets
    // the same message.
    if (m_words.isEmpty()) {
        plat::MessageBox(owner, plat::LoadResString(10248), QString(), plat::MB_OK);
        return;
    }
    // Done once for the whole search, while the values are converted as they are read.
    if (!s->matchCase)
        for (QString& w : m_words) w = w.toUpper();
    // Read straight from the control at the start, so changing the box during a search has no
    // effect. It is not among the options that UpdateSettings saves.
    m_wholeWords = IsDlgButtonChecked(IDC_WHOLE) == plat::BST_CHECKED;

    // SimpleSearch walks words and states side by side, so there must be one state for each word.
    m_wordStates.assign(size_t(m_words.size()), {});
    m_currentLayer = 0;
    // A resume id of -1 tells ContinueSearch to begin with the layer's first row.
    m_resumeId = -1;
    if (auto* p = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS))) {
        p->setValue(0);
        p->show();
    }
    if (QWidget* st = GetDlgItem(IDC_STATUS)) st->hide();
    SetDlgItemText(IDC_SEARCH, m_stopCaption);
    m_examined = 0;
    m_total = 0;
    m_sliceCount = 0;
    // The total serves only the progress bar, as the divisor of its percentage.
    for (int64_t uid : m_layersToSearch)
        if (auto* v = dynamic_cast<CVectorGeoLayer*>(m_engine ? m_engine->GetLayerByUID(uid) : nullptr))
            m_total += v->GetNonDeletedObjectCount();
    SetTimer(kSearchTimer, kTimerPeriodMs);
}

void CSearchDlg::OnTimer(uintptr_t id)
{
    if (id == kSearchTimer && IsSearching()) ContinueSearch();
}

// Does one slice of the search and returns once the time is used up or the layers are done. Errors
// are thrown as CGisError pointers, so that read mode is ended and the message shown in one place.
void CSearchDlg::ContinueSearch()
{
    if (!IsSearching()) return;
    m_sliceStart = elapsed();
    ++m_sliceCount;
    CSearchDlgSettings* s = settings();
    SSimpleSearchParams params;
    params.m_words = &m_words;
    params.m_settings = s;
    params.m_wholeWords = m_wholeWords;
    params.m_wordStates = &m_wordStates;
    // The layer whose read mode this slice holds.
    CVectorGeoLayer* layer = nullptr;
    try {
        // Moving on to the next layer also resets the resume id. The return at the end of a slice
        // bypasses this step, so the next tick finds the same layer and the stored row.
        for (; m_currentLayer < int(m_layersToSearch.size()); ++m_currentLayer, m_resumeId = -1) {
            const int64_t uid = m_layersToSearch[size_t(m_currentLayer)];
            // The layer is looked up again in each slice because it may have been closed between
            // two ticks. In that case the search goes on with the next one.
            CGeoLayer* g = m_engine ? m_engine->GetLayerByUID(uid) : nullptr;
            CVectorGeoLayer* candidate = Searchable(g) ? static_cast<CVectorGeoLayer*>(g) : nullptr;
            if (!candidate) continue;
            // Rows are read from the files kept open for the slice.
            if (CGisError* e = candidate->BeginReadMode()) throw e;
            // Set only after read mode has begun, so the catch blocks end it just for a layer that
            // is really in it.
            layer = candidate;
            const bool query = layer->GetType() == CGeoLayer::TYPE_QUERY;
            // Integer cells read as plain decimals: only a word of digits and minus signs can occur
            // in them.
            const bool numericWord = std::any_of(m_words.cbegin(), m_words.cend(), [](const QString& w) {
                return std::all_of(w.cbegin(), w.cend(), [](QChar c) { return c.isDigit() || c == u'-'; });
            });
            std::vector<int> textColumns, objectColumns;
            QStringList names;
            for (int c = 0; c < layer->GetAttrColumnsCount(); ++c) {
                const int type = layer->GetAttrColumnType(c);
                // Names are collected for all columns, including those skipped below, because the
                // column number is used as the index.
                names << layer->GetAttrColumnName(c);
                // Object columns are kept apart, since their texts are searched line by line. One
                // numeric word is enough to include integer columns: "lake 12" reads them, "lake
                // 12a" does not.
                if (type == 9) objectColumns.push_back(c);
                else if ((type == ATTRTYPE_INT || type == ATTRTYPE_INT64) && !numericWord) continue;
                else if (type != 7 && type != 8) textColumns.push_back(c);
            }
            std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
            if (!it) throw CGisError::Error(2, u"CSearchDlg::ContinueSearch, can't create iterator");
            // The stored row was reached but not examined when the last slice ended, so the search
            // takes up again with that very row.
            if (m_resumeId == -1) it->First();
            else it->MoveTo(m_resumeId, true);
            // The start value lies below the row ids, so the first row triggers a batch. In a new
            // slice the reading ahead starts anew.
            int64_t prefetchedTo = -1;
            for (; it->IsValid(); it->Next()) {
                if (!query && it->GetId() > prefetchedTo)
                    if (CGisError* e = Prefetch(layer, it.get(), s->searchValueForm, s->searchTextForm, &prefetchedTo)) throw e;
                if (m_beforeRow) m_beforeRow(it->GetId());
                if (elapsed() - m_sliceStart > kSliceMs) {
                    // The row is stored before the iterator is released. The pending items must be
                    // listed before read mode ends, as their kinds may need geometry from the
                    // files. Clearing layer afterwards keeps the catch blocks from ending read
                    // mode again.
                    m_resumeId = it->GetId();
                    it.reset();
                    if (CGisError* e = FlushPendingItems(layer)) throw e;
                    layer->EndReadMode();
                    layer = nullptr;
                    // With 150 of 600 rows examined the bar shows 25. The total was counted at the
                    // start, so the value is capped at 100 in case more rows turn up than were
                    // counted.
                    if (auto* p = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS)))
                        p->setValue(m_total > 0 ? int(std::min<int64_t>(100, m_examined * 100 / m_total)) : 0);
                    return;
                }
                CVectorObjIndex* row = it->GetIndex();
                if (!row || (!row->HasGeometry() && !row->HasAttributes())) continue;
                // Words found in one row must not count for the next.
                for (SWordState& w : m_wordStates) w = {};
                params.m_foundText.clear();
                bool matched = false;
                if (s->searchValueForm) {
                    for (int c : textColumns) {
                        bool isNull = true;
                        QString text;
                        if (CGisError* e = layer->GetAttrValueAsString(it.get(), c, isNull, text, nullptr, -1)) throw e;
                        if (isNull) continue;
                        params.m_text = &text;
                        params.m_columnName = names[c];
                        params.m_where = 1;
                        // One matching value is enough to list the row, so the remaining columns
                        // are not read.
                        if ((matched = SimpleSearch(params))) break;
                    }
                }
                // Object texts are read only when the attributes did not settle the row. In the
                // all-words mode they can supply the words still missing.
                if (!matched && s->searchTextForm) {
                    params.m_where = 2;
                    // A query layer can have several object columns, each tested under its own
                    // name. Other layers have their one geometry, and the flag spares loading
                    // objects without text.
                    if (query) {
                        for (int c : objectColumns) {
                            if (layer->IsAttrColumnHasExpression(c)) continue;
                            bool isNull = true;
                            CValue value;
                            if (CGisError* e = layer->GetAttrValue(it.get(), c, isNull, &value)) throw e;
                            if (isNull) continue;
                            params.m_columnName = names[c];
                            if ((matched = SimpleSearchInValue(params, value))) break;
                        }
                    } else if ((row->m_flags & VOI_HAS_TEXT) && row->HasGeometry()) {
                        CValue value;
                        if (CGisError* err = layer->GetGeoObject(row, &value)) throw err;
                        params.m_columnName = u"_obj"_s;
                        matched = SimpleSearchInValue(params, value);
                    }
                }
                ++m_examined;
                if (!matched) continue;
                SFindItem found{uid, it->GetId(), 0, params.m_foundText};
                // Joins the places of all words: one found in an attribute (1) and another in a
                // text (2) give 3, which the list shows as "AT".
                for (const SWordState& w : m_wordStates) found.m_where |= w.m_where;
                m_results.push_back(std::move(found));
                // The index is kept rather than a pointer, because m_results may move its records
                // as it grows.
                m_pendingItems.push_back(m_results.size() - 1);
            }
            // The same order as at the end of a slice: release the iterator, list the hits, and
            // only then end read mode.
            it.reset();
            if (CGisError* e = FlushPendingItems(layer)) throw e;
            layer->EndReadMode();
            if (CVectorLoaderBase* loader = m_engine ? m_engine->GetVectorLoader() : nullptr) loader->EndPendingReadMode();
            layer = nullptr;
        }
        // Reached when all layers have been gone through; StopSearch leaves the results in the
        // list.
        StopSearch();
        SetResultText();
    } catch (CGisError* e) {
        // What was found before the error stays listed.
        FlushPendingItems(nullptr);
        if (layer) layer->EndReadMode();
        ShowSearchError(e);
    } catch (const std::bad_alloc&) {
        try {
            FlushPendingItems(nullptr);
        } catch (const std::bad_alloc&) {
            // Memory ran out a second time, so the waiting hits are given up for the list and only
            // the message remains.
            m_pendingItems.clear();
        }
        if (layer) layer->EndReadMode();
        ShowSearchError(CGisError::Error(1, u"CSearchDlg::ContinueSearch, out of memory"));
    }
}

// Turns the waiting hits into tree items, first loading the geometry that their kinds need. It
// runs at the end of a slice, at the end of a layer and after an error, so between ticks no hit is
// left waiting.
CGisError* CSearchDlg::FlushPendingItems(CVectorGeoLayer* layer)
{
    // Without a layer the items go in as they are (after a read error).
    // The kinds of the found objects need their geometry: read in one batch.
    if (CVectorLoader* loader = layer && !m_pendingItems.empty() ? LayerBatchLoader(layer) : nullptr) {
        loader->PrepareForLayerLoad(layer);
        bool any = false;
        for (size_t index : m_pendingItems) {
            CVectorObjIndex* e = layer->GetObjectById(m_results[index].m_objectId);
            // Objects without geometry have no kind to show, and those already loaded need no
            // second read.
            if (!e || !e->HasGeometry() || (e->m_flags & VOI_MAP_LOADED)) continue;
            if (CGisError* err = loader->AddObjectToLoad(e)) {
                // Each PrepareForLayerLoad is matched by a FinalizeLayerLoad, on the error path
                // too.
                loader->FinalizeLayerLoad();
                return err;
            }
            any = true;
        }
        CGisError* error = nullptr;
        // One call may load just part of what was asked for, so it is repeated until it reports
        // none loaded or an error.
        while (any && !error) {
            CVectorObjIndex** first = nullptr;
            int loaded = 0;
            error = loader->LoadObjects(&first, &loaded, CVectorLoader::LOAD_MAP);
            if (loaded == 0) break;
        }
        loader->FinalizeLayerLoad();
        // m_pendingItems is still filled at this point, so the catch in ContinueSearch can list
        // the hits by calling again without a layer.
        if (error) return error;
    }
    // Items go into their group together, one insertion of the list for the slice.
    QList<QTreeWidgetItem*> batch;
    CGisError* error = nullptr;
    for (size_t index : m_pendingItems) {
        const int64_t before = m_lastGroupLayer;
        // The next hit belongs to another layer, for which AddItemToResultList will start a new
        // group. The collected items must go into the old group before m_lastGroup changes.
        if (m_results[index].m_layerUID != before && !batch.isEmpty() && m_lastGroup) {
            m_lastGroup->addChildren(batch);
            batch.clear();
        }
        m_batch = &batch;
        error = AddItemToResultList(index);
        m_batch = nullptr;
        if (error) break;
    }
    // Also done after an error: the items have no parent yet, and the group takes ownership of
    // them here.
    if (!batch.isEmpty() && m_lastGroup) m_lastGroup->addChildren(batch);
    m_pendingItems.clear();
    return error;
}

// Loads attributes and texts for the rows from the current one on, and sets until to the last id
// covered. The caller compares row ids with it, and so depends on ids that rise along the
// iterator.
CGisError* CSearchDlg::Prefetch(CVectorGeoLayer* layer, CVectorGeoLayer::CIterator* at, bool attributes, bool texts,
                                int64_t* until)
{
    // The rows ahead are read in one batch of the loader rather than one by one.
    *until = INT64_MAX;
    CVectorLoader* loader = LayerBatchLoader(layer);
    if (!loader) return nullptr;
    // A clone walks ahead, so the caller's iterator keeps its place.
    std::unique_ptr<CVectorGeoLayer::CIterator> walk(at->Clone());
    if (!walk) return nullptr;
    loader->PrepareForLayerLoad(layer);
    int flags = 0;
    int n = 0;
    // The limit counts rows passed, not rows loaded, so a stretch that needs nothing also comes to
    // an end.
    for (; walk->IsValid() && n < kPrefetchRows; walk->Next(), ++n) {
        CVectorObjIndex* e = walk->GetIndex();
        if (!e) continue;
        int needed = 0;
        if (attributes && e->HasAttributes() && !(e->m_flags & VOI_TAB_LOADED)) needed |= CVectorLoader::LOAD_TAB;
        // Geometry is wanted only for its text here, so objects without the text flag are left
        // out.
        if (texts && (e->m_flags & VOI_HAS_TEXT) && e->HasGeometry() && !(e->m_flags & VOI_MAP_LOADED))
            needed |= CVectorLoader::LOAD_MAP;
        if (!needed) continue;
        if (CGisError* err = loader->AddObjectToLoad(e)) {
            loader->FinalizeLayerLoad();
            return err;
        }
        // The batch is loaded with the flags of all its rows joined; zero means that nothing needs
        // reading.
        flags |= needed;
    }
    // The clone stands on the first row not covered. If that is row 501, until becomes 500, and
    // reaching 501 starts the next batch.
    if (walk->IsValid()) *until = walk->GetId() - 1;
    CGisError* error = nullptr;
    while (flags && !error) {
        CVectorObjIndex** first = nullptr;
        int loaded = 0;
        error = loader->LoadObjects(&first, &loaded, flags);
        if (loaded == 0) break;
    }
    loader->FinalizeLayerLoad();
    return error;
}

void CSearchDlg::ShowSearchError(CGisError* error)
{
    // The search is stopped before the message box opens, since the box keeps handling events and
    // the timer would otherwise go on searching behind it.
    StopSearch();
    SetResultText();
    if (!error) return;
    const QString text = plat::Format(u"%s\n%s"_s, CGisError::DescribeErrorCode(error->m_code), error->m_text);
    QWidget* owner = m_engine && m_engine->GetMainWindow() ? m_engine->GetMainWindow() : GetDialog();
    plat::MessageBox(owner, text, QString(), plat::MB_OK | plat::MB_ICONERROR);
}

// Adds one hit, opening a new group when its layer differs from the previous hit's. The layers are
// searched one after another, so each layer's hits follow one another and share a group.
CGisError* CSearchDlg::AddItemToResultList(size_t index)
{
    QTreeWidget* list = GetResultList();
    if (index >= m_results.size() || !list) return CGisError::Error(2, u"CSearchDlg::AddItemToResultList, can't insert item");
    const SFindItem& r = m_results[index];
    // A null layer is tolerated: the hit is still listed, with an empty kind and, for a new group,
    // an empty name.
    auto* layer = dynamic_cast<CVectorGeoLayer*>(m_engine ? m_engine->GetLayerByUID(r.m_layerUID) : nullptr);
    if (r.m_layerUID != m_lastGroupLayer || !m_lastGroup) {
        auto* group = new QTreeWidgetItem(list);
        if (!group) return CGisError::Error(2, u"CSearchDlg::AddItemToResultList, can't create group");
        group->setText(0, layer ? layer->m_name : QString());
        group->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
        // Enabled but not selectable, so the group row serves as a heading.
        group->setFlags(Qt::ItemIsEnabled);
        group->setFirstColumnSpanned(true);
        group->setData(0, kResultRole, QVariant());
        group->setExpanded(true);
        m_lastGroup = group;
        m_lastGroupLayer = r.m_layerUID;
        ++m_groupCounter;
        ++m_inserted;
        // The object column is looked up once per group and used again for its other items.
        m_objectColumn = -1;
        for (int c = 0; layer && c < layer->GetAttrColumnsCount() && m_objectColumn < 0; ++c)
            if (layer->GetAttrColumnType(c) == 9) m_objectColumn = c;
    }
    QString kind;
    if (CVectorObjIndex* e = layer ? layer->GetObjectById(r.m_objectId) : nullptr; e && e->HasGeometry() && m_objectColumn >= 0) {
        if (e->m_object && (e->m_flags & VOI_MAP_LOADED)) {
            // The kind of a loaded object needs no copy of it.
            kind = CValue::ObjectTypeText(e->m_object->GetObjectType());
        } else {
            bool isNull = true;
            CValue value;
            // A failed read leaves the kind empty and does not end the search.
            if (!layer->GetAttrValue(e, m_objectColumn, isNull, &value) && !isNull) kind = value.objGetTypeStr();
        }
    }
    QString where;
    if (r.m_where & 1) where += u'A';
    if (r.m_where & 2) where += u'T';
    // The four columns at once: object id, where, kind, found text.
    const QStringList texts{QString::number(r.m_objectId), where, kind, r.m_foundText};
    // With a batch the item is created without a parent, and FlushPendingItems adds the whole
    // batch to the group in one insertion.
    auto* item = m_batch ? new QTreeWidgetItem(texts) : new QTreeWidgetItem(m_lastGroup, texts);
    if (!item) return CGisError::Error(2, u"CSearchDlg::AddItemToResultList, can't insert item");
    if (m_batch) m_batch->push_back(item);
    // Stored as qulonglong, which is how the readers take it back through toULongLong.
    item->setData(0, kResultRole, QVariant::fromValue<qulonglong>(index));
    if (item->text(0).isEmpty()) return CGisError::Error(2, u"CSearchDlg::AddItemToResultList, SetItemText faled");
    if (!item->data(0, kResultRole).isValid()) return CGisError::Error(2, u"CSearchDlg::AddItemToResultList, SetItemData faled");
    ++m_itemCounter;
    ++m_inserted;
    return nullptr;
}

// Serves for the normal end, for the user's stop and for errors. It resets the progress and the
// button but leaves the hits in the list.
void CSearchDlg::StopSearch()
{
    KillTimer(kSearchTimer);
    m_wordStates.clear();
    m_words.clear();
    m_currentLayer = -1;
    if (auto* p = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS))) {
        p->setValue(0);
        p->hide();
    }
    SetDlgItemText(IDC_SEARCH, m_startCaption);
    if (QWidget* st = GetDlgItem(IDC_STATUS)) st->show();
}

// The records and the tree must be emptied together, since the items index into m_results. The
// group pointer is reset because clear() has deleted the item it pointed to.
void CSearchDlg::ResetFindResults()
{
    m_results.clear();
    m_pendingItems.clear();
    if (QTreeWidget* list = GetResultList()) list->clear();
    m_lastGroup = nullptr;
    m_lastGroupLayer = -1;
    m_groupCounter = m_itemCounter = m_inserted = 0;
    m_objectColumn = -1;
    if (IsSearching()) StopSearch();
}

void CSearchDlg::SetResultText()
{
    // Counted from the tree rather than from m_results, which still holds the records of items
    // that were removed.
    int count = 0;
    if (QTreeWidget* list = GetResultList())
        for (int g = 0; g < list->topLevelItemCount(); ++g) count += list->topLevelItem(g)->childCount();
    SetDlgItemText(IDC_STATUS, plat::Format(plat::LoadResString(10204), count));
    if (QWidget* st = GetDlgItem(IDC_STATUS)) {
        // Starting from the parent's palette drops the red of an earlier empty result.
        QPalette palette = st->parentWidget() ? st->parentWidget()->palette() : st->palette();
        if (count == 0) palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
        st->setPalette(palette);
    }
}

// ---- The found objects -------------------------------------------------------------------------

void CSearchDlg::OnResultDoubleClick(QTreeWidgetItem* item)
{
    // A group row has no parent and stands for no object, so double-clicking it does nothing.
    if (!item || !item->parent()) return;
    const size_t index = size_t(item->data(0, kResultRole).toULongLong());
    if (index >= m_results.size()) return;
    const SFindItem& r = m_results[index];
    auto* layer = dynamic_cast<CVectorGeoLayer*>(m_engine ? m_engine->GetLayerByUID(r.m_layerUID) : nullptr);
    bool live = false;
    if (layer) {
        std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
        CVectorObjIndex* e = it ? it->MoveTo(r.m_objectId, false) : nullptr;
        // MoveTo may end up on another row, so the id is compared as well. A row with neither
        // geometry nor attributes counts as gone.
        if (e && it->IsValid() && it->GetId() == r.m_objectId && (it->HasGeometry() || it->HasAttributes())) {
            live = true;
            m_engine->ClearSelection(nullptr);
            it->Select(true, nullptr);
            m_engine->InternalUpdateData();
            for (int i = 0; i < m_engine->GetFramesCount(); ++i)
                if (CGisFrame* f = m_engine->GetFrame(i); f && f->IsActive()) {
                    // The command is posted, so the window handles it after this handler has
                    // returned.
                    f->PostMessage(WM_COMMAND, kFindSelectionCommand, 0);
                    break;
                }
        }
    }
    // Below this line the object or its layer no longer exists, so the item is removed, and its
    // group with it if that was the last one.
    if (live) return;
    QTreeWidgetItem* group = item->parent();
    delete item;
    if (group->childCount() == 0) {
        if (group == m_lastGroup) {
            m_lastGroup = nullptr;
            m_lastGroupLayer = -1;
        }
        delete group;
    }
    SetResultText();
}

// Selects the objects of all listed hits and drops the items whose objects are gone.
void CSearchDlg::SelectAll()
{
    QTreeWidget* list = GetResultList();
    if (!list || !m_engine) return;
    try {
        m_engine->ClearSelection(this);
        int64_t runLayer = -1;
        CVectorGeoLayer* layer = nullptr;
        std::unique_ptr<CVectorGeoLayer::CIterator> it;
        for (int g = list->topLevelItemCount() - 1; g >= 0; --g) {
            QTreeWidgetItem* group = list->topLevelItem(g);
            for (int i = group->childCount() - 1; i >= 0; --i) {
                const size_t index = size_t(group->child(i)->data(0, kResultRole).toULongLong());
                if (index >= m_results.size()) continue;
                const SFindItem& r = m_results[index];
                // One iterator serves all hits of a layer in a row; a new one is made only when
                // the layer changes or the last attempt gave none.
                if (r.m_layerUID != runLayer || !it) {
                    runLayer = r.m_layerUID;
                    // The old iterator is released before the next layer is looked up.
                    it.reset();
                    layer = dynamic_cast<CVectorGeoLayer*>(m_engine->GetLayerByUID(r.m_layerUID));
                    if (layer) it.reset(layer->CreateIterator());
                }
                CVectorObjIndex* e = it ? it->MoveTo(r.m_objectId, false) : nullptr;
                if (e && it->IsValid() && it->GetId() == r.m_objectId && (it->HasGeometry() || it->HasAttributes()))
                    it->Select(true, this);
                else
                    delete group->child(i);
            }
            if (group->childCount() == 0) {
                if (group == m_lastGroup) {
                    m_lastGroup = nullptr;
                    m_lastGroupLayer = -1;
                }
                delete group;
            }
        }
    } catch (const std::bad_alloc&) {
        m_engine->DisplayError(CGisError::Error(1, u"CSearchDlg::SelectAll, out of memory"));
    }
    SetResultText();
}

// ---- Chosen layers -----------------------------------------------------------------------------

void CSearchDlg::OnChooseLayers()
{
    if (!m_engine) return;
    SChooseLayerParams params;
    params.m_showRaster = false;
    params.m_autoPick = true;
    CGeoLayersArray chosen;
    // Cancelling the chooser keeps the earlier choice.
    if (m_engine->RunLayerChooser(GetDialog(), params, chosen) != plat::IDOK) return;
    m_chosenLayers.clear();
    for (CGeoLayer* l : chosen)
        if (l) m_chosenLayers.push_back(l->m_uid);
    FillChosenLists();
}

void CSearchDlg::FillChosenLists()
{
    // Both lists get the same names, because UpdateFloatControls decides by the window's size
    // which of them is shown. Layers that are no longer found are left out.
    for (int id : {IDC_SIDE_LIST, IDC_LOWER_LIST}) {
        auto* list = qobject_cast<QListWidget*>(GetDlgItem(id));
        if (!list) continue;
        list->clear();
        for (int64_t uid : m_chosenLayers)
            if (CGeoLayer* l = m_engine ? m_engine->GetLayerByUID(uid) : nullptr) list->addItem(l->m_name);
    }
}

// ---- Area and layout ---------------------------------------------------------------------------

void CSearchDlg::EnableByArea()
{
    // The numbers match the scope in the settings: 0 for one window, 1 for all layers, 2 for
    // chosen ones.
    const int area = IsDlgButtonChecked(IDC_AREA_CHOSEN) ? 2 : IsDlgButtonChecked(IDC_AREA_ALL) ? 1 : 0;
    if (QWidget* w = GetDlgItem(IDC_WINDOW)) w->setEnabled(area == 0);
    if (QWidget* w = GetDlgItem(IDC_CHOOSE)) w->setEnabled(area == 2);
}

void CSearchDlg::OnAreaChanged()
{
    UpdateSettings();
    EnableByArea();
    UpdateFloatControls();
}

// Writes a row of the working layout as its default plus changes: the first four numbers alter the
// edge factors, the last four the initial rectangle. It starts from the default again on each
// call, so a second call for the same id replaces the first.
void CSearchDlg::R_AddToDefaultParam(int id, int dl, int dt, int dr, int db, int ol, int ot, int orr, int ob)
{
    for (size_t i = 0; i < m_workLayout.size(); ++i) {
        CControlLayout& row = m_workLayout[i];
        if (row.m_id != id) continue;
        const CControlLayout& def = m_defaultLayout[i];
        row.m_left = def.m_left + dl;
        row.m_top = def.m_top + dt;
        row.m_right = def.m_right + dr;
        row.m_bottom = def.m_bottom + db;
        row.m_initial = def.m_initial;
        row.m_initial.left += ol;
        row.m_initial.top += ot;
        row.m_initial.right += orr;
        row.m_initial.bottom += ob;
        return;
    }
}

void CSearchDlg::UpdateFloatControls()
{
    QDialog* d = GetDialog();
    if (!d || !m_initialised) return;
    // Starting over from the defaults keeps the changes from adding up over repeated resizes.
    m_workLayout = m_defaultLayout;
    m_layout = m_workLayout.data();
    const bool chosen = IsDlgButtonChecked(IDC_AREA_CHOSEN) == plat::BST_CHECKED;
    m_chosenPlace = 0;
    // The chosen layers go beside the options if the window is wider than the side box, else below
    // them if it is at least as high as the template, else nowhere. The 1 is needed because
    // QRect::right() is the last pixel inside.
    if (chosen && d->width() > m_sideBox.right() + 1) m_chosenPlace = 1;
    else if (chosen && d->height() >= m_initialH) m_chosenPlace = 2;

    if (m_chosenPlace == 1) {
        // The side box ends a margin short of the window's right edge.
        const int shift = m_initialW - kMargin - (m_sideBox.right() + 1);
        R_AddToDefaultParam(IDC_SIDE_BOX, 0, 0, 0, 0, 0, 0, shift, 0);
        R_AddToDefaultParam(IDC_SIDE_LIST, 0, 0, 0, 0, 0, 0, shift, 0);
    } else {
        // The options take the room of the side place.
        for (int id : {IDC_QUERY_LABEL, IDC_QUERY, IDC_WINDOW_LABEL, IDC_WINDOW, IDC_OPTIONS_LABEL, IDC_WORDS_MODE, IDC_WHERE})
            R_AddToDefaultParam(id, 0, 0, 256, 0, 0, 0, 0, 0);
        // The factor is set on both the left and the right edge, so the button moves with the
        // window's edge, while the controls above have it on the right alone and grow wider.
        R_AddToDefaultParam(IDC_CHOOSE, 256, 0, 256, 0, 0, 0, 0, 0);
    }
    if (m_chosenPlace != 2) {
        // The controls below the lower place move up by its height and the gap after it.
        const int up = m_lowerBox.height() + 6;
        // Just the top edge moves up, so the result list gains the height. The controls in the
        // next line move both edges and keep their size.
        R_AddToDefaultParam(IDC_RESULTS, 0, 0, 0, 0, 0, -up, 0, 0);
        for (int id : {IDC_SEARCH, IDC_PROGRESS, IDC_STATUS}) R_AddToDefaultParam(id, 0, 0, 0, 0, 0, -up, 0, -up);
    }
    for (int id : {IDC_SIDE_BOX, IDC_SIDE_LIST})
        if (QWidget* w = GetDlgItem(id)) w->setVisible(m_chosenPlace == 1);
    for (int id : {IDC_LOWER_BOX, IDC_LOWER_LIST})
        if (QWidget* w = GetDlgItem(id)) w->setVisible(m_chosenPlace == 2);
    ApplyLayout();
}

// Calls the base version directly, because this class's OnSize calls UpdateFloatControls, which
// ends here, and the two would call each other without end.
void CSearchDlg::ApplyLayout() { CResizeableDialog::OnSize(0, 0, 0); }

void CSearchDlg::OnSize(UINT, int, int)
{
    if (m_initialised) UpdateFloatControls();
}

// ---- Settings ----------------------------------------------------------------------------------

void CSearchDlg::UpdateSettings()
{
    if (!GetDialog()) return;
    CSearchDlgSettings* s = settings();
    if (auto* q = qobject_cast<QComboBox*>(GetDlgItem(IDC_QUERY))) s->searchText = q->currentText();
    s->scope = IsDlgButtonChecked(IDC_AREA_CHOSEN) ? 2 : IsDlgButtonChecked(IDC_AREA_ALL) ? 1 : 0;
    s->matchCase = IsDlgButtonChecked(IDC_CASE) == plat::BST_CHECKED;
    s->allWordsInOneValue = IsDlgButtonChecked(IDC_ONE_VALUE) == plat::BST_CHECKED;
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_WORDS_MODE)); c && c->currentIndex() >= 0)
        s->allWords = c->currentIndex() == 0;
    // Entry 0 searches attributes, 1 texts and 2 both. With no entry selected the old values stay.
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_WHERE)); c && c->currentIndex() >= 0) {
        s->searchValueForm = c->currentIndex() != 1;
        s->searchTextForm = c->currentIndex() != 0;
    }
}

void CSearchDlg::RestoreStateFromSettings()
{
    const CSearchDlgSettings* s = settings();
    if (auto* q = qobject_cast<QComboBox*>(GetDlgItem(IDC_QUERY))) {
        q->clear();
        q->addItems(s->history);
        // Set after the items are added, since filling an emptied combo makes its first entry the
        // current text.
        q->setEditText(s->searchText);
    }
    // The scope is forced into 0 to 2, so a stored 5 selects the chosen-layers button and no id
    // outside the group is used.
    CheckRadioButton(IDC_AREA_WINDOW, IDC_AREA_CHOSEN, IDC_AREA_WINDOW + std::clamp(s->scope, 0, 2));
    CheckDlgButton(IDC_CASE, s->matchCase ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    CheckDlgButton(IDC_ONE_VALUE, s->allWordsInOneValue ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_WORDS_MODE))) c->setCurrentIndex(s->allWords ? 0 : 1);
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_WHERE)))
        c->setCurrentIndex(s->searchValueForm && s->searchTextForm ? 2 : s->searchTextForm ? 1 : 0);
    if (QWidget* w = GetDlgItem(IDC_ONE_VALUE)) w->setEnabled(s->allWords);
}

void CSearchDlg::AddStringToHistory(const QString& text)
{
    CSearchDlgSettings* s = settings();
    // Newest first and ten at most, so the eleventh text pushes out the oldest. A text that is
    // already there keeps its place.
    if (!s->history.contains(text)) {
        s->history.prepend(text);
        while (s->history.size() > 10) s->history.removeLast();
    }
    // This refreshes the query combo but rewrites the other controls too, so UpdateSettings must
    // have run before, as it has in OnSearch.
    RestoreStateFromSettings();
}

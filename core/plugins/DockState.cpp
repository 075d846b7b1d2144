/*
 * Records where the toolbars and docking windows of a QMainWindow stand and puts them back later.
 * Reading turns pixel positions into an area, a line and a place in that line, by grouping bars
 * that share the same coordinate across their area. Records travel as fixed 44-byte blocks, and a
 * list of them is accepted whole or not at all. Restoring a docked bar takes its area's bars out
 * of the window and adds them again, so their visibility is noted before and set afterwards.
 * Records and widgets are matched through the widget's objectName, which holds the id as a decimal
 * number.
 */
#include "core/plugins/DockState.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QToolBar>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

constexpr char kMagic[4] = {'V', 'T', 'B', 'S'};
constexpr uint32_t kFormat = 1;
// magic, format, id, area, line, index, flags, x, y, w, h
constexpr int kRecordSize = 4 + 10 * 4;
// Bounds stored positions to 1048576 either way, so that position plus extent stays near two
// million, far inside an int.
constexpr int32_t kMaxCoord = 1 << 20;

void put32(QByteArray& out, uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

uint32_t get32(const char* p) { return qFromLittleEndian<uint32_t>(p); }

// Exactly one area bit must be set: 4 passes, while 0 and combinations such as 3 are refused. Qt
// numbers toolbar areas and dock areas alike, so the check serves both.
bool validArea(int32_t a)
{
    return a == CControlBarInfo::kLeft || a == CControlBarInfo::kRight || a == CControlBarInfo::kTop ||
           a == CControlBarInfo::kBottom;
}

bool horizontal(Qt::ToolBarArea area) { return area == Qt::TopToolBarArea || area == Qt::BottomToolBarArea; }

// Docked toolbars of one area grouped into lines, each line in order along it. Lines are told
// apart by their position across the area.
std::vector<std::vector<QToolBar*>> linesOf(const QMainWindow* window, Qt::ToolBarArea area, const QToolBar* skip)
{
    std::vector<QToolBar*> bars;
    for (QToolBar* tb : window->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (tb != skip && !tb->isFloating() && window->toolBarArea(tb) == area) bars.push_back(tb);
    const bool h = horizontal(area);
    auto across = [h](const QToolBar* t) { return h ? t->geometry().y() : t->geometry().x(); };
    auto along = [h](const QToolBar* t) { return h ? t->geometry().x() : t->geometry().y(); };
    // Sorting across first and along second puts the bars of one line next to each other, so a
    // single pass can split them. In the top area, bars at (0,0), (200,0) and (0,30) give two
    // lines, the first with two bars and the second with one.
    std::stable_sort(bars.begin(), bars.end(), [&](const QToolBar* a, const QToolBar* b) {
        if (across(a) != across(b)) return across(a) < across(b);
        return along(a) < along(b);
    });
    std::vector<std::vector<QToolBar*>> lines;
    int last = 0;
    for (QToolBar* tb : bars) {
        if (lines.empty() || across(tb) != last) lines.emplace_back();
        last = across(tb);
        lines.back().push_back(tb);
    }
    return lines;
}


bool verticalDockArea(Qt::DockWidgetArea area) { return area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea; }

// Docked windows of one area grouped into lines (columns of the left and right areas, rows of
// the top and bottom ones), each in order along its line.
std::vector<std::vector<QDockWidget*>> dockLinesOf(const QMainWindow* window, Qt::DockWidgetArea area)
{
    std::vector<QDockWidget*> docks;
    for (QDockWidget* d : window->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
        if (!d->isFloating() && window->dockWidgetArea(d) == area) docks.push_back(d);
    const bool v = verticalDockArea(area);
    // Lines of the side areas are columns, so x tells them apart and y orders the windows within
    // one; the top and bottom areas swap the two.
    auto across = [v](const QDockWidget* d) { return v ? d->geometry().x() : d->geometry().y(); };
    auto along = [v](const QDockWidget* d) { return v ? d->geometry().y() : d->geometry().x(); };
    std::stable_sort(docks.begin(), docks.end(), [&](const QDockWidget* a, const QDockWidget* b) {
        if (across(a) != across(b)) return across(a) < across(b);
        return along(a) < along(b);
    });
    std::vector<std::vector<QDockWidget*>> lines;
    int last = 0;
    for (QDockWidget* d : docks) {
        if (lines.empty() || across(d) != last) lines.emplace_back();
        last = across(d);
        lines.back().push_back(d);
    }
    return lines;
}

constexpr Qt::DockWidgetArea kDockAreas[] = {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea, Qt::TopDockWidgetArea,
                                             Qt::BottomDockWidgetArea};

}  // namespace

QByteArray CControlBarInfo::ToBytes() const
{
    QByteArray out;
    out.reserve(kRecordSize);
    out.append(kMagic, 4);
    put32(out, kFormat);
    put32(out, m_nBarID);
    put32(out, uint32_t(m_area));
    put32(out, uint32_t(m_line));
    put32(out, uint32_t(m_index));
    // Bit 0 is visible and bit 1 floating: a visible floating bar stores 3, a hidden docked one 0.
    put32(out, (m_bVisible ? 1u : 0u) | (m_bFloating ? 2u : 0u));
    put32(out, uint32_t(m_floatRect.x()));
    put32(out, uint32_t(m_floatRect.y()));
    put32(out, uint32_t(m_floatRect.width()));
    put32(out, uint32_t(m_floatRect.height()));
    return out;
}

std::unique_ptr<CControlBarInfo> CControlBarInfo::FromBytes(const QByteArray& bytes)
{
    // The length is tested first so that the comparison can't read past short data. Bytes after
    // the first record are ignored here; CDockState::FromBytes passes slices of exactly one
    // record.
    if (bytes.size() < kRecordSize || std::memcmp(bytes.constData(), kMagic, 4) != 0) return nullptr;
    // Offsets count from behind the magic: the format is at 0, the id at 4, and the last field
    // starts at 36 and ends at 40, which is the record's 44 bytes less the magic.
    const char* p = bytes.constData() + 4;
    if (get32(p) != kFormat) return nullptr;
    auto info = std::make_unique<CControlBarInfo>();
    info->m_nBarID = get32(p + 4);
    info->m_area = int32_t(get32(p + 8));
    info->m_line = int32_t(get32(p + 12));
    info->m_index = int32_t(get32(p + 16));
    const uint32_t flags = get32(p + 20);
    info->m_bVisible = flags & 1;
    info->m_bFloating = flags & 2;
    // Screen geometry: kept within bounds that no sum overflows.
    auto coord = [](uint32_t v) { return std::clamp(int32_t(v), -kMaxCoord, kMaxCoord); };
    // A negative extent becomes 0, which makes the rectangle invalid, and the restoring code then
    // leaves the bar's geometry alone.
    auto extent = [](uint32_t v) { return std::clamp(int32_t(v), 0, kMaxCoord); };
    info->m_floatRect = QRect(coord(get32(p + 24)), coord(get32(p + 28)), extent(get32(p + 32)), extent(get32(p + 36)));
    if (!validArea(info->m_area) || info->m_line < 0 || info->m_index < 0) return nullptr;
    return info;
}

CControlBarInfo CControlBarInfo::Read(const QMainWindow* window, const QToolBar* toolbar)
{
    CControlBarInfo info;
    if (!toolbar) return info;
    info.m_nBarID = toolbar->objectName().toUInt();
    // A bar can be not visible merely because its main window isn't shown yet. isHidden doesn't
    // count that, so such a bar isn't recorded as hidden.
    info.m_bVisible = !toolbar->isHidden();
    if (toolbar->isFloating()) {
        info.m_bFloating = true;
        info.m_floatRect = toolbar->geometry();
    }
    // Id, visibility and floating geometry need no window and are filled in by now; without one,
    // area, line and index keep their defaults.
    if (!window) return info;
    const Qt::ToolBarArea area = window->toolBarArea(toolbar);
    info.m_area = validArea(int32_t(area)) ? int32_t(area) : kTop;
    if (info.m_bFloating) return info;
    const auto lines = linesOf(window, area, nullptr);
    for (size_t l = 0; l < lines.size(); ++l)
        for (size_t i = 0; i < lines[l].size(); ++i)
            if (lines[l][i] == toolbar) {
                info.m_line = int32_t(l);
                info.m_index = int32_t(i);
            }
    return info;
}

// The area is laid out anew: its toolbars leave it and come back line by line, the moved one
// at its recorded place.
void CControlBarInfo::Apply(QMainWindow* window, QToolBar* toolbar) const
{
    if (!window || !toolbar) return;
    const Qt::ToolBarArea area = Qt::ToolBarArea(validArea(m_area) ? m_area : kTop);
    if (m_bFloating) {
        // Changing the window flags hides a widget in Qt, so setVisible has to come after this.
        toolbar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        if (m_floatRect.isValid()) toolbar->setGeometry(m_floatRect);
        toolbar->setVisible(m_bVisible);
        return;
    }
    if (toolbar->isWindow()) toolbar->setWindowFlags(Qt::Widget);
    auto lines = linesOf(window, area, toolbar);
    const size_t line = std::min(size_t(m_line), lines.size());
    if (line == lines.size()) lines.emplace_back();
    auto& row = lines[line];
    row.insert(row.begin() + std::ptrdiff_t(std::min(size_t(m_index), row.size())), toolbar);

    // removeToolBar hides a bar, so each state is noted before the removal and restored once all
    // the bars are back. The moved toolbar takes its state from the record instead.
    std::vector<std::pair<QToolBar*, bool>> shown;
    for (const auto& l : lines)
        for (QToolBar* tb : l) {
            shown.emplace_back(tb, tb == toolbar ? m_bVisible : !tb->isHidden());
            window->removeToolBar(tb);
        }
    // A break goes in before each line but the first; without it the bars would run on in one
    // line.
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l > 0) window->addToolBarBreak(area);
        for (QToolBar* tb : lines[l]) window->addToolBar(area, tb);
    }
    for (const auto& [tb, visible] : shown) tb->setVisible(visible);
}

CControlBarInfo CControlBarInfo::Read(const QMainWindow* window, const QDockWidget* dock)
{
    CControlBarInfo info;
    if (!dock) return info;
    info.m_nBarID = dock->objectName().toUInt();
    info.m_bVisible = !dock->isHidden();
    if (dock->isFloating()) {
        info.m_bFloating = true;
        info.m_floatRect = dock->geometry();
    }
    if (!window) return info;
    const Qt::DockWidgetArea area = window->dockWidgetArea(const_cast<QDockWidget*>(dock));
    info.m_area = validArea(int32_t(area)) ? int32_t(area) : kLeft;
    if (info.m_bFloating) return info;
    const auto lines = dockLinesOf(window, area);
    for (size_t l = 0; l < lines.size(); ++l)
        for (size_t i = 0; i < lines[l].size(); ++i)
            if (lines[l][i] == dock) {
                info.m_line = int32_t(l);
                info.m_index = int32_t(i);
            }
    return info;
}

void CDockState::ApplyTo(QMainWindow* window) const
{
    if (!window) return;
    struct Placed {
        const CControlBarInfo* info;
        QDockWidget* dock;
    };
    // Toolbars are placed as their records come, but docking windows are gathered first, because
    // an area is rebuilt from all its records together. If a toolbar and a docking window share an
    // id, the toolbar gets the record.
    std::vector<Placed> docks;
    for (const auto& info : m_arrBarInfo) {
        if (!info) continue;
        if (QToolBar* tb = FindToolBarById(window, info->m_nBarID)) info->Apply(window, tb);
        else if (QDockWidget* d = FindDockWidgetById(window, info->m_nBarID)) docks.push_back({info.get(), d});
    }
    if (docks.empty()) return;
    for (const Placed& p : docks)
        if (p.info->m_bFloating) {
            p.dock->setFloating(true);
            if (p.info->m_floatRect.isValid()) p.dock->setGeometry(p.info->m_floatRect);
            p.dock->setVisible(p.info->m_bVisible);
        }
    // Each area that receives a docked record is laid out anew: its recorded windows by line and
    // place, the others it held after them.
    for (Qt::DockWidgetArea area : kDockAreas) {
        std::vector<Placed> here;
        // A window whose allowedAreas exclude the recorded area is passed over and stays where it
        // is.
        for (const Placed& p : docks)
            if (!p.info->m_bFloating && p.info->m_area == int32_t(area) &&
                (p.dock->allowedAreas() & area))
                here.push_back(p);
        if (here.empty()) continue;
        std::stable_sort(here.begin(), here.end(), [](const Placed& a, const Placed& b) {
            if (a.info->m_line != b.info->m_line) return a.info->m_line < b.info->m_line;
            return a.info->m_index < b.info->m_index;
        });
        std::vector<std::vector<QDockWidget*>> lines;
        int32_t lastLine = -1;
        for (const Placed& p : here) {
            if (lines.empty() || p.info->m_line != lastLine) lines.emplace_back();
            lastLine = p.info->m_line;
            lines.back().push_back(p.dock);
        }
        // Must be collected before the removals below, since dockLinesOf reads the present places.
        // Windows that have a record for this area are left out, or they would be added twice.
        std::vector<QDockWidget*> others;
        for (const auto& l : dockLinesOf(window, area))
            for (QDockWidget* d : l)
                if (std::none_of(here.begin(), here.end(), [d](const Placed& p) { return p.dock == d; }))
                    others.push_back(d);
        if (!others.empty()) lines.push_back(others);

        std::vector<std::pair<QDockWidget*, bool>> shown;
        for (const auto& l : lines)
            for (QDockWidget* d : l) {
                // Read before removeDockWidget, which hides the window. A recorded window takes
                // its record's state in place of the present one.
                bool visible = !d->isHidden();
                for (const Placed& p : here)
                    if (p.dock == d) visible = p.info->m_bVisible;
                shown.emplace_back(d, visible);
                window->removeDockWidget(d);
                d->setFloating(false);
            }
        const Qt::Orientation alongLine = verticalDockArea(area) ? Qt::Vertical : Qt::Horizontal;
        const Qt::Orientation acrossLines = verticalDockArea(area) ? Qt::Horizontal : Qt::Vertical;
        QDockWidget* previousLineHead = nullptr;
        for (const auto& l : lines) {
            QDockWidget* previous = nullptr;
            for (QDockWidget* d : l) {
                if (!previous && !previousLineHead) window->addDockWidget(area, d, alongLine);
                else if (!previous) window->splitDockWidget(previousLineHead, d, acrossLines);
                else window->splitDockWidget(previous, d, alongLine);
                if (!previous) previousLineHead = d;
                previous = d;
            }
        }
        for (const auto& [d, visible] : shown) d->setVisible(visible);
    }
}

QByteArray CDockState::ToBytes() const
{
    QByteArray out;
    for (const auto& info : m_arrBarInfo)
        if (info) out += info->ToBytes();
    return out;
}

bool CDockState::FromBytes(const QByteArray& bytes)
{
    m_arrBarInfo.clear();
    // 88 bytes are two records, while 100 are refused. Empty input succeeds with an empty list. A
    // bad record also drops those read before it, so the caller isn't left with a partial layout.
    if (bytes.size() % kRecordSize != 0) return false;
    for (qsizetype at = 0; at < bytes.size(); at += kRecordSize) {
        auto info = CControlBarInfo::FromBytes(bytes.mid(at, kRecordSize));
        if (!info) {
            m_arrBarInfo.clear();
            return false;
        }
        m_arrBarInfo.push_back(std::move(info));
    }
    return true;
}

void CDockState::ReadFrom(const QMainWindow* window, uint32_t skipFirst, uint32_t skipLast)
{
    m_arrBarInfo.clear();
    if (!window) return;
    // Id 0 is left out because the Find functions treat it as no bar. The skip range is inclusive:
    // 100 to 199 leaves out 150, while the defaults 1 and 0 form an empty range and skip nothing.
    auto wanted = [&](const QWidget* w, uint32_t& id) {
        bool ok = false;
        id = w->objectName().toUInt(&ok);
        return ok && id != 0 && !(id >= skipFirst && id <= skipLast);
    };
    uint32_t id = 0;
    for (const QToolBar* tb : window->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (wanted(tb, id)) m_arrBarInfo.push_back(std::make_unique<CControlBarInfo>(CControlBarInfo::Read(window, tb)));
    for (const QDockWidget* d : window->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
        if (wanted(d, id)) m_arrBarInfo.push_back(std::make_unique<CControlBarInfo>(CControlBarInfo::Read(window, d)));
}

// Looks through nested children too, where ReadFrom takes direct ones only. Names are compared as
// decimal text, so a window named 007 isn't found for id 7.
QDockWidget* FindDockWidgetById(const QMainWindow* window, uint32_t id)
{
    if (!window || id == 0) return nullptr;
    const QString name = QString::number(id);
    for (QDockWidget* d : window->findChildren<QDockWidget*>())
        if (d->objectName() == name) return d;
    return nullptr;
}

QToolBar* FindToolBarById(const QMainWindow* window, uint32_t id)
{
    if (!window || id == 0) return nullptr;
    const QString name = QString::number(id);
    for (QToolBar* tb : window->findChildren<QToolBar*>())
        if (tb->objectName() == name) return tb;
    return nullptr;
}

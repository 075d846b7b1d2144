#include "core/plugins/DockState.h"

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
constexpr int32_t kMaxCoord = 1 << 20;

void put32(QByteArray& out, uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

uint32_t get32(const char* p) { return qFromLittleEndian<uint32_t>(p); }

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
    put32(out, (m_bVisible ? 1u : 0u) | (m_bFloating ? 2u : 0u));
    put32(out, uint32_t(m_floatRect.x()));
    put32(out, uint32_t(m_floatRect.y()));
    put32(out, uint32_t(m_floatRect.width()));
    put32(out, uint32_t(m_floatRect.height()));
    return out;
}

std::unique_ptr<CControlBarInfo> CControlBarInfo::FromBytes(const QByteArray& bytes)
{
    if (bytes.size() < kRecordSize || std::memcmp(bytes.constData(), kMagic, 4) != 0) return nullptr;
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
    info.m_bVisible = !toolbar->isHidden();
    if (toolbar->isFloating()) {
        info.m_bFloating = true;
        info.m_floatRect = toolbar->geometry();
    }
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

    std::vector<std::pair<QToolBar*, bool>> shown;
    for (const auto& l : lines)
        for (QToolBar* tb : l) {
            shown.emplace_back(tb, tb == toolbar ? m_bVisible : !tb->isHidden());
            window->removeToolBar(tb);
        }
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l > 0) window->addToolBarBreak(area);
        for (QToolBar* tb : lines[l]) window->addToolBar(area, tb);
    }
    for (const auto& [tb, visible] : shown) tb->setVisible(visible);
}

void CDockState::ApplyTo(QMainWindow* window) const
{
    if (!window) return;
    for (const auto& info : m_arrBarInfo)
        if (info)
            if (QToolBar* tb = FindToolBarById(window, info->m_nBarID)) info->Apply(window, tb);
}

QToolBar* FindToolBarById(const QMainWindow* window, uint32_t id)
{
    if (!window || id == 0) return nullptr;
    const QString name = QString::number(id);
    for (QToolBar* tb : window->findChildren<QToolBar*>())
        if (tb->objectName() == name) return tb;
    return nullptr;
}

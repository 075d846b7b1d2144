// The main frame's status bar with several pane configurations (the default one, maps,
// attribute tables). Panes may be icon panes showing one icon while enabled and another while
// disabled, with their text as tool tip. While a menu prompt is shown the bar switches to the
// prompt configuration and back afterwards.
#pragma once
#include "platform/ui/Commands.h"

#include <QIcon>
#include <QStatusBar>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

class QLabel;

namespace plat {
class CommandDispatcher;
}

class CGisStatusBar : public QStatusBar {
public:
    enum : uint32_t { SBPS_STRETCH = 0x08000000u, SBPS_DISABLED = 0x04000000u };

    struct SPane {
        uint32_t id = 0;      // command or indicator id, 0 = message pane
        uint32_t textId = 0;  // string of the main program, 0 = none
        QIcon icon;           // shown while enabled; non-null makes an icon pane
        QIcon iconDisabled;   // shown while disabled
        int width = 0;        // pixels, 0 = the text's width
        uint32_t style = 0;
    };
    using CConfiguration = std::vector<SPane>;

    explicit CGisStatusBar(QWidget* parent);

    void SetAt(int number, const CConfiguration& configuration) { m_configurations[number] = configuration; }
    bool SetConfiguration(int number);
    int GetConfiguration() const { return m_current; }
    void SetPromptConfiguration(int number) { m_prompt = number; }

    int GetCount() const { return int(m_panes.size()); }
    uint32_t GetItemID(int index) const;
    int CommandToIndex(uint32_t id) const;
    QLabel* GetPane(int index) const;
    QString GetPaneText(int index) const;
    void SetPaneText(int index, const QString& text);
    uint32_t GetPaneStyle(int index) const;
    void EnablePane(int index, bool enable);
    // Icon and tool tip of the first pane whose id is 117.
    void SetIndicator(const QIcon& icon, const QString& text);
    // What the framework writes (menu prompts, the idle message): the configuration switch,
    // then the text of the first pane.
    void SetWindowText(const QString& text);
    // The idle update: each pane with a non-zero id is offered to the route; a pane that nobody
    // updates loses its text, except the first one.
    void OnUpdateCmdUI(plat::CommandDispatcher* dispatcher);

    // The route a configuration change updates its panes against at once (the frame's).
    plat::CommandDispatcher* m_updateTarget = nullptr;
    // A click on a pane with a non-zero id (the frame posts the command).
    std::function<void(uint32_t id)> m_onPaneClick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SLive {
        uint32_t id;
        uint32_t style;
        QLabel* label;
    };
    void refreshIcon(int index);

    std::map<int, CConfiguration> m_configurations;
    int m_current = -1;
    int m_prompt = -1;
    int m_saved = -1;
    std::vector<SLive> m_panes;
};

// The search panel of the main window: words looked for in the attribute values and object
// texts of one window's layers, all open layers or chosen layers, walked row by row in time
// slices of the panel's timer; the found objects listed by layer, selected on a double click.
#pragma once
#include "core/layers/PanelHooks.h"
#include "foundation/dialogs/ResizeableDialog.h"
#include "layers/VectorGeoLayer.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class CGisError;
class CGisMain;
class CSearchDlgSettings;
class CValue;
class QTreeWidget;
class QTreeWidgetItem;

class CSearchDlg : public CResizeableDialog, public CSearchPanel {
public:
    enum { IDD = 10165 };
    static constexpr uintptr_t kSearchTimer = 123458;
    static constexpr int kTimerPeriodMs = 500;
    static constexpr int kSliceMs = 400;
    // Rows read ahead in one batch of the loader.
    static constexpr int kPrefetchRows = 4096;

    // One found object.
    struct SFindItem {
        int64_t m_layerUID = 0;
        int64_t m_objectId = 0;
        int m_where = 0;  // 1 attribute values, 2 texts
        QString m_foundText;
    };
    // Matches of one word in the row being tested.
    struct SWordState {
        int m_matches = 0;
        int m_where = 0;
    };
    // The context of one test.
    struct SSimpleSearchParams {
        const QString* m_text = nullptr;
        const QStringList* m_words = nullptr;
        const CSearchDlgSettings* m_settings = nullptr;
        bool m_wholeWords = false;
        QString m_columnName;
        int m_where = 1;
        QString m_foundText;
        std::vector<SWordState>* m_wordStates = nullptr;
    };

    explicit CSearchDlg(CGisMain* engine, QWidget* parent = nullptr);
    ~CSearchDlg() override;

    using CResizeableDialog::Create;
    bool Create(QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override {}
    // Escape and Cancel leave the panel as it is.
    void OnCancel() override {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void OnShow(int show);

    // CSearchPanel
    void AddFrame(CGisFrame* frame) override;
    void DeleteFrame(CGisFrame* frame) override;
    void OnLayersClosing(CGeoLayersArray* layers) override;

    // The query split into words: quotes group, blanks, commas and tabs separate.
    static QStringList SplitWords(const QString& query);
    // Tests one value; true when the row matches by it (Algorithms of the test).
    static bool SimpleSearch(SSimpleSearchParams& params);
    // The text lines of an object value's text primitives, tested in order.
    static bool SimpleSearchInValue(SSimpleSearchParams& params, const CValue& value);

    void OnSearch();
    void ContinueSearch();
    void StopSearch();
    void ResetFindResults();
    void SelectAll();
    void OnResultDoubleClick(QTreeWidgetItem* item);
    void OnChooseLayers();
    void OnAreaChanged();
    void UpdateFloatControls();
    void UpdateSettings();
    void RestoreStateFromSettings();
    void AddStringToHistory(const QString& text);
    void SetResultText();

    bool IsSearching() const { return m_currentLayer >= 0; }
    const std::vector<SFindItem>& GetResults() const { return m_results; }
    const std::vector<CGisFrame*>& GetFrames() const { return m_frames; }
    const std::vector<int64_t>& GetChosenLayers() const { return m_chosenLayers; }
    int64_t GetExamined() const { return m_examined; }
    int64_t GetTotal() const { return m_total; }
    int GetSliceCount() const { return m_sliceCount; }
    QTreeWidget* GetResultList() const;
    // Which place shows the chosen layers: 0 none, 1 beside the options, 2 below them.
    int GetChosenListPlace() const { return m_chosenPlace; }

    // Tests stop the slice clock and move it by hand.
    void UseManualClock(bool on) { m_manualClock = on; m_manualMs = 0; }
    void AdvanceClock(int64_t ms) { m_manualMs += ms; }
    // Called before every row while a slice runs (tests move the clock there).
    std::function<void(int64_t objectId)> m_beforeRow;

    static CControlLayout sm_controlsLayout[];

protected:
    void OnTimer(uintptr_t id) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;

private:
    CSearchDlgSettings* settings() const;
    int64_t elapsed() const;
    // Appends the result to the list; an error object when the list refused it.
    CGisError* AddItemToResultList(size_t index);
    void ShowSearchError(CGisError* error);
    // Adds the results found in the slice to the list.
    CGisError* FlushPendingItems(CVectorGeoLayer* layer);
    CGisError* Prefetch(CVectorGeoLayer* layer, CVectorGeoLayer::CIterator* at, bool attributes, bool texts,
                        int64_t* until);
    void R_AddToDefaultParam(int id, int dl, int dt, int dr, int db, int ol, int ot, int orr, int ob);
    void ApplyLayout();
    void FillChosenLists();
    void EnableByArea();

    CGisMain* m_engine;
    QString m_startCaption, m_stopCaption;
    std::vector<CGisFrame*> m_frames;
    std::vector<int64_t> m_layersToSearch;
    std::vector<int64_t> m_chosenLayers;
    QStringList m_words;
    std::vector<SWordState> m_wordStates;
    std::vector<SFindItem> m_results;
    std::vector<size_t> m_pendingItems;
    QList<QTreeWidgetItem*>* m_batch = nullptr;
    int64_t m_examined = 0, m_total = 0;
    int m_currentLayer = -1;
    int64_t m_resumeId = -1;
    int64_t m_lastGroupLayer = -1;
    QTreeWidgetItem* m_lastGroup = nullptr;
    int m_groupCounter = 0, m_itemCounter = 0, m_inserted = 0;
    int m_objectColumn = -1;
    bool m_wholeWords = false;
    bool m_initialised = false;
    int m_sliceCount = 0;
    int m_chosenPlace = 0;

    QElapsedTimer m_clock;
    bool m_manualClock = false;
    int64_t m_manualMs = 0;
    int64_t m_sliceStart = 0;

    // The layout entries' defaults and the geometry of the adaptive layout.
    std::vector<CControlLayout> m_workLayout;
    std::vector<CControlLayout> m_defaultLayout;
    QRect m_sideBox, m_lowerBox, m_optionsLabel;
    int m_initialW = 0, m_initialH = 0;
    class CEscapeKeeper* m_keeper = nullptr;
};

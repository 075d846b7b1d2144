// The previous versions viewer: the stored states of a layer's objects read record by record
// from its append-only geometry and attribute logs, listed by filters of object, author and
// time, previewed on a small map, and brought back into the layer as one undoable change.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "panels/prevversions/UidTree.h"
#include "platform/ui/Menu.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CAttrsDescription;
class CGisError;
class CGisMain;
class CLZWDecoderAsm;
class CMapSettings;
class CPlainMap;
class CRandomAccessFile;
class CVectorGeoLayer;
class CVectorMapLayer;
class CVectorObject;
class QTableView;
class CPrevVersionsModel;

class CPrevVersionsDialog : public CResizeableDialog {
public:
    enum { IDD = 10196, IDM_CONTEXT = 11392, IDS_COLUMNS = 10293 };
    enum : int {
        IDC_TITLE = 11552,
        IDC_ALL = 11539,
        IDC_SELECTED = 11540,
        IDC_DELETED = 11541,
        IDC_LISTED = 11543,
        IDC_UIDS = 11542,
        IDC_ANY_AUTHOR = 11544,
        IDC_MY_AUTHOR = 11545,
        IDC_GIVEN_AUTHOR = 11546,
        IDC_AUTHOR = 11551,
        IDC_AUTHOR_LABEL = 11111,
        IDC_UPPER = 11548,
        IDC_LOWER = 11549,
        IDC_FORCED = 11532,
        IDC_LIST = 11550,
        IDC_PREVIEW_FRAME = 11553,
        IDC_SHOW_NODES = 11554,
        IDC_SCALE = 11555,
        IDC_BACKGROUND = 11556,
        IDC_RESTORE = 11472,
    };
    enum : UINT {
        ID_SELECT_IN_LAYER = 40313,
        ID_LIST_OBJECTS = 40314,
        ID_LIST_AUTHOR = 40315,
        ID_PREVIOUS_VERSION = 40317,
        ID_SHOW_ATTRIBUTES = 40319,
    };
    // Texts of the lookpack.
    enum : UINT {
        IDS_NO_UIDS = 40380,
        IDS_NOTHING_FOUND = 40381,
        IDS_ANALYSING = 40382,
        IDS_RECORDS_PROGRESS = 40383,
        IDS_PREVIEWING = 40384,
        IDS_OBJECTS_PROGRESS = 40385,
        IDS_RESTORE_QUESTION = 40386,
        IDS_RESTORING = 40387,
        IDS_GEOMETRY = 40388,
        IDS_ATTRIBUTES = 40389,
        IDS_YES = 40390,
        IDS_PRESENT = 40391,
        IDS_ABSENT = 40392,
        IDS_CANNOT_CREATE = 40393,
    };

    // One listed state.
    struct SRecord {
        enum : uint32_t { ATTRIBUTES = 1, DELETION = 2, HAS_PREVIOUS = 4 };
        int64_t position = 0;
        FILETIME time{};
        uint32_t installation = 0;
        uint32_t user = 0;
        CUidTree::SNode* node = nullptr;
        SRecord* next = nullptr;  // the next older listed state of the same UID
        uint32_t flags = 0;

        int64_t GetUid() const;
        uint64_t GetAuthor() const { return (uint64_t(user) << 32) | installation; }
        bool IsAttributes() const { return flags & ATTRIBUTES; }
    };

    enum class ESearch { Listed, NothingFound, NoUids, NoReadMode };

    CPrevVersionsDialog(QWidget* parent, CVectorGeoLayer* layer);
    ~CPrevVersionsDialog() override;

    // The engine's entry: the dialog run modally over the layer.
    static void Run(QWidget* owner, CVectorGeoLayer* layer);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    void OnFilterChanged();
    void OnPreviewOptionsChanged();
    void OnRestoreObjects();
    void OnListRClick();
    void UpdatePreview();

    // ---- The search, usable without the window ---------------------------------------------
    // Filters: object 0 all, 1 selected in the layer, 2 deletion records, 3 the listed UIDs;
    // author 0 any, 1 this program, 2 the author text; bounds in UTC, both inclusive.
    int m_objectFilter = 1;
    QString m_uidText;
    int m_authorFilter = 0;
    QString m_authorText;
    bool m_useUpper = false, m_useLower = false;
    FILETIME m_upper{}, m_lower{};

    // Runs the search with the filters as they stand (messages through ShowMessage).
    ESearch SearchRecords();
    const std::vector<SRecord*>& GetRecords() const { return m_records; }
    // The errors of the last search's scans (error 100 of an unknown record type), in order.
    const QStringList& GetScanErrors() const { return m_scanErrors; }
    // The text of a list cell; column 6 only for a selected row.
    QString GetCellText(int row, int column, bool selected);
    // Reads the stored state of the record into the object (a deletion record: the state before
    // it) through the file of its log; true when a state was read.
    bool LoadRecordState(CVectorObject* object, CRandomAccessFile& file, const SRecord* record);
    // The fields of an attribute record, sep between them; empty for geometry records.
    QString GetAttributesText(const SRecord* record, const QString& sep);
    // Restores the states of the rows (in list order, the later winning) as one undo step;
    // null or the error that stopped it (the work done stays).
    CGisError* RestoreRows(const std::vector<int>& rows);

    // The list's selection (rows ascending), also without a window.
    std::vector<int> GetSelectedRows() const;
    void SetSelectedRows(const std::vector<int>& rows);

    // The context menu of the selection with its commands enabled, and running one of them.
    plat::CMenu BuildContextMenu() const;
    void RunContextCommand(UINT id);

    CPlainMap* GetPreviewMap() const { return m_previewMap; }
    CVectorGeoLayer* GetPreviewLayer() const { return m_previewLayer; }
    CVectorGeoLayer* GetLayer() const { return m_layer; }
    // Objects the last preview read.
    int GetPreviewCount() const { return m_previewRead; }
    // Message boxes of the dialog; the tool answers them itself (null: the real box).
    std::function<int(const QString& text, UINT type)> m_messageHook;

    // Splits the text at commas into numbers (0x hex, 0 octal, else decimal; no number is 0).
    static std::vector<int64_t> ParseUidList(const QString& text);
    static uint64_t ParseNumber(const QString& text);
    static QString AuthorText(uint64_t author);
    static QString LocalTimeText(const FILETIME& time);

protected:
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;

private:
    struct SScan;
    friend class CPrevVersionsModel;
    // The next accepted record of one log, or null at its end.
    SRecord* ScanMapFileRecords(SScan& scan);
    SRecord* ScanTabFileRecords(SScan& scan);
    SRecord* Accept(SScan& scan, int64_t uid, const uint8_t* fixed, bool attributes, int64_t position);
    bool IsObjectAccepted(int64_t uid, bool deletion) const;
    // The record at position read whole (a packed one unpacked) into m_recordBuffer.
    // The live record of a state (for a deletion the one before it), whole, and its position.
    bool ReadState(CRandomAccessFile& file, const SRecord* record, const uint8_t** bytes, uint32_t* size, int64_t* position);
    bool ReadRecord(CRandomAccessFile& file, int64_t position, bool map, const uint8_t** record, uint32_t* size);
    CAttrsDescription* DescriptionAt(CRandomAccessFile& file, int64_t position);
    void FreeRecords();
    int ShowMessage(const QString& text, UINT type);
    void FillControls();
    void ResetListModel();
    void UpdateRestoreButton();
    CRandomAccessFile* NewReader(bool map) const;

    CGisMain* m_gis = nullptr;
    CVectorGeoLayer* m_layer = nullptr;
    std::vector<SRecord*> m_records;
    // The records of the last search, in blocks freed together with the index.
    std::vector<std::unique_ptr<SRecord[]>> m_recordBlocks;
    int m_usedInRecordBlock = 0;
    CUidTree m_index;
    CUidTree m_uidSet;
    QStringList m_scanErrors;
    CMapSettings* m_previewSettings = nullptr;
    CPlainMap* m_previewMap = nullptr;
    CVectorGeoLayer* m_previewLayer = nullptr;
    CVectorMapLayer* m_previewEntry = nullptr;
    int64_t m_nextPreviewUid = 0x4000000000000000;
    std::unique_ptr<CAttrsDescription> m_description;
    int64_t m_descriptionPosition = -1;
    uint32_t m_background = 0xFFFFFFFF;
    int m_previewRead = 0;
    double m_targetScale = 0;
    bool m_showNodes = false;
    std::vector<uint8_t> m_recordBuffer;
    std::vector<uint8_t> m_packedBuffer;
    std::unique_ptr<CLZWDecoderAsm> m_decoder;
    std::vector<int> m_selection;  // without a window
    QTableView* m_list = nullptr;
    CPrevVersionsModel* m_model = nullptr;
    CControlLayout m_layoutTable[12];
};

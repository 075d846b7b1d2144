// The text editor (lines, font face, style words, height and angle of one text primitive) and
// the character map that collects characters of a font or of a Unicode plane.
#pragma once
#include "mapview/PlainMap.h"
#include "model/primitives/TextPrimitive.h"
#include "platform/ui/Dialog.h"

#include <QAbstractScrollArea>
#include <QBrush>
#include <QFont>
#include <QString>
#include <cstdint>
#include <vector>

class CVectorTransformer;
class QPainter;

// WM_USER+150: wParam is a Unicode code point to append to the character map's result.
constexpr UINT WM_TEXTEDIT_ADDSYMBOL = WM_USER + 150;

class CTextEditDialog : public plat::CDialog {
public:
    enum { IDD = 10111 };

    // The text is copied; the transformer (not owned) measures and places the direction point;
    // layout: heights in thousandths of the map unit.
    CTextEditDialog(QWidget* parent, CTextPrimitive* text, CVectorTransformer* transformer, bool layout);
    ~CTextEditDialog() override;

    // After OK: lines, style words, face and direction point (the text box is the caller's).
    CTextPrimitive& GetResultText() { return m_resultText; }
    // The height in map units; the setters take map units and degrees.
    double GetTextHeight() const { return m_layout ? m_height * 0.001 : m_height; }
    void SetTextHeight(double height) { m_height = m_layout ? height * 1000 : height; }
    void SetTextAngle(double angle) { m_angle = angle; }
    // The shown values: height (thousandths in a layout) and angle in degrees.
    double GetShownHeight() const { return m_height; }
    double GetTextAngle() const { return m_angle; }
    const QFont& GetEditFont() const { return m_editFont; }

    // The map window's text request (SEditDialogs::sm_textEdit).
    static bool RunForRequest(CPlainMap* map, CPlainMap::SEditDialogs::STextRequest& request);
    // A text outside a layout edited in place; true on OK.
    static bool RunOnText(QWidget* parent, CTextPrimitive& text, CVectorTransformer* transformer);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void OnSpinDeltaPos(int spin, int delta);
    void OnFontChangeSelection();
    void OnFontChangeEdit();
    void OnInsertSymbol();
    void OnFontChange();

private:
    // The transformer at origin (0, 0) and zoom 1 while the scope lasts; its view comes back.
    struct SUnitView;

    CTextPrimitive m_resultText;
    CVectorTransformer* m_transformer;
    bool m_layout;
    QString m_text;
    QFont m_templateFont;
    QFont m_editFont;
    double m_height = 0;
    double m_angle = 0;
    float m_shadowDegrees = 0;
};

// The character grid: 24 x 32 pixel cells of the characters of a font (plane 0) or of a whole
// plane; a click sends WM_USER+150 with the code point to the parent.
class CSymbolsControl : public QAbstractScrollArea {
public:
    explicit CSymbolsControl(const QFont* font);
    ~CSymbolsControl() override;

    bool Create(const QRect& rect, QWidget* parent, int id);
    // Fills, lays out and starts the hover timer (Create does it; also after ReplaceDlgItem).
    void Start();
    void FillSymbols(bool all, const QFont* font, int plane);
    // The cell's code point, -1 beyond the table.
    int DrawCell(QPainter& dc, int column, int row, bool hovered);
    // Column and row under a viewport point; true when a character is there.
    bool CellFromPoint(const QPoint& p, int& column, int& row) const;

    int GetCount() const { return m_count; }
    int GetColumns() const { return m_columns; }
    int GetVisibleRows() const { return m_rows; }
    int GetPlane() const { return m_plane; }
    // Code point of table entry i.
    uint32_t CodeAt(int i) const { return uint32_t(m_plane) * 0x10000u + m_table[size_t(i)]; }
    QString GetHoverText() const { return m_hoverText; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void Layout();
    void SetHover(int column, int row);
    int IndexOf(int column, int row) const;

    QFont m_font;
    std::vector<uint16_t> m_table;
    QBrush m_hoverBrush;
    int m_count = 0;
    int m_plane = 0;
    int m_columns = 0;
    int m_rows = 0;
    int m_hoverColumn = -1;
    int m_hoverRow = -1;
    int m_timer = 0;
    QString m_hoverText;
};

class CTextEditSymbolDialog : public plat::CDialog {
public:
    enum { IDD = 10151 };

    // The text's FontFace is read and changed here; font is the caller's edit font.
    CTextEditSymbolDialog(QWidget* parent, CTextPrimitive* text, const QFont* font);
    ~CTextEditSymbolDialog() override;

    // After OK: the collected characters, for the caller to insert at its caret.
    const QString& GetResultText() const { return m_resultText; }
    // Runs over the text's face (which the user may change here) and the caller's font; true on
    // OK with the characters in chosen.
    static bool Run(QWidget* parent, CTextPrimitive& text, const QFont& font, QString& chosen);
    // Appends the character of a code point to the result edit (WM_USER+150).
    void AppendSymbol(uint32_t code);
    void UpdateFont();
    void OnAddCode();
    CSymbolsControl* GetGrid() const { return m_grid; }

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Refill();

    QString m_resultText;
    QFont m_font;
    QFont m_resultFont;
    CTextPrimitive* m_text;
    CSymbolsControl* m_grid = nullptr;
};

// Compiled line-style programs: the instruction set shared by the translator, the check of
// stored programs and the interpreter.
#pragma once
#include <QByteArray>
#include <cstdint>

class CVectorRendererGDIPlus;
class CStyleCatalogElementLine;
struct C2DPointF;
struct SVectorRendererParams;

namespace linestyle {

enum EOpcode : uint32_t {
    OP_END = 0,
    OP_REPEAT_POINT = 1,
    OP_REPEAT = 2,
    OP_POSITION_TO_END = 3,
    OP_LINE_COLOR = 4,
    OP_FILL_COLOR = 5,
    OP_LINE_WIDTH = 6,
    OP_COMPOUND = 7,
    OP_DASH_PATTERN = 8,
    OP_LINE_JOIN = 9,
    OP_DASH_CAP = 10,
    OP_MOVE_TO = 11,
    OP_LINE_TO = 12,
    OP_BEZIER_TO = 13,
    OP_CLOSE_AND_FILL = 14,
    OP_FILL_POLY = 15,
    OP_CREATE_BUFFER = 16,
    OP_DRAW_BUFFER = 17,
    OP_FILL_BUFFER = 18,
    OP_DRAW_LINE = 19,
    OP_SKIP = 20,
    OP_LINE_START_CAP = 21,
    OP_LINE_END_CAP = 22,
    OP_DASH_OFFSET = 23,
    OP_FILL_AND_DRAW = 24,
    OP_POSITION_TO_BEGIN = 25,
    OP_DRAW_SOURCE_PIECE = 26,
    OP_DRAW_CIRCLE = 27,
    OP_FILL_CIRCLE = 28,
    OP_FILL_DRAW_CIRCLE = 29,
    OP_FIND_CTRL_POINTS = 30,
    OP_POSITION_TO_CP = 31,
    OP_CREATE_TXT_BUF = 32,
    OP_BEGIN = 256,
    OP_LAST = OP_CREATE_TXT_BUF,
};

// Argument kinds of the language.
enum EArgKind : uint32_t {
    ARG_NONE = 0,
    ARG_INT_IN_WORD = 1,
    ARG_INT_WORD = 2,
    ARG_NUMBER = 3,
    ARG_POINT = 4,
    ARG_NUMBERS = 5,
    ARG_POINTS = 6,
    ARG_TRIPLES = 7,
    ARG_POINT_NUMBER = 8,
    ARG_TEXT_BUFFER = 9,
};

constexpr uint32_t c_pixelMark = 0x80000000u;
constexpr uint32_t c_allowPixels = 0x10;

struct SCommand {
    const char16_t* m_name;
    uint32_t m_opcode;
    uint32_t m_flags;  // low four bits the argument kind, 0x10 the pixel mark allowed
};

// The 34 commands in table order.
const SCommand* GetCommandTable(int* count);
// The argument kind of an opcode (0 for unknown ones).
uint32_t GetArgKind(uint32_t opcode);

// Checks a stored program: the walk reaches an End word (or an opcode above 32) inside the
// program with every argument block inside it, numbers are finite, repeat intervals are 0 or
// positive and every Repeat has the skip total the translator demands. False with a reason.
bool CheckProgram(const QByteArray& program, QString* reason = nullptr);

// Runs the program of a catalog line along one part of screen points. A program that fails
// the check draws as a plain line in colour1.
void DrawStyledLine(CVectorRendererGDIPlus* renderer, const C2DPointF* points, int count, bool closed,
                    uint32_t colour1, uint32_t colour2, double width, const CStyleCatalogElementLine* element,
                    SVectorRendererParams* params);

// With always set, every casing fills its offset outline (the reference of the stroked form).
void SetCasingOutlines(bool always);
// With always set, every pen strokes through the painter (the reference of the filled form).
void SetPainterStrokes(bool always);

}  // namespace linestyle

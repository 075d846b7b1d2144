/*
 * Maps the command names of the line-style language to opcodes and argument kinds, and checks a
 * stored program before it runs. A program is a row of 32-bit words: an instruction word holds the
 * opcode in its low 8 bits, a 23-bit count or value above them and the pixel mark in the top bit,
 * and its arguments follow. CheckProgram steps from instruction to instruction with the sizes it
 * derives from GetArgKind, so the table and that walk must agree with what the interpreter reads.
 */
#include "render/linestyle/LineProgram.h"

#include <QString>
#include <cmath>
#include <cstring>
#include <vector>

namespace linestyle {

namespace {

// Opcodes 0 to 32 and Begin make the 34 entries. Begin is 256, which does not fit the 8 opcode
// bits of a program word.
const SCommand c_commands[] = {
    {u"Begin", OP_BEGIN, ARG_NONE},
    {u"End", OP_END, ARG_NONE},
    {u"RepeatPoint", OP_REPEAT_POINT, ARG_NONE},
    {u"Repeat", OP_REPEAT, ARG_NONE},
    {u"PositionToEnd", OP_POSITION_TO_END, ARG_NONE},
    {u"LineColor", OP_LINE_COLOR, ARG_INT_WORD},
    {u"FillColor", OP_FILL_COLOR, ARG_INT_WORD},
    {u"LineWidth", OP_LINE_WIDTH, ARG_NUMBER | c_allowPixels},
    {u"Compound", OP_COMPOUND, ARG_NUMBERS},
    {u"DashPattern", OP_DASH_PATTERN, ARG_NUMBERS},
    {u"LineJoin", OP_LINE_JOIN, ARG_INT_IN_WORD},
    {u"DashCap", OP_DASH_CAP, ARG_INT_IN_WORD},
    {u"MoveTo", OP_MOVE_TO, ARG_POINT | c_allowPixels},
    {u"LineTo", OP_LINE_TO, ARG_POINTS | c_allowPixels},
    {u"BezierTo", OP_BEZIER_TO, ARG_TRIPLES | c_allowPixels},
    {u"CloseAndFill", OP_CLOSE_AND_FILL, ARG_NONE},
    {u"FillPoly", OP_FILL_POLY, ARG_POINTS | c_allowPixels},
    {u"CreateBuffer", OP_CREATE_BUFFER, ARG_NUMBER | c_allowPixels},
    {u"DrawBuffer", OP_DRAW_BUFFER, ARG_NONE},
    {u"FillBuffer", OP_FILL_BUFFER, ARG_NONE},
    {u"DrawLine", OP_DRAW_LINE, ARG_NONE},
    {u"Skip", OP_SKIP, ARG_NUMBER | c_allowPixels},
    {u"LineStartCap", OP_LINE_START_CAP, ARG_INT_IN_WORD},
    {u"LineEndCap", OP_LINE_END_CAP, ARG_INT_IN_WORD},
    {u"DashOffset", OP_DASH_OFFSET, ARG_NUMBER},
    {u"FillAndDraw", OP_FILL_AND_DRAW, ARG_NONE},
    {u"PositionToBegin", OP_POSITION_TO_BEGIN, ARG_NONE},
    {u"DrawSourcePiece", OP_DRAW_SOURCE_PIECE, ARG_NUMBER | c_allowPixels},
    {u"DrawCircle", OP_DRAW_CIRCLE, ARG_POINT_NUMBER | c_allowPixels},
    {u"FillCircle", OP_FILL_CIRCLE, ARG_POINT_NUMBER | c_allowPixels},
    {u"FillDrawCircle", OP_FILL_DRAW_CIRCLE, ARG_POINT_NUMBER | c_allowPixels},
    {u"FindCtrlPoints", OP_FIND_CTRL_POINTS, ARG_NONE},
    {u"PositionToCP", OP_POSITION_TO_CP, ARG_NONE},
    {u"CreateTxtBuf", OP_CREATE_TXT_BUF, ARG_TEXT_BUFFER | c_allowPixels},
};
static_assert(sizeof(c_commands) / sizeof(c_commands[0]) == 34);

// Copies the bits, since reading the word through a float pointer would break the aliasing rules.
float FloatAt(const uint32_t* w)
{
    float f;
    std::memcpy(&f, w, 4);
    return f;
}

}  // namespace

const SCommand* GetCommandTable(int* count)
{
    if (count) *count = int(sizeof(c_commands) / sizeof(c_commands[0]));
    return c_commands;
}

uint32_t GetArgKind(uint32_t opcode)
{
    for (const SCommand& c : c_commands)
        if (c.m_opcode == opcode) return c.m_flags & 0xF;
    return ARG_NONE;
}

bool CheckProgram(const QByteArray& program, QString* reason)
{
    auto fail = [&](const char* why, size_t at) {
        if (reason) *reason = QStringLiteral("%1 at word %2").arg(QLatin1StringView(why)).arg(at);
        return false;
    };
    // Bytes after the last whole word are ignored: 10 bytes give 2 words.
    const size_t n = size_t(program.size()) / 4;
    std::vector<uint32_t> words(n);
    if (n) std::memcpy(words.data(), program.constData(), n * 4);
    // Repeat bookkeeping as the translator keeps it.
    bool pending = false, mark = false;
    // The sum of the skips since RepeatPoint, in the program's raw numbers. A mark stands for a
    // move whose length is not known here.
    float total = 0;
    size_t i = 0;
    while (i < n) {
        const uint32_t word = words[i];
        const uint32_t op = word & 0xFF;
        // Words after the end word are not checked, because the interpreter stops at the same
        // place.
        if (op == OP_END || op > OP_LAST) return true;
        // For example 0x20C is opcode 12 (LineTo) with count 2, so four numbers follow.
        const uint32_t count = (word >> 8) & 0x7FFFFF;
        size_t args = 0;
        bool numbers = true;
        switch (GetArgKind(op)) {
        // RepeatPoint carries its interval in a word of its own, although the table lists it
        // without arguments.
        case ARG_NONE: args = op == OP_REPEAT_POINT ? 1 : 0; break;
        case ARG_INT_IN_WORD: args = 0; break;
        // A colour is raw bits and may look like a NaN, so it skips the finite test.
        case ARG_INT_WORD: args = 1; numbers = false; break;
        case ARG_NUMBER: args = 1; break;
        case ARG_POINT: args = 2; break;
        case ARG_NUMBERS: args = count; break;
        case ARG_POINTS: args = size_t(count) * 2; break;
        case ARG_TRIPLES: args = size_t(count) * 6; break;
        case ARG_POINT_NUMBER: args = 3; break;
        case ARG_TEXT_BUFFER: {
            // x, y, angle, height, flags, then two strings with their byte lengths.
            size_t at = i + 1;
            // Six words are the least: the five fixed ones and the first string's length.
            if (n - at < 6) return fail("text arguments past the end", i);
            for (size_t k = 0; k < 4; ++k)
                if (!std::isfinite(FloatAt(&words[at + k]))) return fail("number not finite", i);
            at += 5;
            for (int s = 0; s < 2; ++s) {
                if (at >= n) return fail("string length past the end", i);
                const uint32_t bytes = words[at++];
                const size_t padded = (size_t(bytes) + 3) / 4;
                // The text is UTF-16, so an odd byte length is refused. Six bytes take two words.
                if ((bytes & 1) || padded > n - at) return fail("string past the end", i);
                at += padded;
            }
            i = at;
            continue;
        }
        default: break;
        }
        // Since i is below n the subtraction cannot wrap, while adding a large count to i is
        // avoided.
        if (args > n - i - 1) return fail("arguments past the end", i);
        if (numbers)
            for (size_t k = 0; k < args; ++k)
                if (!std::isfinite(FloatAt(&words[i + 1 + k]))) return fail("number not finite", i);
        switch (op) {
        case OP_REPEAT_POINT: {
            const float interval = FloatAt(&words[i + 1]);
            if (interval < 0) return fail("negative repeat interval", i);
            pending = true;
            mark = false;
            total = 0;
            break;
        }
        case OP_SKIP:
        case OP_DRAW_SOURCE_PIECE: {
            const float a = FloatAt(&words[i + 1]);
            // Skips of 5 and -2 leave a total of 3. A zero skip sets the mark, or clears a total
            // that is negative.
            if (a != 0) total += a;
            else if (total >= 0) mark = true;
            else total = 0;
            break;
        }
        case OP_POSITION_TO_CP:
            total = 0;
            mark = true;
            break;
        // Each Repeat uses up its RepeatPoint. Without a mark the pass must advance by at least
        // 0.001, or it would go round on the spot.
        case OP_REPEAT:
            if (!pending) return fail("Repeat without RepeatPoint", i);
            if (!mark && total < 0.001f) return fail("endless repeat", i);
            if (total < 0) return fail("negative total skip", i);
            pending = false;
            break;
        default: break;
        }
        i += 1 + args;
    }
    return fail("no End word", n);
}

}  // namespace linestyle

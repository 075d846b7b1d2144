/*
 * Picks two facts out of MapInfo text headers: the bounds rectangle in the coordinate system
 * clause of a MIF file, and the names of the indexed fields of a native TAB table. Both scans cut
 * the text into lines and the lines into tokens, compare words without regard to case and convert
 * numbers strictly. Lines and tokens are views into the caller's buffer, which must stay unchanged
 * during the call; the results are copies.
 */
#include "MapInfoHeaderScan.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace mapinfoconv {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The casts matter: tolower is undefined for a negative char, which bytes above 127 are where char
// is signed.
bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Splits the text into lines without their line breaks.
std::vector<std::string_view> Lines(const char* text, size_t size)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    // Runs one step past the end to close a last line that has no line break; testing i == size
    // first keeps text[size] from being read.
    for (size_t i = 0; i <= size; ++i)
        if (i == size || text[i] == '\n') {
            size_t end = i;
            if (end > start && text[end - 1] == '\r') --end;
            // Empty lines within the text are kept, but a text ending in a line break gives no
            // extra line: "a\r\n\r\nb\n" becomes "a", "" and "b".
            if (i < size || end > start) out.emplace_back(text + start, end - start);
            start = i + 1;
        }
    return out;
}

// Tokens of a line: words, numbers and the punctuation "(", ")", ",".
std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (IsBlank(c)) {
            ++i;
        } else if (c == '(' || c == ')' || c == ',') {
            out.push_back(line.substr(i, 1));
            ++i;
        } else if (c == '"') {
            // A quoted text stays one token with its quotes, whatever blanks or brackets it holds.
            // Without a closing quote it runs to the end of the line.
            size_t j = line.find('"', i + 1);
            j = j == std::string_view::npos ? line.size() : j + 1;
            out.push_back(line.substr(i, j - i));
            i = j;
        } else {
            size_t j = i;
            while (j < line.size() && !IsBlank(line[j]) && line[j] != '(' && line[j] != ')' && line[j] != ',' &&
                   line[j] != '"')
                ++j;
            out.push_back(line.substr(i, j - i));
            i = j;
        }
    }
    return out;
}

// The whole token must be a number, so "1.5x" is refused. On failure the caller's value is not
// touched.
bool Number(std::string_view token, double* value)
{
    if (token.empty() || token.size() > 64) return false;
    // strtod needs a terminating zero, which a view into the text does not have.
    const std::string s(token);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

}  // namespace

// Returns true only for a complete Bounds clause and fills box as minimum x, minimum y, maximum x,
// maximum y. In all other cases box stays as it was.
bool ScanMifBounds(const char* text, size_t size, double box[4])
{
    if (!text) return false;
    bool inCoordSys = false;
    std::vector<std::string_view> clause;
    for (std::string_view line : Lines(text, size)) {
        const std::vector<std::string_view> tokens = Tokens(line);
        if (tokens.empty()) continue;
        // The header ends here, so the geometry that follows is not split into tokens.
        if (SameWord(tokens[0], "Data")) break;
        // The clause may go on over the following lines up to the next header keyword.
        static constexpr std::string_view kKeywords[] = {"Version", "Charset", "Delimiter", "Unique", "Index",
                                                         "Transform", "Columns", "CoordSys"};
        bool keyword = false;
        for (std::string_view k : kKeywords) keyword = keyword || SameWord(tokens[0], k);
        // Keywords before CoordSys are simply passed over; the first one after it closes the
        // clause. CoordSys is in the list itself, so a second one closes it too.
        if (keyword && inCoordSys) break;
        if (SameWord(tokens[0], "CoordSys")) inCoordSys = true;
        // Joining the lines lets Bounds and its numbers stand on different lines. The views point
        // into the text and not into tokens, so they outlive this pass of the loop.
        if (inCoordSys) clause.insert(clause.end(), tokens.begin(), tokens.end());
    }
    for (size_t i = 0; i < clause.size(); ++i) {
        if (!SameWord(clause[i], "Bounds")) continue;
        // "(" x "," y ")" "(" x "," y ")"
        if (clause.size() - i < 11) return false;
        // The size test leaves ten tokens after Bounds, t[0] to t[9], with the numbers at 1, 3, 6
        // and 8.
        const std::string_view* t = &clause[i + 1];
        double v[4];
        if (t[0] != "(" || t[2] != "," || t[4] != ")" || t[5] != "(" || t[7] != "," || t[9] != ")") return false;
        if (!Number(t[1], &v[0]) || !Number(t[3], &v[1]) || !Number(t[6], &v[2]) || !Number(t[8], &v[3])) return false;
        // The two corners may come in any order: Bounds (10, 20) (0, 5) gives 0, 5, 10, 20.
        box[0] = std::fmin(v[0], v[2]);
        box[1] = std::fmin(v[1], v[3]);
        box[2] = std::fmax(v[0], v[2]);
        box[3] = std::fmax(v[1], v[3]);
        return true;
    }
    return false;
}

// Collects the names in file order from the lines that follow "Fields n". The result is empty for
// a table whose type is not NATIVE.
std::vector<std::string> ScanTabIndexedFields(const char* text, size_t size)
{
    std::vector<std::string> out;
    if (!text) return out;
    bool native = false;
    long left = -1;  // field lines still to read after "Fields n"
    for (std::string_view line : Lines(text, size)) {
        const std::vector<std::string_view> tokens = Tokens(line);
        if (left > 0) {
            // Each line uses up one of the n places, an empty one as well.
            --left;
            if (tokens.empty()) continue;
            // Starts behind the field name, so a field that is itself called Index is not taken
            // for the keyword. The line "Name Char (20) Index 2 ;" gives Name, while Index 0 means
            // the field has no index.
            for (size_t i = 1; i + 1 < tokens.size(); ++i) {
                double n = 0;
                if (SameWord(tokens[i], "Index") && Number(tokens[i + 1], &n) && n >= 1) {
                    std::string_view name = tokens[0];
                    // Quotes around a name are not part of it.
                    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
                    if (!name.empty()) out.emplace_back(name);
                    break;
                }
            }
            // The scan ends with the last field line, so the Type line has to stand before the
            // field list to count.
            if (left == 0) break;
            continue;
        }
        if (tokens.empty()) continue;
        if (tokens.size() >= 2 && SameWord(tokens[0], "Type")) native = SameWord(tokens[1], "NATIVE");
        if (tokens.size() >= 2 && SameWord(tokens[0], "Fields")) {
            double n = 0;
            // The limits are tested before the conversion, so the value fits a long. A bad count
            // ends the scan with no names.
            if (!Number(tokens[1], &n) || n < 1 || n > 1e6) break;
            left = long(n);
        }
    }
    if (!native) out.clear();
    return out;
}

}  // namespace mapinfoconv

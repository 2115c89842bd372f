#include "tools/host/diff.h"

#include <algorithm>
#include <cstdint>

namespace tools::host {

// Drops one carriage return before each line end, so both line-ending styles compare equal. A
// final newline adds no empty line: "a\n" and "a" both give one line, while "a\n\nb" gives three.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string current;
    bool pending = false;
    for (char c : text) {
        if (c == '\n') {
            if (!current.empty() && current.back() == '\r')
                current.pop_back();
            lines.push_back(current);
            current.clear();
            pending = false;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending) {
        if (!current.empty() && current.back() == '\r')
            current.pop_back();
        lines.push_back(current);
    }
    return lines;
}

namespace {

struct Edit {
    char op;     /* ' ', '-', '+' */
    size_t a, b; /* line indexes (expected, actual) */
};

/* Longest common subsequence over the middle part, after the common head and tail are
 * taken off; transcripts are small, and a mismatch there is usually local. */
std::vector<Edit> edit_script(const std::vector<std::string> &x, const std::vector<std::string> &y)
{
    size_t head = 0;
    while (head < x.size() && head < y.size() && x[head] == y[head])
        ++head;
    // The tail stops where the head ended, so no line is counted twice: for {a, a} against {a},
    // head is 1 and tail 0, leaving one line to remove.
    size_t tail = 0;
    while (tail < x.size() - head && tail < y.size() - head &&
           x[x.size() - 1 - tail] == y[y.size() - 1 - tail])
        ++tail;
    size_t n = x.size() - head - tail, m = y.size() - head - tail;

    std::vector<Edit> edits;
    for (size_t i = 0; i < head; ++i)
        edits.push_back({' ', i, i});

    // Bounds the table at about 64 MiB of 32-bit cells; a larger middle is listed as wholly
    // removed, then wholly added.
    const size_t kMaxCells = 16u * 1024u * 1024u;
    if (n * m <= kMaxCells) {
        std::vector<uint32_t> len((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint32_t & { return len[i * (m + 1) + j]; };
        // Filled from the end, so at(i, j) holds the longest common length of what remains from i
        // and j. The extra zero row and column serve as the base case.
        for (size_t i = n; i-- > 0;)
            for (size_t j = m; j-- > 0;)
                at(i, j) = x[head + i] == y[head + j] ? at(i + 1, j + 1) + 1
                                                      : std::max(at(i + 1, j), at(i, j + 1));
        size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && x[head + i] == y[head + j]) {
                edits.push_back({' ', head + i, head + j});
                ++i;
                // Steps toward the larger remaining length, and a tie takes the added line first:
                // {a} against {b} gives +b, then -a. Testing i == n first keeps at(i + 1, j)
                // inside the table.
                ++j;
            } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
                edits.push_back({'+', head + i, head + j});
                ++j;
            } else {
                edits.push_back({'-', head + i, head + j});
                ++i;
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            edits.push_back({'-', head + i, head});
        for (size_t j = 0; j < m; ++j)
            edits.push_back({'+', head + n, head + j});
    }
    for (size_t k = 0; k < tail; ++k)
        edits.push_back({' ', head + n + k, head + m + k});
    return edits;
}

} /* namespace */

std::string unified_diff(const std::vector<std::string> &expected,
                         const std::vector<std::string> &actual, const std::string &expected_name,
                         size_t max_lines)
{
    if (expected == actual)
        return std::string();
    std::vector<Edit> edits = edit_script(expected, actual);
    const size_t context = 3;
    std::string out = "--- " + expected_name + " (expected)\n+++ output (actual)\n";
    size_t shown = 0;
    size_t k = 0;
    while (k < edits.size()) {
        if (edits[k].op == ' ') {
            ++k;
            continue;
        }
        /* A hunk: from context lines before this change to context lines after the last
         * change that is no more than 2 * context lines away. */
        size_t start = k >= context ? k - context : 0;
        size_t end = k;
        size_t last_change = k;
        while (end < edits.size()) {
            // Six unchanged lines between two changes keep them in one hunk; a seventh ends it, so
            // the contexts of neighbouring hunks never overlap.
            if (edits[end].op != ' ')
                last_change = end;
            else if (end - last_change > 2 * context)
                break;
            ++end;
        }
        end = std::min(edits.size(), last_change + context + 1);
        // An edit also carries the position reached in the other text, so a hunk that opens with
        // an added or removed line still has both starts.
        size_t a_start = edits[start].a, b_start = edits[start].b;
        size_t a_count = 0, b_count = 0;
        for (size_t i = start; i < end; ++i) {
            a_count += edits[i].op != '+' ? 1 : 0;
            b_count += edits[i].op != '-' ? 1 : 0;
        }
        out += "@@ -" + std::to_string(a_start + 1) + "," + std::to_string(a_count) + " +" +
               std::to_string(b_start + 1) + "," + std::to_string(b_count) + " @@\n";
        for (size_t i = start; i < end; ++i) {
            const Edit &e = edits[i];
            const std::string &text = e.op == '+' ? actual[e.b] : expected[e.a];
            out += e.op;
            out += text;
            out += '\n';
            // Context lines don't count toward max_lines. The test follows the write, so at least
            // one changed line is shown even when the limit is 0.
            if (e.op != ' ' && ++shown >= max_lines) {
                out += "... (further differences not shown)\n";
                return out;
            }
        }
        k = end;
    }
    return out;
}

} /* namespace tools::host */

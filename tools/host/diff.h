/* Line comparison of a transcript with its expected text, for --expect. Pure functions over
 * the texts they are given; safe from any thread. */
#ifndef YONDRA_TOOLS_HOST_DIFF_H
#define YONDRA_TOOLS_HOST_DIFF_H

#include <string>
#include <vector>

namespace tools::host {

/* Lines of a text; "\r\n" counts as "\n" and a final newline adds no empty line. */
std::vector<std::string> split_lines(const std::string &text);

/* Unified-style hunks ("--- expected", "+++ actual", "@@ ... @@", then " ", "-", "+" lines),
 * at most max_lines change lines; empty when the two are equal. */
std::string unified_diff(const std::vector<std::string> &expected,
                         const std::vector<std::string> &actual, const std::string &expected_name,
                         size_t max_lines = 60);

} /* namespace tools::host */

#endif

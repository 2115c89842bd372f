/* Where the password tool reads a line from: the terminal with its echo off (restored on every
 * way out, interrupts included), or plain standard input. Process-wide: one reader at a time. */
#ifndef YONDRA_TOOLS_PASSWORD_TERMINAL_H
#define YONDRA_TOOLS_PASSWORD_TERMINAL_H

#include <cstddef>
#include <string>

namespace tools::password {

bool stdin_is_terminal();

/* Writes prompt to standard error and reads one line from the terminal without echo. False at
 * end of input or when the terminal cannot be read. */
bool read_hidden_line(const char *prompt, std::string &line);

/* Reads standard input up to limit bytes (one more tells that it was longer) and drops one
 * trailing line end. False when standard input cannot be read. */
bool read_stdin(std::string &text, std::size_t limit);

} /* namespace tools::password */

#endif

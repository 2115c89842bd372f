/* The session holder's own lines in Pacemaker's log: the file the executor named to the action
 * that started it (HA_LOGFILE), at notice level, in the form the OCF program writes there. A
 * holder started without one logs nothing. */
#ifndef YONDRA_PCMK_HOLDER_LOG_H
#define YONDRA_PCMK_HOLDER_LOG_H

#include <string>

namespace pcmkapi::holder {

/* The file to append to: an absolute path; anything else turns logging off. */
void log_to(const char *file);
void notice(const std::string &text);

/* The text of a failed session for a line: the errno's words and what the client saw. */
std::string link_words(int err, const std::string &detail);

} /* namespace pcmkapi::holder */

#endif

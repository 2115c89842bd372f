/* A library's group command or attribute write (pcmk_command.h), decided and written here:
 * the target-role and this library's own location constraints, read back as the group's
 * intent; resource attributes set as meta attributes. */
#ifndef YONDRA_PCMK_HOLDER_COMMAND_H
#define YONDRA_PCMK_HOLDER_COMMAND_H

#include <string>

#include "holder.h"

namespace pcmkapi::holder {

/* The reply's rc and payload (pcmk_command.h) within ms; a link that failed instead in `link`. */
int command(Holder &h, const std::string &payload, int64_t ms, std::string *reply, Link *link);

} /* namespace pcmkapi::holder */

#endif

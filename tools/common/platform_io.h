/* What differs between Linux and Windows for the tools besides loading the module: the
 * executable's own folder and the process environment. Stateless; the environment calls are
 * not safe against other threads reading the environment. */
#ifndef YONDRA_TOOLS_COMMON_PLATFORM_IO_H
#define YONDRA_TOOLS_COMMON_PLATFORM_IO_H

#include <string>

namespace tools {

std::string executable_dir(); /* "." when it cannot be found */
void set_environment(const char *name, const std::string &value);
void unset_environment(const char *name);

} /* namespace tools */

#endif

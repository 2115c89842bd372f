/* A node's attributes as the GLib table Pacemaker's rule evaluators take, for either version's
 * unit (pcmk_version_*.cpp). The table borrows the strings: it lives no longer than `node`. */
#ifndef YONDRA_PCMK_RULE_FACTS_H
#define YONDRA_PCMK_RULE_FACTS_H

#include <glib.h>

#include "pcmk_version.h"

namespace pcmkapi {

GHashTable *facts_table(const NodeAttributes &node); /* g_hash_table_destroy when done */

} /* namespace pcmkapi */

#endif

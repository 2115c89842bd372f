/* What a stopped resource leaves of its view of the remote group: nothing. The node attribute
 * beside it in crm_mon and the record of the last read go with a successful stop, so that a
 * resource deleted while stopped shows no stale state and a later start publishes afresh. */
#ifndef YONDRA_OCF_REMOTE_VIEW_H
#define YONDRA_OCF_REMOTE_VIEW_H

#include "actions.h"

namespace ocf {

/* Removes the record (state folder) and asks publish to delete the attribute (an empty
 * text). Safe when neither exists. */
void forget_remote_view(const Context &ctx);

} /* namespace ocf */

#endif

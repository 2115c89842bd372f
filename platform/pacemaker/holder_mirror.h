/* The remote CIB's mirror and the session under it: the sign-on, the mirror read in full, its
 * freshness, the upkeep between requests (change notifications, heartbeat, the read again after a
 * change) and the writes, after which the mirror is read again. A link failure that ends the
 * session is kept as the holder's failure; a timeout leaves the session to the heartbeat. */
#ifndef YONDRA_PCMK_HOLDER_MIRROR_H
#define YONDRA_PCMK_HOLDER_MIRROR_H

#include <string>

#include "holder.h"

namespace pcmkapi::holder {

/* With x509, the certificates this node's settings file names at this moment (read again at
 * each sign-on) and nothing else; otherwise anonymous DH. */
Link sign_on(Holder &h, const char *address, const char *port, const char *user,
             const char *password, bool x509, int64_t ms);

/* The mirror read in full within ms. */
Link fill(Holder &h, int64_t ms);

/* The remote cluster has been silent for longer than a mirror stays fresh (`why` says how long). */
bool silent(const Holder &h, Link *why);

/* What the remote cluster sent meanwhile; then a heartbeat when due and the mirror read again
 * when a change dropped it. */
void dispatch(Holder &h);
void upkeep(Holder &h);

/* A section's XML (text) written: modified ('m'), modified or created ('c'), removed ('r');
 * `rc` the remote CIB's answer, -EINVAL for XML that does not parse. */
Link write(Holder &h, char op, const std::string &section, const char *xml, size_t n, int64_t ms,
           int *rc);

} /* namespace pcmkapi::holder */

#endif

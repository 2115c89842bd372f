/* The holder's socket: one request of a library's process (sign-on, reads, writes, as
 * cib_wire.h lays them out), checked and answered within its bounds. */
#ifndef YONDRA_PCMK_HOLDER_SERVE_H
#define YONDRA_PCMK_HOLDER_SERVE_H

#include "holder.h"

namespace pcmkapi::holder {

struct Client {
    int fd;
    bool authed;
    uint32_t generation = 0; /* the holder's key_generation when it signed on */
};

/* One request of a client; false ends the client. */
bool serve(Holder &h, Client &c);

} /* namespace pcmkapi::holder */

#endif

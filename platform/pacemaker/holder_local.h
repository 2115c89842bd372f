/* This node's CIB, over libcib's IPC: the sign-on, the copy that the reads are computed from
 * (kept while the CIB's version stays the copy's and read again in full when it moved on), and
 * the writes of the library's local connections. */
#ifndef YONDRA_PCMK_HOLDER_LOCAL_H
#define YONDRA_PCMK_HOLDER_LOCAL_H

#include "holder.h"

namespace pcmkapi::holder {

/* pcmk_ok, or the CIB's own code when it cannot be reached. */
int local_signon(Holder &h, int64_t ms);

/* The copy made current within ms: pcmk_ok or the CIB's own code. */
int local_current(Holder &h, int64_t ms);

/* One write of a library's ('m' modify, 'c' create or modify, 'r' remove) of `xml` into
 * `section` within ms: pcmk_ok or the CIB's own code; -EINVAL when the text is no XML. */
int local_write(Holder &h, char op, const std::string &section, const char *xml, size_t n,
                int64_t ms);

} /* namespace pcmkapi::holder */

#endif

/* The holder's one-off check of a remote sign-on (yondra-cib-proxy --check MS): what it reads
 * on standard input, what it answers on standard output, and the run itself. A fresh session
 * outside any kept one signs on, reads the whole CIB, looks for one group and ends, all within
 * MS. The answer's codes are shared with the library, which runs the check; nothing else of
 * the holder is. */
#ifndef YONDRA_PCMK_HOLDER_CHECK_H
#define YONDRA_PCMK_HOLDER_CHECK_H

#include <cstdint>
#include <string>

namespace pcmkapi::check {

/* Input: address, port, user, password, group, TLS ("x509" or "anon", as a kept session's
 * sign-on says), each \0-ended, then the end of the stream.
 * Output: one line "SIGNON ERRNO GROUP CAUSE VALUE" (CAUSE and VALUE as a holder's reply has
 * them, cib_wire.h), then the failure's fields up to the last newline (may be empty). */
enum Signon : int {
    kSignedOn = 0,
    kRefused = 1,    /* the remote cluster refused the user or the password */
    kLink = 2,       /* no usable answer: ERRNO and the detail say which */
    kUnreadable = 3, /* signed on; the CIB is in a format this node does not read */
};

enum Group : int {
    kNotAsked = -1, /* the sign-on or the read failed */
    kAbsent = 0,    /* the whole CIB was readable and holds no such group */
    kPresent = 1,
    kCloned = 2, /* present, as the template of a clone */
    kHidden = 3, /* not seen, and the remote ACLs filter what this user reads */
};

/* Most a check's input may hold: four fields of cib_wire.h's kFieldMax and a group name. */
inline constexpr size_t kMaxInput = 5 * 1025 + 5;

/* The holder's --check mode: reads the input, answers, returns the exit status (0 once it
 * answered, 2 for input it refuses). Never runs past bound_ms. */
int run(int64_t bound_ms);

} /* namespace pcmkapi::check */

#endif

/* The reads a holder answers from its mirror or copy (cib_wire.h's kQuery, kState, kResource,
 * kDc), computed once per request and mirror with the library's own state code, and the
 * \0-ended fields of a request's payload. */
#ifndef YONDRA_PCMK_HOLDER_ANSWERS_H
#define YONDRA_PCMK_HOLDER_ANSWERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "holder.h"

namespace pcmkapi::holder {

/* The first n fields; none when the payload has fewer. */
std::vector<std::string> fields(const std::string &payload, size_t n);

/* rc (pcmk_ok or a negative code) and the answer's payload; the mirror or copy must be there. */
std::pair<int, std::string> answer(Holder &h, uint32_t kind, const std::string &payload);

} /* namespace pcmkapi::holder */

#endif

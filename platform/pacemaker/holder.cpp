/*
 * Empties a holder's cached CIB data; calling it twice does no harm.
 */
#include "holder.h"

namespace pcmkapi::holder {

void forget(Holder &h)
{
    if (h.mirror)
        xmlFreeDoc(h.mirror);
    h.mirror = nullptr;
    h.copy.reset();
    h.answers.clear();
}

} /* namespace pcmkapi::holder */

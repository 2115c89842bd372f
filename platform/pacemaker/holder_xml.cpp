/* Pacemaker's libxml2 hooks on the holder's thread (pcmk_xml.h): only the holders call into
 * Pacemaker's libraries. */
#include <dlfcn.h>
#include <libxml/globals.h>
#include <libxml/threads.h>

#include "pcmk_version.h"
#include "pcmk_xml.h"

namespace pcmkapi {

void pcmk_xml_thread_init()
{
    pacemaker_xml_init();
    if (xmlIsMainThread())
        return;
    /* The first thread's copies, which crm_xml_init has just set (or set on an earlier call). */
    void *lib = dlopen("libxml2.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return;
    auto *reg = static_cast<xmlRegisterNodeFunc *>(dlsym(lib, "xmlRegisterNodeDefaultValue"));
    auto *dereg = static_cast<xmlDeregisterNodeFunc *>(dlsym(lib, "xmlDeregisterNodeDefaultValue"));
    if (reg && dereg && *reg && *dereg) {
        xmlRegisterNodeDefaultValue = *reg; /* this thread's copies */
        xmlDeregisterNodeDefaultValue = *dereg;
        xmlBufferAllocScheme = XML_BUFFER_ALLOC_DOUBLEIT;
    }
    dlclose(lib);
}

} /* namespace pcmkapi */

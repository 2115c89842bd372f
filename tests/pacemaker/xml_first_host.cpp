/* A host that has used libxml2 on its main thread before its first call into the cluster API
 * (as any framework may): reads the state of one group over a local connection and prints
 * "node state" lines. Exit 0 when the read worked; a crash is what the test looks for. */
#include <cstdio>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "hrx_pcmk.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s GROUP\n", argv[0]);
        return 2;
    }
    xmlInitParser();
    xmlDocPtr doc = xmlReadMemory("<host/>", 7, "host.xml", nullptr, 0);
    xmlFreeDoc(doc);
    HRXHandle h = HRXClusterOpenLocal(10000, nullptr);
    if (!h) {
        std::fprintf(stderr, "open: %s\n", HRXApiGetLastError()->message);
        return 1;
    }
    HRXStateInfo *info = nullptr;
    int rc = HRXObjGetState(h, OBJ_GROUP, argv[1], 0, &info, nullptr);
    if (rc == 0) {
        for (int32_t i = 0; i < info->entries[0].count; ++i)
            std::printf("%s %u\n", info->entries[0].items[i].system,
                        info->entries[0].items[i].state);
        HRXFreeStateInfo(&info);
    } else {
        std::fprintf(stderr, "state: %s\n", HRXApiGetLastError()->message);
    }
    HRXClusterClose(h, 0);
    return rc == 0 ? 0 : 1;
}

/* The reads of one monitor, as the OCF program makes them under Pacemaker (remote group state,
 * local group and attribute), in a process of their own: prints what it read and then every
 * Pacemaker, TLS or XML library the process mapped. Session holders serve all of these reads,
 * so a monitor maps none of them; exit 0 when the reads worked. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hrx_pcmk.h"

namespace {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

int failed(const char *what)
{
    HRXErrorRecord *r = HRXApiGetLastError();
    std::printf("%s failed: %s\n", what, r ? r->message : "no record");
    return 1;
}

} /* namespace */

int main()
{
    /* What Pacemaker gives every action: this node's name. */
    setenv("OCF_RESKEY_CRM_meta_on_node", "solo1", 1);
    HRXHandle remote =
        HRXClusterOpen(env("PCMK_ADDR").c_str(), std::atoi(env("PCMK_PORT").c_str()),
                       env("PCMK_USER").c_str(), env("PCMK_PASS").c_str(), 10000, nullptr);
    HRXHandle local = HRXClusterOpenLocal(10000, nullptr);
    if (!remote || !local)
        return failed("open");
    HRXStateInfo *info = nullptr;
    if (HRXObjGetState(remote, OBJ_GROUP, "app", 0, &info, nullptr) != 0)
        return failed("remote state");
    std::printf("remote app nodes %d\n", info->entries[0].count);
    HRXFreeStateInfo(&info);
    char *group = nullptr;
    if (HRXResGetGrpName(local, "holder", &group, nullptr) != 0)
        return failed("local group");
    std::printf("local group %s\n", group);
    HRXFreeStr(&group);
    HRXAttr a = nullptr;
    char *text = nullptr;
    if (HRXObjGetAttribute(local, OBJ_RESOURCE, "holder", "HRXSysName", 0, &a, nullptr) != 0 ||
        HRXAttrGetStr(a, 0, 0, &text, nullptr) != 0)
        return failed("local attribute");
    std::printf("local HRXSysName %s\n", text ? text : "<none>");
    HRXFreeAttr(&a);
    if (HRXObjGetState(local, OBJ_GROUP, "lsg", 0, &info, nullptr) != 0)
        return failed("local state");
    std::printf("local lsg nodes %d\n", info->entries[0].count);
    HRXFreeStateInfo(&info);
    HRXClusterClose(remote, 0);
    HRXClusterClose(local, 0);

    std::printf("mapped:");
    FILE *maps = std::fopen("/proc/self/maps", "r");
    char line[4096], last[4096] = "";
    while (maps && std::fgets(line, sizeof line, maps)) {
        const char *path = std::strchr(line, '/');
        if (!path || std::strcmp(path, last) == 0)
            continue;
        std::snprintf(last, sizeof last, "%s", path);
        for (const char *lib : {"libcib.", "libcrmcommon.", "libpe_status.", "libgnutls.",
                                "libxml2.", "libglib-2.0."})
            if (std::strstr(path, lib))
                std::printf(" %s", lib);
    }
    if (maps)
        std::fclose(maps);
    std::printf("\n");
    return 0;
}

/* The reads of one monitor, as the OCF program makes them under Pacemaker (remote group state,
 * local group and attribute), in a process of their own that loads the cluster API (argv[1]) as
 * the OCF program does, binding every symbol as it loads: prints what it read and then every
 * Pacemaker, TLS or XML library the process mapped. Session holders serve all of these reads,
 * so a monitor maps none of Pacemaker's; exit 0 when the load and the reads worked. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "hrx_pcmk.h"

namespace {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

#define API(name) decltype(&name) p##name = nullptr
API(HRXClusterOpen);
API(HRXClusterOpenLocal);
API(HRXClusterClose);
API(HRXApiGetLastError);
API(HRXObjGetState);
API(HRXFreeStateInfo);
API(HRXResGetGrpName);
API(HRXFreeStr);
API(HRXObjGetAttribute);
API(HRXAttrGetStr);
API(HRXFreeAttr);
#undef API

template <typename F> bool bind(void *lib, F *fn, const char *name)
{
    *fn = reinterpret_cast<F>(dlsym(lib, name));
    if (!*fn)
        std::printf("no %s in the library\n", name);
    return *fn != nullptr;
}

int failed(const char *what)
{
    HRXErrorRecord *r = pHRXApiGetLastError();
    std::printf("%s failed: %s\n", what, r ? r->message : "no record");
    return 1;
}

} /* namespace */

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("usage: monitor_host LIBRARY\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        std::printf("dlopen: %s\n", dlerror());
        return 1;
    }
#define BIND(name) bind(lib, &p##name, #name)
    if (!BIND(HRXClusterOpen) || !BIND(HRXClusterOpenLocal) || !BIND(HRXClusterClose) ||
        !BIND(HRXApiGetLastError) || !BIND(HRXObjGetState) || !BIND(HRXFreeStateInfo) ||
        !BIND(HRXResGetGrpName) || !BIND(HRXFreeStr) || !BIND(HRXObjGetAttribute) ||
        !BIND(HRXAttrGetStr) || !BIND(HRXFreeAttr))
        return 1;
#undef BIND
    /* What Pacemaker gives every action: this node's name. */
    setenv("OCF_RESKEY_CRM_meta_on_node", "solo1", 1);
    HRXHandle remote =
        pHRXClusterOpen(env("PCMK_ADDR").c_str(), std::atoi(env("PCMK_PORT").c_str()),
                        env("PCMK_USER").c_str(), env("PCMK_PASS").c_str(), 10000, nullptr);
    HRXHandle local = pHRXClusterOpenLocal(10000, nullptr);
    if (!remote || !local)
        return failed("open");
    HRXStateInfo *info = nullptr;
    if (pHRXObjGetState(remote, OBJ_GROUP, "app", 0, &info, nullptr) != 0)
        return failed("remote state");
    std::printf("remote app nodes %d\n", info->entries[0].count);
    pHRXFreeStateInfo(&info);
    char *group = nullptr;
    if (pHRXResGetGrpName(local, "holder", &group, nullptr) != 0)
        return failed("local group");
    std::printf("local group %s\n", group);
    pHRXFreeStr(&group);
    HRXAttr a = nullptr;
    char *text = nullptr;
    if (pHRXObjGetAttribute(local, OBJ_RESOURCE, "holder", "HRXSysName", 0, &a, nullptr) != 0 ||
        pHRXAttrGetStr(a, 0, 0, &text, nullptr) != 0)
        return failed("local attribute");
    std::printf("local HRXSysName %s\n", text ? text : "<none>");
    pHRXFreeAttr(&a);
    if (pHRXObjGetState(local, OBJ_GROUP, "lsg", 0, &info, nullptr) != 0)
        return failed("local state");
    std::printf("local lsg nodes %d\n", info->entries[0].count);
    pHRXFreeStateInfo(&info);
    pHRXClusterClose(remote, 0);
    pHRXClusterClose(local, 0);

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

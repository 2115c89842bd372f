/* The query is in a library beside the program, which only the child that asks loads. */
#include <dlfcn.h>
#include <unistd.h>

#include "cib_query.h"

namespace ocf {

bool query_primitives(std::map<std::string, bool> *in_group, int timeout_s)
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return false;
    std::string path(exe, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "libyondra_ocf_cib.so";
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    using Query = bool (*)(std::map<std::string, bool> *, int);
    auto query = reinterpret_cast<Query>(dlsym(lib, "yondra_ocf_query_primitives"));
    return query && query(in_group, timeout_s);
}

} /* namespace ocf */

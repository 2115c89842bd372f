/* The query is in a library beside the program, which only the child that asks loads. */
#include <dlfcn.h>

#include "cib_query.h"

namespace ocf {

bool query_primitives(const std::string &dir, std::map<std::string, bool> *in_group, int timeout_s)
{
    void *lib = dlopen((dir + "/libyondra_ocf_cib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    using Query = bool (*)(std::map<std::string, bool> *, int);
    auto query = reinterpret_cast<Query>(dlsym(lib, "yondra_ocf_query_primitives"));
    return query && query(in_group, timeout_s);
}

} /* namespace ocf */

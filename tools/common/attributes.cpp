#include "tools/common/attributes.h"

#include <algorithm>

namespace tools {

void build_args(const std::vector<Attribute> &attributes, ArgList &list)
{
    for (const Attribute &a : attributes) {
        list.texts.push_back(a.name);
        list.texts.push_back(std::to_string(a.values.size()));
        list.texts.insert(list.texts.end(), a.values.begin(), a.values.end());
    }
    for (const std::string &t : list.texts)
        list.ptrs.push_back(t.c_str());
    list.ptrs.push_back(nullptr);
}

void set_attribute(std::vector<Attribute> &attributes, const std::string &name,
                   const std::vector<std::string> &values, bool remove)
{
    auto it = std::find_if(attributes.begin(), attributes.end(),
                           [&name](const Attribute &a) { return a.name == name; });
    if (it == attributes.end()) {
        if (!remove)
            attributes.push_back({name, values});
    } else if (remove) {
        attributes.erase(it);
    } else {
        it->values = values;
    }
}

} /* namespace tools */

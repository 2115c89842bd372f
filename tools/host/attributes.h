// The agent's argument list as the host programs keep it: records of a name and its values in
// the order the framework hands them over, changed by the steps and laid out for each call.
#ifndef YONDRA_HOST_ATTRIBUTES_H
#define YONDRA_HOST_ATTRIBUTES_H

#include <string>
#include <vector>

namespace host {

// One record of the argument list: a name and its values (one value or a list).
struct Attribute {
    std::string name;
    std::vector<std::string> values;
};

// The list in the framework's layout: name, count, values, ..., null. ptrs point into texts.
struct ArgList {
    std::vector<std::string> texts;
    std::vector<const char *> ptrs;
};

void build_args(const std::vector<Attribute> &attributes, ArgList &list);

// The named record's values replaced, or the record removed; a new record goes last.
void set_attribute(std::vector<Attribute> &attributes, const std::string &name,
                   const std::vector<std::string> &values, bool remove);

} // namespace host

#endif

/* The agent's argument list as the tools keep it: records of a name and its values in the
 * order the framework hands them over, changed by the steps and laid out for each call. Plain
 * values; an ArgList's pointers live as long as its texts. */
#ifndef YONDRA_TOOLS_COMMON_ATTRIBUTES_H
#define YONDRA_TOOLS_COMMON_ATTRIBUTES_H

#include <string>
#include <vector>

namespace tools {

/* One record of the argument list: a name and its values (one value or a list). */
struct Attribute {
    std::string name;
    std::vector<std::string> values;
};

/* The list in the framework's layout: name, count, values, ..., null. ptrs point into texts. */
struct ArgList {
    std::vector<std::string> texts;
    std::vector<const char *> ptrs;
};

void build_args(const std::vector<Attribute> &attributes, ArgList &list);

/* The named record's values replaced, or the record removed; a new record goes last. */
void set_attribute(std::vector<Attribute> &attributes, const std::string &name,
                   const std::vector<std::string> &values, bool remove);

} /* namespace tools */

#endif

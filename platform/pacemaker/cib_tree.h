/* The CIB as a libxml2 tree, without Pacemaker's XML functions (their names and homes differ
 * between Pacemaker's versions): attribute reads, element lookups, and the few constructors,
 * parsers and printers the cluster API needs. Pure functions. */
#ifndef YONDRA_PCMK_CIB_TREE_H
#define YONDRA_PCMK_CIB_TREE_H

#include <libxml/tree.h>
#include <string>

namespace pcmkapi {

/* An attribute's value, null when absent; it lives as long as the attribute. */
const char *attr(const xmlNode *n, const char *name);
bool attr_int(const xmlNode *n, const char *name, int *value);

/* Element lookups: an element child by name (null: any), an element by id anywhere below
 * `top`, a section of the configuration. */
bool is_element(const xmlNode *n, const char *name);
xmlNode *find_child(xmlNode *parent, const char *name);
xmlNode *find_by_id(xmlNode *top, const std::string &id);
xmlNode *section(xmlNode *cib, const char *name);

/* A new element, as the root of a document of its own when `parent` is null. */
xmlNode *xml_new(xmlNode *parent, const char *name);
void xml_set(xmlNode *n, const char *name, const char *value);
/* Frees a tree: its whole document when it is the root, else the element alone. */
void xml_free(xmlNode *n);
/* The root of `text` parsed as a document (no network, no entity expansion); null when it
 * is no well-formed XML. */
xmlNode *xml_parse(const char *text, size_t len);
xmlNode *xml_parse(const std::string &text);
/* The tree as unformatted text; empty on failure. */
std::string xml_text(const xmlNode *n);
/* A deep copy, as the root of a document of its own. */
xmlNode *xml_copy(const xmlNode *n);

/* A score as Pacemaker writes it: INFINITY, +INFINITY, -INFINITY or a number, clamped to
 * the infinities; 0 for anything else. */
constexpr int kInfinity = 1000000;
int score_of(const char *text);

} /* namespace pcmkapi */

#endif

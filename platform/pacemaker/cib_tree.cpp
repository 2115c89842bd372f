/*
 * Reads and builds the CIB as plain libxml2 nodes. The lookups rest on attr and is_element, which
 * take a null node as no match, so calls chain without checks: section hands one find_child result
 * straight to the next. A root made by xml_new without a parent, by xml_parse or by xml_copy
 * carries a document of its own; the caller owns both through that root and releases them with
 * xml_free. No state is kept between calls.
 */
#include "cib_tree.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>
#include <strings.h>

namespace pcmkapi {

const char *attr(const xmlNode *n, const char *name)
{
    if (!n || n->type != XML_ELEMENT_NODE)
        return nullptr;
    for (const xmlAttr *a = n->properties; a; a = a->next)
        if (a->name && std::strcmp(reinterpret_cast<const char *>(a->name), name) == 0) {
            const xmlNode *text = a->children;
            if (!text)
                return "";
            /* Pacemaker and libxml2's own setter leave one text child; its content is the value. */
            return text->content ? reinterpret_cast<const char *>(text->content) : "";
        }
    return nullptr;
}

// Leaves *value untouched on failure, so a caller may set its default there first.
bool attr_int(const xmlNode *n, const char *name, int *value)
{
    const char *v = attr(n, name);
    if (!v || !*v)
        return false;
    char *end = nullptr;
    errno = 0;
    long l = std::strtol(v, &end, 10);
    // The whole text must be a number that fits an int: "12" passes, "12x" stops at the x and
    // fails, and 3000000000 fails the range.
    if (*end || errno || l < INT_MIN || l > INT_MAX)
        return false;
    *value = static_cast<int>(l);
    return true;
}

bool is_element(const xmlNode *n, const char *name)
{
    return n && n->type == XML_ELEMENT_NODE &&
           (!name || std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0);
}

xmlNode *find_child(xmlNode *parent, const char *name)
{
    for (xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (is_element(c, name))
            return c;
    return nullptr;
}

// Depth first in document order, so the first of duplicate ids wins; `top` itself is not compared.
xmlNode *find_by_id(xmlNode *top, const std::string &id)
{
    for (xmlNode *c = top ? top->children : nullptr; c; c = c->next) {
        if (!is_element(c, nullptr))
            continue;
        const char *cid = attr(c, "id");
        if (cid && id == cid)
            return c;
        if (xmlNode *deeper = find_by_id(c, id))
            return deeper;
    }
    return nullptr;
}

xmlNode *section(xmlNode *cib, const char *name)
{
    return find_child(find_child(cib, "configuration"), name);
}

xmlNode *xml_new(xmlNode *parent, const char *name)
{
    const auto *n = reinterpret_cast<const xmlChar *>(name);
    if (parent)
        return xmlNewChild(parent, nullptr, n, nullptr);
    xmlDoc *doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    if (!doc)
        return nullptr;
    xmlNode *root = xmlNewDocNode(doc, nullptr, n, nullptr);
    if (!root) {
        // The document is not yet reachable from any node here, so it must be freed by hand.
        xmlFreeDoc(doc);
        return nullptr;
    }
    xmlDocSetRootElement(doc, root);
    return root;
}

// An attribute of that name already there is replaced; a null value leaves it as it is rather than
// removing it.
void xml_set(xmlNode *n, const char *name, const char *value)
{
    if (n && value)
        xmlSetProp(n, reinterpret_cast<const xmlChar *>(name),
                   reinterpret_cast<const xmlChar *>(value));
}

void xml_free(xmlNode *n)
{
    if (!n)
        return;
    // Freeing only the root would leak the document that xml_new, xml_parse or xml_copy made for
    // it. Other pointers into the tree die with it.
    if (n->doc && xmlDocGetRootElement(n->doc) == n) {
        xmlFreeDoc(n->doc);
        return;
    }
    // xmlFreeNode does not detach, so without the unlink the parent and siblings would keep
    // pointers to freed memory.
    xmlUnlinkNode(n);
    xmlFreeNode(n);
}

xmlNode *xml_parse(const char *text, size_t len)
{
    // xmlReadMemory takes the length as an int, so a longer text is refused before the cast could
    // change it.
    if (!text || len > INT_MAX)
        return nullptr;
    xmlDoc *doc = xmlReadMemory(text, static_cast<int>(len), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                                    XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    xmlNode *root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root && doc)
        xmlFreeDoc(doc);
    return root;
}

xmlNode *xml_parse(const std::string &text) { return xml_parse(text.data(), text.size()); }

std::string xml_text(const xmlNode *n)
{
    std::string out;
    xmlBuffer *buf = n ? xmlBufferCreate() : nullptr;
    if (!buf)
        return out;
    // A failed dump leaves the result empty instead of half written.
    if (xmlNodeDump(buf, n->doc, const_cast<xmlNode *>(n), 0, 0) >= 0)
        out.assign(reinterpret_cast<const char *>(xmlBufferContent(buf)),
                   static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return out;
}

xmlNode *xml_copy(const xmlNode *n)
{
    if (!n)
        return nullptr;
    xmlDoc *doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    if (!doc)
        return nullptr;
    // The 1 copies attributes and descendants too; the copy belongs to the new document but is not
    // linked into it until it is set as root.
    xmlNode *copy = xmlDocCopyNode(const_cast<xmlNode *>(n), doc, 1);
    if (!copy) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    xmlDocSetRootElement(doc, copy);
    return copy;
}

int score_of(const char *text)
{
    if (!text)
        return 0;
    if (strcasecmp(text, "INFINITY") == 0 || strcasecmp(text, "+INFINITY") == 0)
        return kInfinity;
    if (strcasecmp(text, "-INFINITY") == 0)
        return -kInfinity;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // No digits at all, or anything after them, counts as no score: "" and "12abc" both give 0.
    if (end == text || *end)
        return 0;
    // On overflow strtoll returns its largest or smallest value, so the sign still picks the right
    // infinity; 1500000 needs no overflow and becomes 1000000.
    if (errno == ERANGE || v > kInfinity)
        return v < 0 ? -kInfinity : kInfinity;
    return v < -kInfinity ? -kInfinity : static_cast<int>(v);
}

} /* namespace pcmkapi */

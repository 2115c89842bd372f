#include "pcmk_rule_facts.h"

#include <cstring>

namespace pcmkapi {

namespace {

/* Ours, not GLib's: the library binds GLib's functions at their first call, and taking the
 * address of one would bind it at load time. */
guint text_hash(gconstpointer key)
{
    guint h = 5381;
    for (const char *p = static_cast<const char *>(key); *p; ++p)
        h = h * 33 + static_cast<unsigned char>(*p);
    return h;
}

gboolean text_equal(gconstpointer a, gconstpointer b)
{
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

} /* namespace */

GHashTable *facts_table(const NodeAttributes &node)
{
    GHashTable *attrs = g_hash_table_new(text_hash, text_equal);
    for (const auto &a : node)
        g_hash_table_insert(attrs, const_cast<char *>(a.first.c_str()),
                            const_cast<char *>(a.second.c_str()));
    return attrs;
}

} /* namespace pcmkapi */

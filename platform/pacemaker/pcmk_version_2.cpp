/*
 * Tests a rule with pe_test_rule against the current time and a temporary attribute table.
 */
#include <crm/common/iso8601.h>
#include <crm/common/xml.h>
#include <crm/pengine/rules.h>
#include <glib.h>

#include "pcmk_rule_facts.h"
#include "pcmk_version.h"

namespace pcmkapi {

bool rule_holds(xmlNode *rule, const NodeAttributes &node)
{
    GHashTable *attrs = facts_table(node);
    crm_time_t *now = crm_time_new(nullptr);
    bool holds = pe_test_rule(rule, attrs, RSC_ROLE_UNKNOWN, now, nullptr, nullptr);
    crm_time_free(now);
    // Frees the table alone: its keys and values still belong to `node`.
    g_hash_table_destroy(attrs);
    return holds;
}

void pacemaker_xml_init() { crm_xml_init(); }

} /* namespace pcmkapi */

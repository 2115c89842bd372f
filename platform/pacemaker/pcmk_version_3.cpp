/*
 * Tests a rule with pcmk_evaluate_rule, which takes time and attributes in one input struct.
 */
#include <crm/common/iso8601.h>
#include <crm/common/results.h>
#include <crm/common/rules.h>
#include <crm/common/xml.h>
#include <crm/common/xml_compat.h> /* crm_xml_init: 3.0 has no other name for it */
#include <glib.h>

#include "pcmk_rule_facts.h"
#include "pcmk_version.h"

namespace pcmkapi {

bool rule_holds(xmlNode *rule, const NodeAttributes &node)
{
    GHashTable *attrs = facts_table(node);
    crm_time_t *now = crm_time_new(nullptr);
    // Zeroed, so every field not set below stays empty.
    pcmk_rule_input_t input{};
    input.now = now;
    input.node_attrs = attrs;
    // An evaluation error also gives false, just like a rule that does not match.
    bool holds = pcmk_evaluate_rule(rule, &input, nullptr) == pcmk_rc_ok;
    crm_time_free(now);
    g_hash_table_destroy(attrs);
    return holds;
}

void pacemaker_xml_init() { crm_xml_init(); }

} /* namespace pcmkapi */

/* The monitor evaluation's own pieces, for evaluate.cpp and the tests that hold them to their
 * tables: the pair tables and their lookups, and ReturnIntOffline read from a bare list. No
 * entry point or other module uses them. */
#ifndef YONDRA_EVALUATE_INTERNAL_H
#define YONDRA_EVALUATE_INTERNAL_H

#include <stdint.h>

#include "entrypoints/entrypoints.h"

enum { YNA_PAIR_LISTED = 1, YNA_PAIR_NOT_LISTED = 2 };

/* {LSG state, RSG state} pairs that count as online, and those of the idle-node table. */
extern const int32_t online_pairs[38][2];
extern const int32_t idle_node_online_pairs[4][2];

int32_t is_online_pair(int32_t lsg_state, int32_t rsg_state);
int32_t is_idle_node_online_pair(int32_t lsg_state, int32_t rsg_state);

/* yna_parse_return_int_offline on a list, with a lookup hint (may be null) that is read
 * first and left where the lookups ended. */
int32_t parse_return_int_offline(yna_arg_list list, int32_t *hint, int32_t *int_offline_mask);

#endif

/* Cluster access for one entry-point call: the cluster_context record, password decoding,
 * the local and remote connections (the remote one cached in a framework cookie under the
 * resource's name), remote group commands and state, local group state, the LSG's parallel
 * class (cached per LSG) and the offline monitoring node. Every operation works on the
 * caller's record; what API calls hand out is released before the operation returns. The
 * function names and message texts, spellings included, are the platform's own names and
 * texts, kept as they are. */
#ifndef YONDRA_CLUSTER_H
#define YONDRA_CLUSTER_H

#include <stddef.h>
#include <stdint.h>

#include "agent/agent.h"
#include "cluster/state_rank.h"
#include "password/password.h" /* toggle_case */

typedef struct cluster_context {
    /* From get_local_cluster_handle to close_lsg_cluster_handle. */
    HRXHandle local;
    /* The resource's cached connection as last requested; null once closed. */
    HRXHandle remote;
    char resource_name[YNA_NAME_SIZE];
    char remote_address[YNA_NAME_SIZE];
    int32_t port;
    char user_name[YNA_NAME_SIZE];
    char password[YNA_NAME_SIZE]; /* the clear password once decoded: a secret */
    char domain_type[YNA_NAME_SIZE];
    char broker_address[YNA_NAME_SIZE];
    int32_t password_decoded; /* YNA_TRUE when password holds the decoded clear text */
} cluster_context;

/* ---- record and password ---- */

/* Initialises the caller's storage; any text may be null (field left empty). */
cluster_context *init_context(cluster_context *ctx, const char *resource_name,
                              const char *remote_address, int32_t port, const char *user_name,
                              const char *password, const char *domain_type,
                              const char *broker_address);
/* Every entry point's last step with a record: wipes the secret and forgets the connections
 * before the storage is given back. Does not close the cached remote connection. */
void release_context(cluster_context *ctx);
/* 0 decoded, -2 malformed. out null or out_size <= 0: decoded over encoded. */
int32_t decode_password(char *encoded, char *out, int32_t out_size);
/* Copies at most size - 1 characters, terminates when size > 0; returns strlen(src). */
size_t copy_bounded(char *dst, const char *src, size_t size);

/* After a failed API call: when the API left an error record, logs numbered message num with
 * the given arguments followed by the record's id and text, then releases the record. */
#define YNA_REPORT_API_ERROR(label, num, ...) \
    do { \
        HRXErrorRecord *yna_error_ = HRXApiGetLastError(); \
        if (yna_error_) { \
            YNA_LOG_NUMBERED(label, num, ##__VA_ARGS__, yna_error_->id, \
                             yna_text(yna_error_->message)); \
            HRXFreeError(); \
        } \
    } while (0)

/* ---- connections ---- */

int32_t get_remote_cluster_handle(cluster_context *ctx);
int32_t get_local_cluster_handle(cluster_context *ctx);
void close_lsg_cluster_handle(cluster_context *ctx);
/* Closes and forgets the resource's cached remote connection, if there is one. */
void close_cached_connection(const char *resource);
/* close_cached_connection for the record's resource; the record forgets it too. */
void close_rsg_cluster_handle(cluster_context *ctx);

/* ---- remote group ---- */

int32_t online_remote_service_group(cluster_context *ctx, const char *group, const char *system,
                                    int32_t any_system);
int32_t offline_remote_service_group(cluster_context *ctx, const char *group, const char *system,
                                     int32_t any_system);
/* A group state, or -1. */
int32_t get_rsg_state(cluster_context *ctx, const char *group, const char *system,
                      int32_t any_system);

/* ---- local group ---- */

/* The name comes back in *lsg_name / *system, the caller's to release with HRXFreeStr. */
int32_t get_lsg_name(cluster_context *ctx, char **lsg_name);
int32_t get_local_system_name(cluster_context *ctx, char **system);
/* node: YNA_NAME_SIZE characters, passed empty; left as passed when no node is found. */
int32_t get_online_lsg_node(cluster_context *ctx, char *node);
/* A group state, or -1; flag may be null. */
int32_t get_lsg_state(cluster_context *ctx, int32_t *flag_for_first_probe);

/* ---- parallel class and offline monitoring node ---- */

int32_t get_lsg_parallel_attr(cluster_context *ctx, const char *resource_name,
                              int32_t *parallel_class);
int32_t set_offline_monitoring_node(cluster_context *ctx, const char *resource_name);
int32_t check_offline_monitoring_node(cluster_context *ctx, const char *resource_name,
                                      int32_t *on_offline_monitoring_node);

#endif

/* Extras of the cluster API on Pacemaker, beyond the platform contract: how many objects the
 * library has handed out and not yet had back, a deadline for a whole action, the causes of
 * failed calls and the group states it last answered. Safe from any thread. */
#ifndef YONDRA_PCMK_HRX_PCMK_H
#define YONDRA_PCMK_HRX_PCMK_H

#include "hrxapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connections, texts, state listings, attribute handles, control lists, error records and
 * connection helper processes now outstanding, added up; per kind with the names
 * "connections", "strings", "listings", "attrs", "cntl", "errors", "helpers" (-1 for an
 * unknown name). Null: the sum. */
HRXAPI_API int32_t HRXPcmkOutstanding(const char *kind);

/* From now on, every open and every call on an open connection ends within ms_from_now
 * (their own bounds are cut to what is left; once it has passed they fail at once with
 * ETIMEDOUT). ms_from_now <= 0 clears it. Process-wide. */
HRXAPI_API void HRXPcmkSetDeadline(int32_t ms_from_now);

/* Why a failed call failed, as a code a host compares instead of the record's text. */
enum {
    HRXPCMK_CAUSE_NONE = 0,          /* no such failure kept */
    HRXPCMK_CAUSE_LOGIN_REFUSED = 1, /* the remote cluster refused the user or the password */
    HRXPCMK_CAUSE_LINK = 2,          /* the remote cluster gave no answer, refused or closed the
                                        connection, was unreachable, spoke no CIB, failed the TLS
                                        handshake, or its session holder ended */
    HRXPCMK_CAUSE_TLS_POLICY = 3,    /* this node's TLS policy bars anonymous DH: nothing tried */
    HRXPCMK_CAUSE_DEADLINE = 4,      /* the action's deadline (HRXPcmkSetDeadline) cut the call */
    HRXPCMK_CAUSE_OTHER = 5,         /* anything else: a CIB error, an argument, the local CIB */
    HRXPCMK_CAUSE_UNREADABLE = 6,    /* the remote cluster keeps its CIB in a format newer than
                                        this node reads: its groups' states are not known */
    HRXPCMK_CAUSE_UNTRUSTED = 7,     /* certificates required, and the peer at the address did
                                        not prove it is the remote cluster (no certificate, or one
                                        that fails): it got no user name and no password; or it
                                        refused this node's certificate */
    HRXPCMK_CAUSE_LOCAL_TLS = 8,     /* this node's fault: certificates required and none set
                                        (/etc/default/yondra), or the file or a certificate file
                                        refused or unreadable; nothing tried */
    HRXPCMK_CAUSE_NO_GROUP = 9       /* the remote CIB, read whole, holds no group of that name */
};

/* What a remote connection requires of the link, for the opens that follow in this process
 * (process-wide; an open connection keeps what it had). AUTO: certificates where this node's
 * settings file names them, else anonymous DH. */
enum {
    HRXPCMK_TLS_AUTO = 0,
    HRXPCMK_TLS_CERTIFICATES = 1, /* X.509 both ways; never anonymous */
    HRXPCMK_TLS_ANONYMOUS = 2     /* anonymous DH, for remote clusters before Pacemaker 3.0.1 */
};
HRXAPI_API void HRXPcmkSetRemoteTls(int32_t requirement);

/* Whether this node can meet a remote cluster as `requirement` says, without connecting: 0
 * (HRXPCMK_CAUSE_NONE), or HRXPCMK_CAUSE_LOCAL_TLS with why (a bounded copy that always ends,
 * into text of size bytes; text may be null). */
HRXAPI_API int32_t HRXPcmkCheckRemoteTls(int32_t requirement, char *text, int32_t size);

/* Signs on to the remote CIB at address:port afresh, outside any session kept for it, reads
 * it whole and looks for group, all within timeout_ms (cut to the action's deadline). Returns
 * HRXPCMK_CAUSE_NONE when the login works and the group is there (*group_found 1, or 2 for the
 * template of a clone); otherwise the cause, with the error record set as an open's would be:
 * HRXPCMK_CAUSE_NO_GROUP (*group_found 0) for a CIB without it, HRXPCMK_CAUSE_LINK for one
 * whose ACLs may hide it from user, the sign-on's or the read's cause else (*group_found -1).
 * group_found may be null. */
HRXAPI_API int32_t HRXPcmkCheckRemote(const char *address, int32_t port, const char *user,
                                      const char *password, const char *group, int32_t timeout_ms,
                                      int32_t *group_found);

/* Failed calls of this process so far, each with the error record it left: the sequence
 * number the next one will get. */
HRXAPI_API int32_t HRXPcmkFailureCount(void);

/* Failed call seq (0-based; the last 256 are kept): its cause, the record's id and its text
 * (a bounded copy that always ends, into text of size bytes; text may be null). Returns the
 * cause, HRXPCMK_CAUSE_NONE for a call not kept or not yet made (id and text untouched). */
HRXAPI_API int32_t HRXPcmkFailureGet(int32_t seq, int32_t *id, char *text, int32_t size);

/* What HRXObjGetState last answered in this process for group over a remote connection
 * opened to address:port, so that a host learns a group's state as a code rather than from the
 * log. *reads gets how many answers it has given for them so far (0: none), which tells an
 * answer since an earlier look apart; item index (0-based, over all entries) of the last
 * answer gives its system (a bounded copy that always ends, into system of size bytes) and
 * state. Returns the last answer's item count, -1 when there was none; the item's outputs are
 * untouched when index is out of range. Every pointer may be null. */
HRXAPI_API int32_t HRXPcmkGroupStateGet(const char *address, int32_t port, const char *group,
                                        int32_t index, int32_t *reads, char *system, int32_t size,
                                        uint32_t *state);

#ifdef __cplusplus
}
#endif

#endif

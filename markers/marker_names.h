/* The names of a resource's marker files, the one place they are written: the agent, the
 * tools, the OCF host and the tests take them from here. Each is the name's tail after the
 * resource's name in the marker directory. Plain C macros; includes nothing. */
#ifndef YONDRA_MARKER_NAMES_H
#define YONDRA_MARKER_NAMES_H

#define YNA_MARKER_FIRST_PROBE "firstProbe"
#define YNA_MARKER_FIRST_ONLINE_MONITOR "firstOnlineMonitor"
#define YNA_MARKER_FIRST_OFFLINE_MONITOR "firstOfflineMonitor"
#define YNA_MARKER_ONLINE_NODE "onlineNode"
#define YNA_MARKER_OFFLINE_NODE "offlineNode"
#define YNA_MARKER_NO_OP_OFFLINE "noOpOffline"

/* Every marker, for those that go over all of them: X(NAME) per marker. */
#define YNA_MARKER_NAMES(X) \
    X(YNA_MARKER_FIRST_PROBE) \
    X(YNA_MARKER_FIRST_ONLINE_MONITOR) \
    X(YNA_MARKER_FIRST_OFFLINE_MONITOR) \
    X(YNA_MARKER_ONLINE_NODE) \
    X(YNA_MARKER_OFFLINE_NODE) \
    X(YNA_MARKER_NO_OP_OFFLINE)

#endif

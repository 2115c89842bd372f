/* What every module of the agent shares: its own constants (LSG classes, sizes, severities),
 * the numbered messages, the logging macros and the start-up that the module's export calls.
 * What the platform gives (states, monitor results, slots) comes from the platform headers.
 * The message texts, spellings included, are the platform's own texts, kept as they are.
 * Holds no mutable data; safe from any thread. */
#ifndef YONDRA_AGENT_H
#define YONDRA_AGENT_H

#include <stdint.h>

#include "agent/messages.h"
#include "hrxagfw.h"
#include "hrxapi.h"

enum { YNA_LSG_FAILOVER = 10, YNA_LSG_PARALLEL = 11, YNA_LSG_PARALLEL_LOCALIZED = 12 };

enum { YNA_FALSE = 0, YNA_TRUE = 1 };

/* Fixed value given to the API's opens. */
enum { YNA_OPEN_TIMEOUT = 10000 };

enum { YNA_NAME_SIZE = 1024, YNA_MODE_SIZE = 256 };

#define YNA_SOURCE ".\\Yondra"

/* Each numbered message as YNA_M<number>_SEV and YNA_M<number>_TEXT; the texts are arrays,
 * not pointers, so that the compiler still checks every call's arguments against them. */
#define YNA_MESSAGE_DEFINE_(name, num, sev, text) \
    enum { YNA_M##num##_SEV = (sev) }; \
    static constexpr char YNA_M##num##_TEXT[] = text;
YNA_MESSAGES(YNA_MESSAGE_DEFINE_)
#undef YNA_MESSAGE_DEFINE_

/* The formats stay literals so that the compiler checks every call's arguments. */
#define YNA_LOG_DEBUG(label, ...) HRXAgLogDbgMsg1(0, (label), YNA_SOURCE, __LINE__, 0, __VA_ARGS__)
#define YNA_LOG_NUMBERED(label, num, ...) \
    HRXAgLogMsg1(YNA_M##num##_SEV, (label), YNA_SOURCE, __LINE__, (num), 0, YNA_M##num##_TEXT, \
                 ##__VA_ARGS__)

/* Texts from the API may be null; never hand null to a %s. */
static inline const char *yna_text(const char *s) { return s ? s : ""; }

/* What HRXAgStartup does: log category, entry-point table, API start. Returns the API
 * start's result (0 ready, -1 not). Defined beside the entry points it registers. */
int32_t yna_agent_startup(void);

#endif

/* The module's one export. */
#include "agent/agent.h"

#if defined(_WIN32)
#define YNA_EXPORT __declspec(dllexport)
#else
#define YNA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" YNA_EXPORT int32_t HRXAgStartup(void) { return yna_agent_startup(); }

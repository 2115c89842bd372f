/* Nothing of its own: the libraries it links are the Pacemaker libraries of the cluster API,
 * which the API loads (need_pacemaker, pcmk_calls.h) with this file at the first call that
 * needs them. */
extern "C" __attribute__((visibility("default"))) int hrxapi_pcmk_libs_version() { return 1; }

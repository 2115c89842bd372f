/* Records the file-system calls and the cluster API calls that one entry-point call makes
 * (everything called while recording, except what the stand-in libraries call themselves)
 * and replays either sequence alone with the same arguments, as the floors of that call.
 * The program's own definitions of the interposed functions take precedence for the loaded
 * module and forward to the next definition. Process-wide state; single-threaded use only.
 * Linux only. */
#ifndef YONDRA_BENCH_RECORDER_H
#define YONDRA_BENCH_RECORDER_H

#include <stdint.h>
#include <string>
#include <vector>

namespace recorder {

/* Address ranges of the stand-in libraries, whose own calls are not recorded. */
void init();

enum { TEXT_SIZE = 256, MAX_ARGS = 4 };

/* One file-system call: its kind, path, numbers and the event whose result it uses. */
struct FsEvent {
    int op;
    char path[TEXT_SIZE];
    char mode[8];   /* fopen mode */
    int64_t num[2]; /* flags, mode, character, byte count */
    int source;     /* event that produced the descriptor or stream, or -1 */
    int64_t result;
    const void *produced; /* descriptor or stream the call handed out, as recorded */
};

/* One API call: texts (null kept apart), numbers, pointer arguments by their producer. */
struct ApiEvent {
    int op;
    char text[MAX_ARGS][TEXT_SIZE];
    bool text_null[MAX_ARGS];
    int32_t num[MAX_ARGS];
    const void *ptr[MAX_ARGS]; /* as recorded */
    int source[MAX_ARGS];      /* producing event, -1 raw value, -2 the cached connection */
    const void *produced;      /* what the call handed out (result or out-parameter) */
};

/* What one call did, in order. */
struct Sequence {
    std::vector<FsEvent> fs;
    std::vector<ApiEvent> api;
    uint64_t cookie = 0; /* the cached connection when the call started */

    std::string fs_summary() const; /* "access 5, open 1, ..." */
    std::string api_summary() const;
};

/* Records into seq until stop(); cookie is the cached connection's value at the start. */
void start(Sequence *seq, uint64_t cookie);
void stop();

/* Replays the file-system calls alone, or the API calls alone; cookie is the cached
 * connection now, which stands in for the recorded one. */
void replay_fs(const Sequence &seq);
void replay_api(const Sequence &seq, uint64_t cookie);

} /* namespace recorder */

#endif

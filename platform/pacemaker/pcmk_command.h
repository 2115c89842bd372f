/* The group commands and attribute writes as one request to a session holder (cib_wire.h's
 * kCommand), which reads the CIB, decides and writes: the request's fields, and the outcome
 * codes with their fields that the library words. Layout only; shared by both ends. */
#ifndef YONDRA_PCMK_COMMAND_H
#define YONDRA_PCMK_COMMAND_H

#include <cstdint>

namespace pcmkapi::command {

/* Request: op byte, then \0-ended fields: kOnline, kOffline: group, node (empty: any);
 * kAttribute: resource, name, value. */
enum Op : char { kOnline = 'o', kOffline = 'f', kAttribute = 'a' };

/* Reply (rc the failing code, pcmk_ok when done): the outcome's number, then two fields, each
 * \0-ended. */
enum Outcome : uint32_t {
    kDone = 0,
    kNoGroup = 1,     /* group */
    kNoNode = 2,      /* node */
    kNoResource = 3,  /* resource */
    kBadNodeName = 4, /* node: it cannot be part of a constraint id */
    kSetFailed = 5,   /* attribute name, resource */
    kPutFailed = 6,   /* constraint id */
    kDropFailed = 7,  /* constraint id */
    kReadFailed = 8,  /* this node's CIB could not be read */
    kOutcomes
};

} /* namespace pcmkapi::command */

#endif

/* Group commands and resource attribute writes: the caller's texts checked here, then one
 * request to the connection's holder, which reads the CIB, decides and writes
 * (holder_command.h); its outcome worded here. */
#include <cerrno>
#include <crm/common/results.h>
#include <cstdlib>
#include <cstring>

#include "cib_wire.h"
#include "pcmk_calls.h"
#include "pcmk_command.h"
#include "pcmk_xml.h"

namespace pcmkapi::calls {

namespace {

using namespace pcmkapi::command;

/* Caller text bound for the CIB: refused before anything is written when the CIB cannot carry
 * it exactly. */
bool text_ok(const char *text, const std::string &what)
{
    // what names the text in the error, so the caller learns which of its arguments was refused.
    if (pcmkapi::cib_text_ok(text))
        return true;
    fail(-EINVAL, what + " is not valid UTF-8 or holds a character the CIB cannot carry exactly");
    return false;
}

/* The holder's outcome in words; false when it did not do it. */
int32_t worded(Connection *c, int rc, const std::string &reply)
{
    // A reply is three fields: the outcome's number and two texts whose meaning depends on it. For
    // example 5, an attribute name and a resource give "cannot set <name> of <resource> in
    // <cluster>".
    std::vector<std::string> f = pcmkapi::wire::split_fields(reply);
    char *end = nullptr;
    // Any other field count is given the value kOutcomes, which is no valid outcome, and leaves
    // end null.
    const unsigned long out = f.size() == 3 ? std::strtoul(f[0].c_str(), &end, 10)
                                            : static_cast<unsigned long>(kOutcomes);
    // The size test comes first, so *end is read only after strtoul has set it. The last test
    // makes number and code agree: kDone with a failing rc, or another outcome with pcmk_ok, is
    // refused as malformed.
    if (f.size() != 3 || *end || out >= kOutcomes || (out == kDone) != (rc == pcmk_ok)) {
        fail(-EPROTO, c->remote ? "remote cluster " + c->where +
                                      ": a malformed answer from its session holder"
                                : c->where + ": a malformed answer from its session holder");
        return -1;
    }
    const std::string in = " in " + c->where;
    switch (static_cast<Outcome>(out)) {
    case kDone: return 0;
    case kNoGroup: fail(rc, "no group " + f[1] + in); break;
    case kNoNode: fail(rc, "no node " + f[1] + in); break;
    case kNoResource: fail(rc, "no resource " + f[1] + in); break;
    case kBadNodeName: fail(rc, "node name " + f[1] + " cannot be part of a constraint id"); break;
    case kSetFailed: fail(rc, "cannot set " + f[1] + " of " + f[2] + in); break;
    case kPutFailed: fail(rc, "cannot write constraint " + f[1] + in); break;
    case kDropFailed: fail(rc, "cannot remove constraint " + f[1] + in); break;
    // kOutcomes was refused above; its label is here only so that the switch names each
    // enumerator.
    case kReadFailed:
    case kOutcomes: fail(rc, "cannot read the configuration of " + c->where); break;
    }
    return -1;
}

/* Callers hold g_lib. */
int32_t run_command(Connection *c, const std::string &payload)
{
    // Checked before the exchange, so an oversized change fails here with its own error and
    // nothing is sent.
    if (payload.size() > pcmkapi::wire::kMaxRequest) {
        fail(-EMSGSIZE, "a change larger than the session holder takes for " + c->where);
        return -1;
    }
    std::string reply;
    int rc = pcmk_ok;
    // On false, held_command has already set the error. It lets g_lib go while the holder works,
    // so other calls may run in between, even one closing this connection; it pins c first.
    if (!held_command(c, payload, &rc, &reply))
        return -1;
    return worded(c, rc, reply);
}

// Both group commands come through here and differ only in the op byte. The lock is taken before
// the handle is looked up and is held on entry to run_command, as that requires.
int32_t group_command(HRXHandle handle, const char *group, const char *node, bool online)
{
    return api_call([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        // The order matters: each test sets its own error and stops the rest, so text_ok sees
        // group only once it is known not to be null. A null node is allowed and skips its check.
        if (!c || null_arg(group, "group name") || !text_ok(group, "the group name") ||
            (node && !text_ok(node, "the system name")))
            return -1;
        std::string payload(1, online ? kOnline : kOffline);
        // Group grp1 with node n1 is sent as the op byte, then grp1 and n1, each ended by a zero
        // byte. A null node goes out as an empty field, meaning any node.
        payload += std::string(group) + '\0' + (node ? node : "") + '\0';
        return run_command(c, payload);
    });
}

} /* namespace */

} /* namespace pcmkapi::calls */

using namespace pcmkapi::calls;

extern "C" {

HRXAPI_API int32_t HRXGrpOnline(HRXHandle handle, const char *group, const char *system, int32_t,
                                void *)
{
    return group_command(handle, group, system, true);
}

HRXAPI_API int32_t HRXGrpOffline(HRXHandle handle, const char *group, const char *system, int32_t,
                                 void *)
{
    return group_command(handle, group, system, false);
}

// Sets one attribute of a resource from an attribute handle. All checks are made here, before the
// holder is asked; the holder then finds the resource and writes.
HRXAPI_API int32_t HRXObjSetAttribute(HRXHandle handle, int32_t obj_type, const char *obj_name,
                                      HRXAttr attr, void *)
{
    return api_call([&]() -> int32_t {
        std::lock_guard<std::mutex> lib(g_lib);
        Connection *c = live(handle);
        std::string payload(1, kAttribute);
        {
            if (!c || null_arg(obj_name, "object name"))
                return -1;
            auto *a = static_cast<Attr *>(attr);
            // The handle is looked up by its pointer value before it is dereferenced, so a foreign
            // or already freed one is refused without touching its memory.
            if (!a || !g_attrs.count(a)) {
                fail(-EINVAL, "not an attribute handle of this library");
                return -1;
            }
            // The value always travels as text: an integer 30 becomes "30", and an attribute with
            // no value set is sent as an empty string.
            std::string text = !a->has ? "" : a->is_int ? std::to_string(a->int_value) : a->text;
            if (!text_ok(obj_name, "the object name") ||
                !text_ok(a->name.c_str(), "the attribute name") ||
                !text_ok(text.c_str(), "the value of " + a->name))
                return -1;
            if (a->name.empty()) {
                fail(-EINVAL, "the attribute name is empty");
                return -1;
            }
            // The request has no field for the object type, so another type must be stopped here;
            // the holder would take the name for a resource's.
            if (obj_type != OBJ_RESOURCE) {
                fail(-EINVAL, "only resource attributes can be set (object type " +
                                  std::to_string(obj_type) + ")");
                return -1;
            }
            // The three fields follow the op byte in the order resource, name, value. The
            // terminator is sent even after an empty value, which keeps the field count fixed.
            payload += std::string(obj_name) + '\0' + a->name + '\0' + text + '\0';
        }
        return run_command(c, payload);
    });
}

} /* extern "C" */

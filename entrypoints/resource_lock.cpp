#include <condition_variable>
#include <mutex>
#include <new>
#include <string.h>
#include <thread>

#include "entrypoints/entrypoints.h"

namespace {

/* One slot per resource that has a call running or waiting. The table is fixed so that
 * taking a lock allocates nothing; when every slot is taken a new resource waits for one. */
enum { SLOTS = 128 };

struct Slot {
    char name[YNA_NAME_SIZE];
    int32_t users; /* calls holding or waiting for this resource */
    bool held;
    std::thread::id owner;
    int32_t depth; /* the owner's nested calls, should a framework call back */
    std::condition_variable turn;
};

struct Table {
    std::mutex mu;
    std::condition_variable slot_freed;
    int32_t in_use; /* slots with users, so a search can stop once it has seen them all */
    Slot slots[SLOTS];
};

Table &table()
{
    /* Static storage, built once and never destroyed: a call may still run while the process
     * exits or the module is unloaded, and no heap is involved at all. */
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static Table *t = new (storage) Table();
    return *t;
}

Slot *find_slot(Table &t, const char *name)
{
    int32_t seen = 0;
    for (Slot &s : t.slots) {
        if (seen == t.in_use)
            break;
        if (s.users == 0)
            continue;
        ++seen;
        if (strncmp(s.name, name, YNA_NAME_SIZE - 1) == 0)
            return &s;
    }
    return nullptr;
}

Slot *free_slot(Table &t)
{
    for (Slot &s : t.slots)
        if (s.users == 0)
            return &s;
    return nullptr;
}

} /* namespace */

yna_resource_lock::yna_resource_lock(const char *resource) : slot_(nullptr)
{
    if (resource == nullptr)
        return;
    Table &t = table();
    std::unique_lock<std::mutex> guard(t.mu);
    Slot *s;
    while ((s = find_slot(t, resource)) == nullptr) {
        s = free_slot(t);
        if (s != nullptr) {
            copy_bounded(s->name, resource, sizeof s->name);
            s->held = false;
            s->depth = 0;
            ++t.in_use;
            break;
        }
        t.slot_freed.wait(guard);
    }
    ++s->users;
    const std::thread::id me = std::this_thread::get_id();
    if (s->held && s->owner == me) {
        ++s->depth;
    } else {
        s->turn.wait(guard, [s] { return !s->held; });
        s->held = true;
        s->owner = me;
        s->depth = 1;
    }
    slot_ = s;
}

yna_resource_lock::~yna_resource_lock()
{
    if (slot_ == nullptr)
        return;
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.mu);
    Slot *s = static_cast<Slot *>(slot_);
    if (--s->depth == 0) {
        s->held = false;
        s->owner = std::thread::id();
        s->turn.notify_one();
    }
    if (--s->users == 0) {
        s->name[0] = '\0';
        --t.in_use;
        t.slot_freed.notify_one();
    }
}

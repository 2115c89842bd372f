/*
 * Deletes the resource's remote state file and publishes an empty attribute text, skipping either
 * when its folder or callback is absent.
 */
#include "remote_view.h"

#include <unistd.h>

#include "state_files.h"

namespace ocf {

void forget_remote_view(const Context &ctx)
{
    if (!ctx.state_dir.empty())
        ::unlink(state_path(ctx.state_dir, ctx.resource, StateFile::remote).c_str());
    if (ctx.publish)
        ctx.publish(remote_attribute(ctx.resource), std::string());
}

} /* namespace ocf */

#include <string.h>

#include "cluster/cluster.h"
#include "password/password.h"

namespace {

/* Encoded texts longer than this are refused: the decoder's storage holds no more. */
enum { DECODE_SIZE = 4096 };

/* The record only refers to the connections; they are closed (or cached) already. */
void forget_connections(cluster_context *ctx)
{
    ctx->local = nullptr;
    ctx->remote = nullptr;
}

} /* namespace */

size_t copy_bounded(char *dst, const char *src, size_t size)
{
    size_t len = src != nullptr ? strlen(src) : 0;
    if (dst == nullptr || size == 0)
        return len;
    size_t n = len < size - 1 ? len : size - 1;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
    return len;
}

int32_t decode_password(char *encoded, char *out, int32_t out_size)
{
    if (encoded == nullptr)
        return -2;
    size_t len = strlen(encoded);
    if (len <= 2 || len >= DECODE_SIZE)
        return -2;

    yna_password_flip(encoded, len);
    if (len % 2 == 0)
        return -2;

    const size_t count = (len - 1) / 2;
    char clear[DECODE_SIZE];
    if (yna_password_decode_flipped(encoded, len, clear, nullptr) != YNA_PASSWORD_OK)
        return -2;

    if (out != nullptr && out_size > 0) {
        copy_bounded(out, clear, static_cast<size_t>(out_size));
    } else {
        /* The text's own storage is len + 1 characters, more than the clear text needs; the
         * encoded rest behind it would give the password away, so it goes too. */
        copy_bounded(encoded, clear, len + 1);
        yna_password_wipe(encoded + count + 1, len - count);
    }
    yna_password_wipe(clear, count + 1);
    return 0;
}

cluster_context *init_context(cluster_context *ctx, const char *resource_name,
                              const char *remote_address, int32_t port, const char *user_name,
                              const char *password, const char *domain_type,
                              const char *broker_address)
{
    if (ctx == nullptr)
        return nullptr;
    /* The copies always terminate; the password field alone is cleared whole, so that it never
     * holds more than this call's text. */
    ctx->resource_name[0] = '\0';
    ctx->remote_address[0] = '\0';
    ctx->user_name[0] = '\0';
    memset(ctx->password, 0, sizeof ctx->password);
    ctx->domain_type[0] = '\0';
    ctx->broker_address[0] = '\0';

    if (resource_name != nullptr)
        copy_bounded(ctx->resource_name, resource_name, sizeof ctx->resource_name);
    if (remote_address != nullptr)
        copy_bounded(ctx->remote_address, remote_address, sizeof ctx->remote_address);
    if (user_name != nullptr)
        copy_bounded(ctx->user_name, user_name, sizeof ctx->user_name);
    if (password != nullptr)
        copy_bounded(ctx->password, password, sizeof ctx->password);
    if (domain_type != nullptr)
        copy_bounded(ctx->domain_type, domain_type, sizeof ctx->domain_type);
    if (broker_address != nullptr)
        copy_bounded(ctx->broker_address, broker_address, sizeof ctx->broker_address);

    ctx->port = port;

    ctx->password_decoded = YNA_TRUE;
    if (decode_password(ctx->password, nullptr, 0) != 0) {
        ctx->password_decoded = YNA_FALSE;
        YNA_LOG_DEBUG("Hrx_api", "Error in decrypting the password.");
    }

    forget_connections(ctx);
    return ctx;
}

void release_context(cluster_context *ctx)
{
    if (ctx == nullptr)
        return;
    /* Only the password is secret: decoded in place, its field is the one copy. */
    yna_password_wipe(ctx->password, sizeof ctx->password);
    forget_connections(ctx);
    ctx->password_decoded = YNA_FALSE;
}

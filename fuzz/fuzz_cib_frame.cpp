/* The remote CIB's message framing on arbitrary bytes: a header, then what follows it as the
 * message's rest. The rest is copied to a buffer of its exact size so that the sanitizer sees
 * any read past it; an accepted header and text must keep within what was announced. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cib_frame.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pcmkapi::frame;
    constexpr uint32_t kMax = 1u << 16;
    if (size < kHeaderSize)
        return 0;
    Header h;
    Check k = decode(data, kMax, &h);
    if (k != kOk)
        return 0;
    const uint64_t payload = h.compressed ? h.compressed : h.plain;
    check(h.total >= kHeaderSize && h.offset >= kHeaderSize && h.offset + payload <= h.total);
    check(h.total <= kMax && h.plain <= kMax && h.compressed <= kMax);
    std::vector<unsigned char> rest(data + kHeaderSize, data + size);
    std::string out;
    k = text(h, rest.data(), rest.size(), kMax, &out);
    if (k == kOk) {
        check(out.size() <= h.plain);
        check(out.find('\0') == std::string::npos);
    } else {
        check(out.empty());
    }
    return 0;
}

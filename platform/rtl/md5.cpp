/*
 * Hashes a byte string through GLib, giving 32 lower-case hex digits.
 */
#include "platform/rtl/md5.h"

#include <glib.h>

#include <memory>

namespace plat {

std::string MD5Hex(const std::string& Data) {
    struct Free {
        void operator()(GChecksum* c) const { g_checksum_free(c); }
    };
    std::unique_ptr<GChecksum, Free> sum(g_checksum_new(G_CHECKSUM_MD5));
    g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(Data.data()), static_cast<gssize>(Data.size()));
    // Copies the digest text, which the checksum owns, before sum frees it.
    return g_checksum_get_string(sum.get());
}

} // namespace plat

// MD5 digests (GLib's checksum), for content identities, not for security.
#pragma once

#include <string>

namespace plat {

// 32 lower-case hexadecimal digits of the MD5 of the bytes of Data.
std::string MD5Hex(const std::string& Data);

} // namespace plat

// The running user's primary group when it is private to the user (named as
// the user, no other member listed): the group umask 002 desktops let write in
// the folders the user makes.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace test_support {

inline std::optional<gid_t> PrivatePrimaryGroup() {
    const passwd* user = ::getpwuid(::getuid());
    const group* g = user ? ::getgrgid(user->pw_gid) : nullptr;
    if (!g || std::string(g->gr_name) != user->pw_name) return std::nullopt;
    for (char** m = g->gr_mem; *m; ++m)
        if (std::string(*m) != user->pw_name) return std::nullopt;
    return user->pw_gid;
}

} // namespace test_support

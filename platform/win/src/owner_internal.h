// Who may write a file, as the checked opener and the registry judge it.
#pragma once

#include <sys/types.h>

namespace win_internal {

// Whether gid is the private group of user uid: the user's own group, named
// as the user, with no other member. A file writable by such a group is
// writable by the user alone (systems that give each user a group of his
// own make files so). A group that is merely the user's first one is not
// enough: systems that put every user in one group ("users"), and the group
// of nobody (also that of system users), make it the first group of many,
// who are not listed as its members.
bool PrivateGroupOf(uid_t uid, gid_t gid);

}  // namespace win_internal

// An older session file kept the login token in clear. When the protected
// store may wait on another process (the desktop keyring), the Session does
// not write it from its constructor, which runs before the first window;
// the program moves it on a worker instead, like every other keyring job.
#pragma once

#include "core/config.h"

namespace kavelo {

// True while `session` has a clear token still to move.
bool plain_token_pending(const Session& session);
// Blocking (a worker): puts the clear token into the store and rewrites the
// file without it, unless the person has logged out meanwhile. True when the
// store took it (or there was nothing left to move).
bool move_plain_token(Session& session);

}  // namespace kavelo

#pragma once

// The benchmarks' way to the libpq connection of a session, so that their
// bare loops run over the very server process Varn's own paths use. It
// lives here, not in the program: only the benchmarks (and the test that
// checks it lends the session's own backend) compile it.

#include "postgres/PGConnection.h"
#include "postgres/PostgresSession.h"
#include "postgres/SessionError.h"

#include <functional>
#include <libpq-fe.h>
#include <mutex>

namespace varn {

struct SessionConnectionLender
{
    // Lends the connection to `use` on the caller's thread while no
    // statement runs; throws when the session is not connected.
    static void lend(PostgresSession &session, const std::function<void(PGconn *)> &use)
    {
        std::lock_guard run(session.m_runMutex);
        if (!session.m_connection)
            throw SessionError::notConnected();
        use(session.m_connection->handle());
    }
};

} // namespace varn

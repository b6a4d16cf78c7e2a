#pragma once

namespace httplib {
class Server;
}
struct TServiceContext;

// Registers the twenty routes under "/api/v1", the access check that runs
// before any of them, and the reply to unknown endpoints. The context must
// outlive the server.
void registerEndpoints(httplib::Server& server, TServiceContext& context);

// The account's details as Lumo's server keeps them (GET "/v1/me"): what the account window
// shows, and the refresh the voice starts in the background when it starts.
#pragma once

#include "backend/BackendRequest.h"

namespace lumo::backend {

class ServerClient;

// Asks the server for the account's details within 20 seconds and does not wait: `done` gets the
// answer body or the failure, as backend_request gives them. An empty `done` drops the answer:
// the request's own handling (a refreshed token, a sign-out after a refused one, the error log)
// is all a refresh needs.
void fetch_me(ServerClient& client, BackendDone done = {});

}  // namespace lumo::backend

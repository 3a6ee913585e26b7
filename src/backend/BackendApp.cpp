/*
 * Gives the hook an empty default, so implementers may leave it out.
 */
#include "backend/BackendApp.h"

namespace lumo::backend {

void BackendApp::mark_update_required() {}

}  // namespace lumo::backend

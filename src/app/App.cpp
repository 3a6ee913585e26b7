#include "app/App.h"

namespace lumo::app {

AppNotices& no_app_notices() {
  // Holds nothing: shared by every handle whose later parts are not there.
  static NoAppNotices none;
  return none;
}

}  // namespace lumo::app

#include "commands/OpenWebUrl.h"

#include "base/Url.h"
#include "platform/ShellServices.h"

namespace lumo::commands {

Result<void> open_web_url(platform::ShellServices& desktop, std::string_view url) {
  // The bare scheme is passed on; anything else must be a well-formed web address.
  const bool scheme_only = url == "https://" || url == "http://";
  if (!scheme_only && !base::is_web_url(url)) return Error("not a web URL");
  return desktop.shell_execute_open("open", url);
}

}  // namespace lumo::commands

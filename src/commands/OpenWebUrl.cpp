#include "commands/OpenWebUrl.h"

#include "base/Url.h"
#include "platform/ShellServices.h"

namespace lumo::commands {

Result<void> open_web_url(platform::ShellServices& desktop, std::string_view url) {
  const bool scheme_only = url == "https://" || url == "http://";
  if (!(url.starts_with("https://") || url.starts_with("http://")) || !(scheme_only || base::is_web_url(url)))
    return Error("not a web URL");
  return desktop.shell_execute_open("open", url);
}

}  // namespace lumo::commands

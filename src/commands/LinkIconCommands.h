// Learning the icon of a link's site: the cached answer while fresh, else the site's home page is
// read for its icon links and the first one that is an image is kept, announced and answered.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace lumo::commands {

class CommandRegistry;

// Where a host's icon is looked for and which addresses may be reached on the way.
struct LinkIconSource {
  // The address of the host's home page.
  std::function<std::string(std::string_view host)> home_page;
  // Whether a connection to this numeric address may be made (every redirect and icon link
  // included).
  std::function<bool(std::string_view address)> address_allowed;
  // Each request, redirects counted apart.
  std::chrono::milliseconds timeout{5000};

  // "https://<host>/", public addresses only.
  static LinkIconSource standard();
};

void add_link_icon_commands(CommandRegistry& registry);

}  // namespace lumo::commands

// `lumo-helper --uninstall-data <home> <service>`: removes what the app left in the user's
// profile when it is uninstalled: its own agent skill copies (only provably its own), every
// item of its data folder except "workspaces" (the chats' git worktrees may live there), and
// the entries of its credential vault.
#pragma once

#include "base/Forward.h"
#include "helper/Forward.h"
#include "platform/PathText.h"
#include "platform/VaultStore.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::helper {

// The application ids that name the vault's service for the stable and the beta edition.
inline constexpr std::string_view kApplicationId = "com.brellin.talkloom";
inline constexpr std::string_view kBetaApplicationId = "com.brellin.talkloom.beta";

// Opens the credential vault's store for a service name.
using VaultStoreOpener = std::function<std::unique_ptr<platform::VaultStore>(std::string_view service)>;

// The Secret Service store, with the service as the application id.
std::unique_ptr<platform::VaultStore> open_secret_service_store(std::string_view service);

// The closing line: "removed <n> item(s) from <home><separator><data folder>, <n> skill
// copy(ies) and <n> credential(s)", home as given and the separator of the path style.
std::string uninstall_summary(std::size_t items, std::string_view home, std::string_view data_folder_name,
                              std::size_t skill_copies, std::size_t credentials,
                              platform::PathStyle style = platform::native_path_style());

// `args` are the arguments after the switch. Gives 0, 1 (something that should have gone is
// still there) or 2 (fewer than two arguments).
int uninstall_data(const std::vector<std::string>& args, OutputSink& out, OutputSink& err, base::Clock& clock,
                   const VaultStoreOpener& open_store = open_secret_service_store);

}  // namespace lumo::helper

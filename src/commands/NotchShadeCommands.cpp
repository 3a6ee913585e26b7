#include "commands/NotchShadeCommands.h"

#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "surfaces/NotchShade.h"
#include "surfaces/NotchShared.h"

#include <array>
#include <optional>

namespace lumo::commands {

void add_notch_shade_commands(CommandRegistry& registry) {
  // `rest`: [x, y, w, h] in logical pixels from the notch window's corner, or null (missing) when
  // the bar rests nowhere; answers null.
  registry.add_sync("notch_win_shade", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    using Rect = std::array<double, 4>;
    auto rest = TRY(args.optional<Rect>("rest"));
    std::optional<surfaces::NotchArea> area;
    if (rest) area = surfaces::NotchArea{(*rest)[0], (*rest)[1], (*rest)[2], (*rest)[3]};
    surfaces::notch_win_shade(context.app.shade, context.app.notch.shade_wake, area);
    return JsonText::null();
  });
}

}  // namespace lumo::commands

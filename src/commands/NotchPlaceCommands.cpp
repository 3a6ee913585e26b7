#include "commands/NotchPlaceCommands.h"

#include "base/JsonTree.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "records/WindowPlacement.h"
#include "surfaces/NotchPlace.h"

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

namespace lumo::commands {

namespace {

Result<std::vector<surfaces::NotchArea>> read_areas(const Args& args, std::string_view key) {
  using Rects = std::vector<std::array<double, 4>>;
  Rects rects = TRY(args.get<Rects>(key));
  std::vector<surfaces::NotchArea> areas;
  areas.reserve(rects.size());
  for (const auto& [x, y, w, h] : rects) areas.push_back({x, y, w, h});
  return areas;
}

}  // namespace

void add_notch_place_commands(CommandRegistry& registry) {
  // Keeps the wanted placement (also when nothing can be placed now: the taskbar watch places the
  // bar as soon as a monitor is there), places the bar and answers where it landed.
  registry.add_blocking("notch_win_place", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const records::JsonValue given = TRY(args.get<records::JsonValue>("want"));
    auto want = records::deserialize_want(given.get());
    if (!want) return args.invalid("want", want.error().message());
    surfaces::NotchPlacer& placer = context.app.notch_place;
    placer.state().remember_notch_want(*want);
    return BlockingJob([&placer]() -> Result<JsonText> {
      std::optional<surfaces::NotchPlacement> placed = placer.place(true);
      if (!placed) return Error("no screen to place the notch on");
      return JsonText{base::compact_json(surfaces::notch_rect(*placed))};
    });
  });

  registry.add_sync("notch_win_areas", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    std::vector<surfaces::NotchArea> hover = TRY(read_areas(args, "hover"));
    std::vector<surfaces::NotchArea> hit = TRY(read_areas(args, "hit"));
    std::vector<surfaces::NotchArea> shown = TRY(read_areas(args, "shown"));
    surfaces::set_notch_areas(context.app.notch_place.parts(), std::move(hover), std::move(hit), std::move(shown));
    return JsonText::null();
  });

  // One clock read and one atomic store: safe on any thread.
  registry.add_sync(
      "notch_win_alive",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        surfaces::notch_alive(context.app.notch_place.parts());
        return JsonText::null();
      },
      SyncThread::Any);

  registry.add_sync(
      "notch_handle_save",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const records::JsonValue edge_value = TRY(args.get<records::JsonValue>("edge"));
        auto edge = records::deserialize_edge(edge_value.get());
        if (!edge) return args.invalid("edge", edge.error().message());
        const double pos = TRY(args.get<double>("pos"));
        const std::optional<std::string> monitor = TRY(args.optional<std::string>("monitor"));
        std::optional<records::R> monitor_rect;
        if (auto given = TRY(args.optional<records::JsonValue>("monitorRect"))) {
          auto rect = records::deserialize_rect(given->get());
          if (!rect) return args.invalid("monitorRect", rect.error().message());
          monitor_rect = *rect;
        }
        surfaces::save_notch_handle(context.data, *edge, pos, monitor, monitor_rect);
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  // The bar says whether it rests; nothing here depends on it.
  registry.add_sync("notch_rest", [](CommandContext&, const Args& args) -> Result<JsonText> {
    TRY(args.get<bool>("on"));
    return JsonText::null();
  });

  // The bar's layout figures: a desktop has no camera notch and no menu bar to measure.
  registry.add_sync(
      "notch_metrics",
      [](CommandContext&, const Args&) -> Result<JsonText> {
        return JsonText{R"({"has_notch":false,"notch_width":0.0,"safe_area_top":0.0,"menu_bar_height":24.0})"};
      },
      SyncThread::Any);
}

}  // namespace lumo::commands

// The usage analytics: recorded from the start, sent through the client of Lumo's server once it
// is made.
#pragma once

#include "app/QueueAnalytics.h"
#include "backend/AnalyticsQueue.h"
#include "backend/AnalyticsSender.h"
#include "platform/DataFolder.h"

namespace lumo::app::detail {

struct UsageParts {
  explicit UsageParts(platform::DataFolder& data) : data(data) {}

  // What they are made with, from the parts made before.
  platform::DataFolder& data;

  // Usage events stay on this machine: no sender is built yet. Every part records through the
  // interface it speaks, over this one queue.
  // The usage analytics: recorded from the start, sent through the client of Lumo's server once
  // it is made.
  backend::BackendAnalyticsSender analytics_sender;
  backend::AnalyticsQueue analytics_queue{data, analytics_sender};
  AppAnalytics analytics{analytics_queue};
};

}  // namespace lumo::app::detail

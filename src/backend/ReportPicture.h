// The picture of the hub window that a problem report offers to attach: saved as a PNG file in
// the reports folder, which is cleared of day-old files whenever a picture is taken.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/Desktop.h"
#include "platform/Forward.h"

#include <string>
#include <string_view>

namespace lumo::backend {

// The path of "Lumo <local date> <local time>.png" in the reports folder, holding `window` as the
// screen shows it. Fails with "no home folder", with the system's text when the folder can't be
// made, or with kReportPictureFailed for any failure to capture or write the picture (its cause
// logged as "[lumo] report picture: <cause>"; no file is left behind).
Result<std::string> capture_report_picture(const platform::DataFolder& data, platform::NativeWindow window,
                                           base::Clock& clock, base::Logger& log);

inline constexpr std::string_view kReportPictureFailed =
    "Lumo couldn't take a picture of its window. Make sure the Hub isn't minimized, or add a screenshot as a file "
    "instead.";

}  // namespace lumo::backend

// The commands of the problem-report and feature-request forms: the installation's facts the
// forms show and send, a picture of the hub to attach, pasted images kept in the reports folder,
// and the sending of a report with its files. A report only ever reads files the user chose for
// it in this run of the program: picked or dropped in the form (which names them to the core
// through "report_files_add"), pasted into it, or the hub's picture taken for it.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

// The report context: the account status, the system's version, the voice mode and the agents,
// from the cached agent statuses or, before any were gathered, from a scan made now.
nlohmann::ordered_json build_report_context(CommandContext& context);

// What a send needs once the files are read: the record and whether the user is signed in.
struct ReportSendWork {
  records::JsonValue report;
  bool signed_in = false;
};

// Reads the attached files (the attachment limits apply; the first failure ends the work with its
// text), builds the context and the record from `form`, and reads `signed_in` from the account
// status (anything but true counts as signed out).
Result<ReportSendWork> report_send_work(CommandContext& context, const std::vector<std::string>& paths,
                                        const nlohmann::ordered_json& form);

void add_report_commands(CommandRegistry& registry);

}  // namespace lumo::commands

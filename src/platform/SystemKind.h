// Which system Lumo runs on, as the pages are told it: they pick the words for the system's own
// things (the file manager, the bin, this computer, getting Git) by it. The core's own texts that
// name such a thing take its word from here.
#pragma once

#include <string_view>

namespace lumo::platform {

// "linux" here; each system's body names its own.
std::string_view system_kind();

// The processor this build runs on: "x86_64", "aarch64" (as update builds and reports name it).
std::string_view system_arch();

// Where deleted files go, as a text names it: "the Trash" here ("the Recycle Bin" on Windows).
std::string_view bin_name();

// The computer Lumo runs on, as a text names it: "this computer" here ("this PC" on Windows).
std::string_view this_computer();

// The key with the system's logo on it, as key labels name it: "Super" here ("Win" on Windows).
std::string_view logo_key_name();
// What that key does pressed alone, as a sentence: the desktop's overview or menu here ("The
// Windows key alone opens Start." on Windows).
std::string_view logo_key_alone();
// Who keeps combinations of that key for itself, as a sentence's subject: "The desktop" here
// ("Windows" on Windows).
std::string_view logo_key_keeper();

// The command a terminal runs to install GitHub's command-line client with the system's package
// manager: "sudo apt install gh" here ("brew install gh" on macOS, winget's on Windows).
std::string_view gh_install_command();

}  // namespace lumo::platform

#pragma once

#include <memory>
#include <string>

#include "commands/browser/devtools/page_control.hpp"

namespace zerva::desktop {

class BrowserPane;

// One scope's tabs as its DevTools endpoint sees them: only that scope's
// pages, never the front end's view or a preview view. Creating, closing
// and activating run the pane's own commands on the blocking pool.
[[nodiscard]] std::shared_ptr<devtools::PageDirectory> make_session_page_directory(std::weak_ptr<BrowserPane> pane, std::string scope);

}

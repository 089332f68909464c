#pragma once

namespace zerva::desktop {

// Parsed settings by workspace root text.
struct SettingsCache {
};

}

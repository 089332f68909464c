#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

namespace zerva::desktop {

enum class Theme { Auto, Light, Dark };

// The front end's editor settings; the members are in the order of their
// JSON keys, which is also the order they are written in.
struct AppSettings {
    Theme theme { Theme::Auto };
    uint32_t font_size { 13 };
    uint32_t tab_size { 4 };
    bool word_wrap { false };
    bool show_line_numbers { true };

    bool operator==(AppSettings const&) const = default;
};

// The strict reader: all five keys ("theme", "fontSize", "tabSize",
// "wordWrap", "showLineNumbers"), each once; other keys skipped; or an array
// of the five values in that order. `theme` is "auto", "light" or "dark", or
// an object {"<one of them>": null}. The error is the reader's message,
// "{description} at line {} column {}" when the fault has a position.
[[nodiscard]] Result<AppSettings, std::string> parse_app_settings(std::string_view text);

// The settings file: "{", one "  \"key\": value" line per key with commas,
// "}", line feeds, none after the last line.
[[nodiscard]] std::string render_settings_file(AppSettings const& settings);
// Compact JSON, keys in order, no white space.
[[nodiscard]] std::string render_settings_compact(AppSettings const& settings);

}

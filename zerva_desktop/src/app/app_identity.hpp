/*
 * Holds the program's name, version and identifier as constants; app_identity copies them into an
 * AppInfo in that order.
 */
#pragma once

#include <zerva/window/app.hpp>

namespace zerva::desktop {

inline constexpr std::string_view APP_NAME = "Zerva";
inline constexpr std::string_view APP_VERSION = "2.1.0";
inline constexpr std::string_view APP_IDENTIFIER = "app.zerva.desktop";

[[nodiscard]] inline window::AppInfo app_identity()
{
    return window::AppInfo { std::string(APP_NAME), std::string(APP_VERSION), std::string(APP_IDENTIFIER) };
}

}

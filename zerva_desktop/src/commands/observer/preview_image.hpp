#pragma once

#include <cstddef>
#include <string_view>

namespace zerva::desktop {

// A screenshot travels as a data URL; its bytes are never parsed.
inline constexpr size_t PREVIEW_IMAGE_MIN_BYTES = 22;
inline constexpr size_t PREVIEW_IMAGE_MAX_BYTES = 30 * 1024 * 1024;

// True for a data URL of 22 to 30 MiB bytes that begins with the base64 prefix
// of png, jpeg, webp or gif, compared byte for byte.
[[nodiscard]] bool is_preview_image(std::string_view data_url);

}

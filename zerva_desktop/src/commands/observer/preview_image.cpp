/*
 * Accepts a screenshot data URL by its length and its media-type prefix only; the base64 payload
 * is never inspected.
 */
#include "commands/observer/preview_image.hpp"

#include <array>

namespace zerva::desktop {

bool is_preview_image(std::string_view data_url)
{
    static constexpr std::array<std::string_view, 4> prefixes {
        "data:image/png;base64,",
        "data:image/jpeg;base64,",
        "data:image/webp;base64,",
        "data:image/gif;base64,",
    };
    // The 22-byte minimum equals the length of the png and gif prefixes.
    if (data_url.size() < PREVIEW_IMAGE_MIN_BYTES || data_url.size() > PREVIEW_IMAGE_MAX_BYTES)
        return false;
    for (auto prefix : prefixes) {
        if (data_url.starts_with(prefix))
            return true;
    }
    return false;
}

}

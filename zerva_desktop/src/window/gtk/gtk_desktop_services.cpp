/*
 * Supplies a DesktopServices object whose every operation fails with the error "not available".
 * That includes pick_folder, which fails instead of answering with an empty choice, so callers
 * must handle the failure of each call.
 */
#include "gtk_desktop_services.hpp"

namespace zerva::window {

namespace {

class UnavailableDesktopServices final : public DesktopServices {
public:
    Result<void> open_uri(std::string const&) override { return fail(Error { "not available" }); }
    Result<void> open_with_app(std::string const&, std::string const&) override { return fail(Error { "not available" }); }
    Result<void> show_in_folder(std::string const&) override { return fail(Error { "not available" }); }
    Result<void> copy_text_to_clipboard(std::string const&) override { return fail(Error { "not available" }); }
    Result<std::optional<std::string>> pick_folder(std::string const&) override { return fail(Error { "not available" }); }
};

}

std::unique_ptr<DesktopServices> create_gtk_desktop_services(GtkApplication*, Backend&)
{
    return std::make_unique<UnavailableDesktopServices>();
}

}

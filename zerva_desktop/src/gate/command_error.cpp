/*
 * Turns a command error into the single text the page sees, with one format per kind of error and
 * paths shown as lossy UTF-8.
 */
#include "gate/command_error.hpp"

#include <fmt/format.h>
#include <zerva/base/utf8.hpp>

namespace zerva::desktop {

std::string CommandError::display() const
{
    struct Visitor {
        std::string operator()(Io const& e) const { return fmt::format("io error on {}: {}", lossy_utf8(e.path), e.source.display()); }
        std::string operator()(NotAFile const& e) const { return fmt::format("not a file: {}", lossy_utf8(e.path)); }
        std::string operator()(NotADirectory const& e) const { return fmt::format("not a directory: {}", lossy_utf8(e.path)); }
        std::string operator()(AttachmentRejected const& e) const { return fmt::format("attachment rejected: {}", e.text); }
        std::string operator()(Message const& e) const { return e.text; }
    };
    return std::visit(Visitor {}, m_value);
}

// Only the text survives: the rejection carries no error kind or separate path.
OrderedJson into_invoke_error(CommandError error)
{
    return OrderedJson(error.display());
}

}

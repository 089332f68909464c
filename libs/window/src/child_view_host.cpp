/*
 * Provides a fallback ChildViewHost for backends that cannot embed child views. Every query
 * reports that nothing exists, creation and each per-label change fail with a message naming the
 * label, and close succeeds without doing anything. no_child_views hands out one shared instance.
 */
#include <zerva/window/child_view_host.hpp>

namespace zerva::window {

namespace {

class NoChildViews final : public ChildViewHost {
public:
    bool window_exists(std::string const&) override { return false; }
    Result<void, std::string> create(ChildViewOptions options) override { return fail("child views are not available here: " + options.label); }
    bool exists(std::string const&) override { return false; }
    Result<void, std::string> set_bounds(std::string const& label, ChildBounds) override { return refuse(label); }
    Result<void, std::string> set_visibility(std::string const& label, Visibility) override { return refuse(label); }
    Result<void, std::string> load_url(std::string const& label, std::string const&) override { return refuse(label); }
    Result<void, std::string> close(std::string const&) override { return {}; }

private:
    static Result<void, std::string> refuse(std::string const& label) { return fail("no child view " + label); }
};

}

ChildViewHost& no_child_views()
{
    // Stateless: one instance serves every backend without child views.
    static NoChildViews host;
    return host;
}

}

/*
 * Each read runs through on_page on the main thread and answers through its done callback; the
 * script and snapshot calls answer later, from WebKit's async completion, taking back the callback
 * data that was handed over when the call began. History is given as a flat list indexed from the
 * oldest back entry, with current marking the committed item, and go_to_history_entry turns that
 * index back into WebKit's relative offset. Snapshots of the visible region are encoded as PNG
 * directly or as JPEG through a pixbuf.
 */
#include <zerva/window/gtk/gtk_browser_pane.hpp>

#include <algorithm>

#include <zerva/window/gtk/gtk_pane_page.hpp>

// What the DevTools endpoint asks of a page beyond the pane's own
// operations: its history, script, pictures and typed text.
namespace zerva::window {

namespace {

// Copies the bytes out; the caller still owns and must release the GBytes.
std::vector<uint8_t> copy_bytes(GBytes* bytes)
{
    gsize size = 0;
    auto const* data = static_cast<uint8_t const*>(g_bytes_get_data(bytes, &size));
    return std::vector<uint8_t>(data, data + size);
}

Result<std::vector<uint8_t>, std::string> encode_texture(GdkTexture* texture, PaneImageFormat format, int quality)
{
    if (format == PaneImageFormat::Png) {
        auto* png = gdk_texture_save_to_png_bytes(texture);
        auto bytes = copy_bytes(png);
        g_bytes_unref(png);
        return bytes;
    }
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_texture(texture));
    if (!pixbuf)
        return fail(std::string("the snapshot cannot be read as pixels"));
    gchar* buffer = nullptr;
    gsize size = 0;
    GErrorSlot slot;
    // Quality is used only for JPEG and is clamped first: 150 becomes "100", -5 becomes "0".
    auto quality_text = std::to_string(std::clamp(quality, 0, 100));
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", &slot.error, "quality", quality_text.c_str(), nullptr))
        return fail(slot.message("the snapshot cannot be written as JPEG"));
    // The pixbuf buffer is copied into the vector and then freed with g_free.
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

}

Result<void, std::string> GtkBrowserPane::read_history(std::string const& label, PaneCallback<PaneHistory> done)
{
    return on_page(label, [done = std::move(done)](GtkPanePage& page) -> Result<void, std::string> {
        auto* list = webkit_web_view_get_back_forward_list(page.view);
        PaneHistory history;
        auto* current = webkit_back_forward_list_get_current_item(list);
        if (!current) {
            // A page that has committed nothing yet: its address alone.
            auto const* uri = webkit_web_view_get_uri(page.view);
            // A single entry with an empty title, and current left at its default.
            history.entries.push_back({ uri ? uri : "", "" });
            done(std::move(history));
            return {};
        }
        // With 2 back and 1 forward item the loop runs offsets -2 to 1, giving entries 0 to 3 with
        // current 2.
        auto back = static_cast<int>(g_list_length(webkit_back_forward_list_get_back_list(list)));
        auto forward = static_cast<int>(g_list_length(webkit_back_forward_list_get_forward_list(list)));
        for (int offset = -back; offset <= forward; ++offset) {
            auto* item = webkit_back_forward_list_get_nth_item(list, offset);
            // Any offset that yields no item is skipped.
            if (!item)
                continue;
            auto const* uri = webkit_back_forward_list_item_get_uri(item);
            auto const* title = webkit_back_forward_list_item_get_title(item);
            if (offset == 0)
                history.current = history.entries.size();
            history.entries.push_back({ uri ? uri : "", title ? title : "" });
        }
        done(std::move(history));
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::go_to_history_entry(std::string const& label, size_t index, PaneCallback<void> done)
{
    return on_page(label, [index, done = std::move(done)](GtkPanePage& page) -> Result<void, std::string> {
        auto* list = webkit_web_view_get_back_forward_list(page.view);
        auto back = static_cast<long>(g_list_length(webkit_back_forward_list_get_back_list(list)));
        // Index minus the back count gives WebKit's offset: with 2 back items, index 0 is offset
        // -2, the oldest, and index 2 is offset 0, the current page.
        auto* item = webkit_back_forward_list_get_nth_item(list, static_cast<int>(static_cast<long>(index) - back));
        if (!item) {
            // An index with no item fails through done, while on_page itself still reports
            // success.
            done(fail(std::string("no history entry ") + std::to_string(index)));
            return {};
        }
        webkit_web_view_go_to_back_forward_list_item(page.view, item);
        done({});
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::call_page_function(std::string const& label, std::string const& body, PaneCallback<std::string> done)
{
    return on_page(label, [body, done = std::move(done)](GtkPanePage& page) -> Result<void, std::string> {
        using Done = PaneCallback<std::string>;
        // The main world: the page's own globals, __zervaNativeView among them.
        webkit_web_view_call_async_javascript_function(page.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto callback = take_callback_data<Done>(data);
                GErrorSlot slot;
                auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &slot.error);
                if (!value) {
                    (*callback)(fail(slot.message("the script failed")));
                    return;
                }
                // An undefined result becomes the text "null"; any other value is serialized to
                // JSON.
                GCharPtr json(jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0));
                std::string text = json ? json.get() : "null";
                g_object_unref(value);
                (*callback)(std::move(text));
            },
            callback_data(done));
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::snapshot_page(std::string const& label, PaneImageFormat format, int quality, PaneCallback<std::vector<uint8_t>> done)
{
    return on_page(label, [format, quality, done = std::move(done)](GtkPanePage& page) -> Result<void, std::string> {
        // Carries the format and quality to the completion, which receives only this one data
        // pointer.
        struct Pending {
            PaneImageFormat format;
            int quality;
            PaneCallback<std::vector<uint8_t>> done;
        };
        webkit_web_view_get_snapshot(page.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto pending = take_callback_data<Pending>(data);
                GErrorSlot slot;
                auto texture = GObjectPtr<GdkTexture>::adopt(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &slot.error));
                if (!texture) {
                    pending->done(fail(slot.message("the snapshot failed")));
                    return;
                }
                pending->done(encode_texture(texture.get(), pending->format, pending->quality));
            },
            callback_data(Pending { format, quality, done }));
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::insert_text(std::string const& label, std::string const& text, PaneCallback<void> done)
{
    return on_page(label, [text, done = std::move(done)](GtkPanePage& page) -> Result<void, std::string> {
        // Inserts the text through WebKit's editing command; done is called right after, without
        // waiting for the page to react.
        webkit_web_view_execute_editing_command_with_argument(page.view, "InsertText", text.c_str());
        done({});
        return {};
    });
}

}

/*
 * Gives the desktop operations their GTK and GIO implementation: opening a URI, launching a named
 * application on a file, revealing a file through the file manager over the session bus, copying
 * text and picking a folder. Each public method posts its work to the main thread through on_main
 * and blocks the calling thread until that work calls its completion, either at once or later from
 * a GIO, D-Bus or dialog callback. Calls made on the main thread itself fail at once instead of
 * waiting.
 */
#include <zerva/window/gtk/gtk_desktop_services.hpp>

#include <future>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <string_view>

#include <zerva/window/glib_handles.hpp>

namespace zerva::window {

namespace {

GObjectPtr<GAppLaunchContext> launch_context()
{
    // Without a display no launch context is made, and GIO launches with a null context.
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return {};
    return GObjectPtr<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

Result<void> launch_default_for_uri(std::string const& uri)
{
    auto context = launch_context();
    GErrorSlot slot;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &slot.error))
        return fail(Error { slot.message("no application can open " + uri) });
    return {};
}

// The installed application whose desktop-entry id is `id` (".desktop"
// added when missing).
GObjectPtr<GDesktopAppInfo> find_application(std::string const& id)
{
    std::string wanted = id;
    // For example "editor" becomes "editor.desktop", while "editor.desktop" is kept as it is.
    if (!std::string_view(wanted).ends_with(".desktop"))
        wanted += ".desktop";
    // An id with no installed entry yields a null result, leaving the pointer empty.
    return GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(wanted.c_str()));
}

Result<void> launch_with_app(std::string const& id, std::string const& path)
{
    auto application = find_application(id);
    if (!application)
        return fail(Error { "no application with the id " + id });
    // GIO hands each file to the program as one argument of its own; no
    // shell is involved.
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    // A one-node list on the stack pointing at the file the GObjectPtr still owns; it is only read
    // during the launch call.
    GList files = { file.get(), nullptr, nullptr };
    auto context = launch_context();
    GErrorSlot slot;
    if (!g_app_info_launch(G_APP_INFO(application.get()), &files, context.get(), &slot.error))
        return fail(Error { slot.message("the application could not be started") });
    return {};
}

GtkWindow* main_window(GtkApplication* application)
{
    if (!application)
        return nullptr;
    for (GList* item = gtk_application_get_windows(application); item; item = item->next) {
        // Windows are matched by the label stored on them; the one labelled "main" wins, otherwise
        // the active window, which may be null.
        auto* label = static_cast<char const*>(g_object_get_data(G_OBJECT(item->data), WINDOW_LABEL_DATA_KEY));
        if (label && std::string_view(label) == "main")
            return GTK_WINDOW(item->data);
    }
    return gtk_application_get_active_window(application);
}

class GtkDesktopServices final : public DesktopServices {
public:
    GtkDesktopServices(GtkApplication* application, Backend& backend)
        : m_application(application)
        , m_backend(backend)
    {
    }

    Result<void> open_uri(std::string const& uri) override
    {
        return on_main<Result<void>>([uri](auto done) { done(launch_default_for_uri(uri)); });
    }

    Result<void> open_with_app(std::string const& desktop_id, std::string const& path) override
    {
        return on_main<Result<void>>([desktop_id, path](auto done) { done(launch_with_app(desktop_id, path)); });
    }

    Result<void> show_in_folder(std::string const& path) override
    {
        return on_main<Result<void>>([path](auto done) { start_show_items(path, std::move(done)); });
    }

    Result<void> copy_text_to_clipboard(std::string const& text) override
    {
        return on_main<Result<void>>([text](auto done) {
            GdkDisplay* display = gdk_display_get_default();
            if (!display)
                return done(fail(Error { "The selected clipboard is not supported with the current system configuration." }));
            gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
            done({});
        });
    }

    Result<std::optional<std::string>> pick_folder(std::string const& title) override
    {
        return on_main<Result<std::optional<std::string>>>([this, title](auto done) { start_picker(title, std::move(done)); });
    }

private:
    template<typename T>
    using Done = std::function<void(T)>;

    // Runs `start` on the main thread, handing it a completion that may be
    // called there later (from a toolkit callback), and waits for it.
    template<typename T>
    T on_main(std::function<void(Done<T>)> start)
    {
        // Waiting here would block the loop that has to run the posted work, so the call fails
        // instead of hanging.
        if (m_backend.on_main_thread())
            return T(fail(Error { "desktop services cannot wait on the main thread" }));
        // The promise is shared by the posted closure and the completion; each start must call
        // done exactly once, since a second call makes set_value throw and none leaves the caller
        // waiting forever.
        auto promise = std::make_shared<std::promise<T>>();
        auto outcome = promise->get_future();
        m_backend.post_to_main([start = std::move(start), promise] {
            start([promise](T value) { promise->set_value(std::move(value)); });
        });
        return outcome.get();
    }

    static void start_show_items(std::string const& path, Done<Result<void>> done)
    {
        struct Call {
            std::string uri;
            Done<Result<void>> done;
        };
        // Relative paths and other names GLib cannot turn into a file URI fail here.
        GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        if (!uri)
            return done(fail(Error { "not a local path" }));
        // The pending call survives both asynchronous steps: the bus callback takes it back, then
        // releases it again as the data of the D-Bus call.
        gpointer call = callback_data(Call { uri.get(), std::move(done) });
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
            auto call = take_callback_data<Call>(data);
            GErrorSlot slot;
            auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &slot.error));
            if (!bus)
                return call->done(fail(Error { slot.message("no session bus") }));
            GVariantBuilder uris;
            // ShowItems gets a one-element array with this URI and an empty startup id, and must
            // answer within 10000 ms.
            g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&uris, "s", call->uri.c_str());
            // The file manager opens the folder with the file selected.
            g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto call = take_callback_data<Call>(data);
                    GErrorSlot slot;
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &slot.error);
                    if (!reply)
                        return call->done(fail(Error { slot.message("the file manager did not answer") }));
                    // Only the presence of a reply matters; its contents are dropped.
                    g_variant_unref(reply);
                    call->done({});
                },
                call.release());
        }, call);
    }

    void start_picker(std::string const& title, Done<Result<std::optional<std::string>>> done)
    {
        struct Call {
            Done<Result<std::optional<std::string>>> done;
        };
        // The picker is parented to the main window when one is found, otherwise it opens without
        // a parent.
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), main_window(m_application),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gpointer call = callback_data(Call { std::move(done) });
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
            auto call = take_callback_data<Call>(data);
            // Starting from an empty optional makes cancelling or closing the dialog a success
            // with no folder.
            Result<std::optional<std::string>> outcome = std::optional<std::string>();
            // Accepting a folder that has no local path is an error rather than an empty answer.
            if (response == GTK_RESPONSE_ACCEPT) {
                auto file = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
                GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
                if (path)
                    outcome = std::optional<std::string>(path.get());
                else
                    outcome = fail(Error { "the chosen folder is not a local folder" });
            }
            call->done(std::move(outcome));
            // Drops the reference from gtk_file_chooser_native_new once the answer is delivered.
            g_object_unref(dialog);
        }), call);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    // Not owned here, and may be null.
    GtkApplication* m_application;
    Backend& m_backend;
};

}

// The only way out of this file to the GTK services; the caller owns the result.
std::unique_ptr<DesktopServices> create_gtk_desktop_services(GtkApplication* application, Backend& backend)
{
    return std::make_unique<GtkDesktopServices>(application, backend);
}

}

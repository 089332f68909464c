#include <fstream>

#include "support/display_shell.hpp"

namespace zerva::test {
namespace {

// The first message dialog among the toplevels, answered with `response`.
bool answer_message_dialog(int response)
{
    // get_item hands back a new reference, so each item is released whether or not it matched.
    auto* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        // The type is read before answering because answering may close the dialog; the held
        // reference keeps the object valid until the unref.
        bool is_message = GTK_IS_MESSAGE_DIALOG(window);
        if (is_message)
            gtk_dialog_response(GTK_DIALOG(window), response);
        g_object_unref(window);
        if (is_message)
            return true;
    }
    return false;
}

TEST(NativeDialogs, AlertAndMessageShowANativeMessageBoxInMain)
{
    DisplayShell display;
    display.run([](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        // alert is not awaited: the page goes on while the box is open.
        EXPECT_EQ(d.js("main", "window.alert('from alert'); window.__answer = zerva.dialog.message('hello'); return 'shown';"), "\"shown\"");
        bool answered = false;
        for (int i = 0; i < 200 && !answered; ++i) {
            // GTK must be touched on its own thread, hence on_main; polling up to 200 times at 20
            // ms waits about four seconds for the box to appear.
            answered = d.on_main([] { return answer_message_dialog(GTK_RESPONSE_OK); });
            if (!answered)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(answered);
        // Two boxes were open (alert's and message's); answer the other one.
        for (int i = 0; i < 200 && !d.on_main([] { return answer_message_dialog(GTK_RESPONSE_OK); }); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A message answered with OK resolves its promise to true.
        EXPECT_EQ(d.js("main", "return await window.__answer;"), "true");
    });
}

TEST(LocalFiles, AssetSchemeServesFilesToTheApplicationsPages)
{
    TempDir files;
    {
        // The inner scope closes the stream, so the bytes are on disk before the page fetches
        // them.
        std::ofstream out(files.file("note.txt"));
        out << "local bytes";
    }
    DisplayShell display;
    display.run([&](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        // The temp path is absolute, so it goes straight after the host to form the URL path.
        auto url = "asset://localhost" + files.file("note.txt");
        EXPECT_EQ(d.js("main", "const r = await fetch('" + url + "'); return [r.status, await r.text()];"), "[200,\"local bytes\"]");
        EXPECT_EQ(d.js("main", "const r = await fetch('asset://localhost" + files.file("missing") + "'); return r.status;"), "404");
        // Asking for a folder also answers 404, not a listing.
        EXPECT_EQ(d.js("main", "const r = await fetch('asset://localhost" + files.path() + "'); return r.status;"), "404");
    });
}

}
}

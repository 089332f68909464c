#pragma once

#include <glib-object.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zerva::window {

// Owners of GLib handles, each move-only.

// Owns one reference of a GObject.
template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns.
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own.
    static GObjectPtr ref(T* object) { return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectPtr(GObjectPtr const&) = delete;
    GObjectPtr& operator=(GObjectPtr const&) = delete;
    ~GObjectPtr() { reset(); }

    void reset()
    {
        if (m_object)
            g_object_unref(std::exchange(m_object, nullptr));
    }
    [[nodiscard]] T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    explicit GObjectPtr(T* object)
        : m_object(object)
    {
    }
    T* m_object { nullptr };
};

// Owns a string GLib allocated (g_free).
struct GFreeDeleter {
    void operator()(char* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Owners of the reference-counted GLib structures that are not GObjects.
template<auto Unref>
struct GUnref {
    template<typename T>
    void operator()(T* handle) const { Unref(handle); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GUnref<&g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GUnref<&g_main_loop_unref>>;
using GSourcePtr = std::unique_ptr<GSource, GUnref<&g_source_unref>>;

// Sole owner of the GError a call fills in.
struct GErrorSlot {
    GError* error { nullptr };
    GErrorSlot() = default;
    GErrorSlot(GErrorSlot const&) = delete;
    GErrorSlot& operator=(GErrorSlot const&) = delete;
    ~GErrorSlot()
    {
        if (error)
            g_error_free(error);
    }
    [[nodiscard]] std::string message(std::string_view fallback) const { return error && error->message ? error->message : std::string(fallback); }
};

// One signal handler, disconnected when this goes (unless the object went
// first: the weak pointer notices).
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id)
        : m_instance(instance)
        , m_id(id)
    {
        if (m_instance)
            g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
    }
    SignalConnection(SignalConnection&& other) noexcept
    {
        *this = std::move(other);
    }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_id = std::exchange(other.m_id, 0);
            if (other.m_instance) {
                g_object_remove_weak_pointer(G_OBJECT(other.m_instance), &other.m_instance);
                m_instance = std::exchange(other.m_instance, nullptr);
                g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
            }
        }
        return *this;
    }
    SignalConnection(SignalConnection const&) = delete;
    SignalConnection& operator=(SignalConnection const&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect()
    {
        if (m_instance) {
            g_object_remove_weak_pointer(G_OBJECT(m_instance), &m_instance);
            if (m_id)
                g_signal_handler_disconnect(m_instance, m_id);
        }
        m_instance = nullptr;
        m_id = 0;
    }

private:
    gpointer m_instance { nullptr };
    gulong m_id { 0 };
};

// The user data of a GLib async call or one-shot signal: `callback_data`
// boxes what the callback needs, `take_callback_data` in the callback takes it
// back, so it is freed exactly once whichever way the callback leaves.
template<typename T>
[[nodiscard]] gpointer callback_data(T value)
{
    return new T(std::move(value));
}

template<typename T>
[[nodiscard]] std::unique_ptr<T> take_callback_data(gpointer data)
{
    return std::unique_ptr<T>(static_cast<T*>(data));
}

}

#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

#include <zerva/window/channel.hpp>
#include <zerva/window/invoke.hpp>

namespace zerva::window {

// Turns one JSON value into a typed argument; the error is the reader's own
// message ("invalid type: string \"x\", expected u32"). Specialise for
// records.
template<typename T, typename = void>
struct ArgDecoder;

// Raw bytes, read from a JSON array of numbers 0..255.
struct ByteArg {
    std::vector<uint8_t> bytes;
};

[[nodiscard]] std::string describe_json_for_error(Json const& value);
[[nodiscard]] std::string invalid_type(Json const& value, std::string_view expected);

template<>
struct ArgDecoder<std::string> {
    [[nodiscard]] static Result<std::string, std::string> decode(Json const& v)
    {
        if (!v.is_string())
            return fail(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};

template<>
struct ArgDecoder<bool> {
    [[nodiscard]] static Result<bool, std::string> decode(Json const& v)
    {
        if (!v.is_boolean())
            return fail(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template<typename T>
struct ArgDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    [[nodiscard]] static Result<T, std::string> decode(Json const& v)
    {
        constexpr std::string_view name = std::is_signed_v<T>
            ? (sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64")
            : (sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64");
        if (v.is_number_unsigned()) {
            auto n = v.get<uint64_t>();
            if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return fail(invalid_value(v, name));
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            auto n = v.get<int64_t>();
            if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) || (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
                return fail(invalid_value(v, name));
            return static_cast<T>(n);
        }
        return fail(invalid_type(v, name));
    }
    static std::string invalid_value(Json const& v, std::string_view name);
};

template<typename T>
std::string ArgDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>::invalid_value(Json const& v, std::string_view name)
{
    return "invalid value: integer `" + to_json_text(v) + "`, expected " + std::string(name);
}

template<>
struct ArgDecoder<double> {
    [[nodiscard]] static Result<double, std::string> decode(Json const& v)
    {
        if (!v.is_number())
            return fail(invalid_type(v, "f64"));
        return v.get<double>();
    }
};

template<>
struct ArgDecoder<Json> {
    [[nodiscard]] static Result<Json, std::string> decode(Json const& v) { return v; }
};

template<>
struct ArgDecoder<ByteArg> {
    [[nodiscard]] static Result<ByteArg, std::string> decode(Json const& v);
};

template<typename T>
struct ArgDecoder<std::vector<T>> {
    [[nodiscard]] static Result<std::vector<T>, std::string> decode(Json const& v)
    {
        if (!v.is_array())
            return fail(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (auto const& item : v) {
            auto decoded = ArgDecoder<T>::decode(item);
            if (!decoded)
                return fail(std::move(decoded).error());
            out.push_back(std::move(*decoded));
        }
        return out;
    }
};

template<typename T>
struct ArgDecoder<std::map<std::string, T>> {
    [[nodiscard]] static Result<std::map<std::string, T>, std::string> decode(Json const& v)
    {
        if (!v.is_object())
            return fail(invalid_type(v, "a map"));
        std::map<std::string, T> out;
        for (auto const& [key, item] : v.items()) {
            auto decoded = ArgDecoder<T>::decode(item);
            if (!decoded)
                return fail(std::move(decoded).error());
            out.emplace(key, std::move(*decoded));
        }
        return out;
    }
};

// Reads a call's arguments by key, in the order the command asks for them.
// Every error is already the whole rejection text:
//   "invalid args `{key}` for command `{command}`: {inner}"
class ArgReader {
public:
    explicit ArgReader(InvokeCall const& call)
        : m_call(call)
    {
    }
    // This form may also move string arguments out of the call (`take`).
    explicit ArgReader(InvokeCall& call)
        : m_call(call)
        , m_movable_body(call.has_bytes_body() ? nullptr : &std::get<Json>(call.body))
    {
    }

    template<typename T>
    [[nodiscard]] Result<T, std::string> required(std::string_view key) const
    {
        auto value = TRY(lookup(key, Presence::Required));
        auto decoded = ArgDecoder<T>::decode(*value);
        if (!decoded)
            return fail(wrap(key, decoded.error()));
        return std::move(*decoded);
    }

    // Missing or null reads as absent.
    template<typename T>
    [[nodiscard]] Result<std::optional<T>, std::string> optional(std::string_view key) const
    {
        auto value = TRY(lookup(key, Presence::Optional));
        if (!value || value->is_null())
            return std::optional<T>();
        auto decoded = ArgDecoder<T>::decode(*value);
        if (!decoded)
            return fail(wrap(key, decoded.error()));
        return std::optional<T>(std::move(*decoded));
    }

    // A string argument moved out of the call's body instead of copied (a
    // document of many MiB is otherwise copied once more); the body keeps an
    // empty string in its place, so take each key once and last. Copies when
    // the reader was made from a const call.
    [[nodiscard]] Result<std::string, std::string> take_string(std::string_view key);
    // Missing or null reads as absent.
    [[nodiscard]] Result<std::optional<std::string>, std::string> take_optional_string(std::string_view key);

    [[nodiscard]] Result<Channel, std::string> channel(std::string_view key) const;

    [[nodiscard]] std::string wrap(std::string_view key, std::string_view inner) const;

private:
    enum class Presence { Required, Optional };
    [[nodiscard]] Result<Json const*, std::string> lookup(std::string_view key, Presence presence) const;
    [[nodiscard]] Result<std::optional<std::string>, std::string> take_text(std::string_view key, Presence presence);
    InvokeCall const& m_call;
    Json* m_movable_body { nullptr };
};

// Parses "__CHANNEL__:<decimal id>".
[[nodiscard]] std::optional<uint64_t> parse_channel_id(std::string_view text);

}

// Reads one argument inside a command handler; on failure rejects the call
// with the reader's text and returns from the handler.
#define ZERVA_ARG(call, expr)                                                  \
    ({                                                                         \
        auto zerva_arg_result_ = (expr);                                       \
        if (!zerva_arg_result_) {                                              \
            (call).resolver.reject(std::move(zerva_arg_result_).error());      \
            return;                                                            \
        }                                                                      \
        std::move(*zerva_arg_result_);                                         \
    })

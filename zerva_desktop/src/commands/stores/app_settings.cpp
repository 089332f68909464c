/*
 * Reads and writes the editor settings document. parse_app_settings parses the text into a tree,
 * then read_settings accepts either an object keyed by KEYS or a five-item array in the same
 * order. read_field maps each index to its member and reader. Errors from either stage pass
 * through describe_json_error together with the original text. The two renderers write the keys in
 * KEYS order and name the theme through THEME_NAMES.
 */
#include "commands/stores/app_settings.hpp"

#include <array>
#include <fmt/format.h>
#include <optional>

#include "commands/stores/store_file_json.hpp"

namespace zerva::desktop {

namespace {

// A KEYS index is the field index read_field switches on, and a THEME_NAMES index is the Theme
// enumerator value, so both orders must match the switch and the enum.
constexpr std::array<std::string_view, 5> KEYS = { "theme", "fontSize", "tabSize", "wordWrap", "showLineNumbers" };
constexpr std::array<std::string_view, 3> THEME_NAMES = { "auto", "light", "dark" };

std::optional<Theme> theme_named(std::string_view name)
{
    for (size_t i = 0; i < THEME_NAMES.size(); ++i) {
        if (THEME_NAMES[i] == name)
            return static_cast<Theme>(i);
    }
    return std::nullopt;
}

// For example, "dark" and {"dark":null} both give Dark; {"dark":1} fails as not a unit variant;
// {"blue":null} fails as an unknown variant, because the value check applies only to known names.
Result<Theme, JsonReadError> read_theme(JsonNode const& node)
{
    std::string const* name = nullptr;
    if (node.is_string()) {
        name = &node.string;
    } else if (node.is_object() && node.members.size() == 1) {
        auto const& [key, value] = node.members.front();
        name = &key;
        if (theme_named(key) && value.kind != JsonNode::Kind::Null)
            return fail(json_invalid_type(value, "unit variant"));
    } else {
        return fail(json_invalid_type(node, "enum Theme"));
    }
    if (auto theme = theme_named(*name))
        return *theme;
    return fail(json_error_at(node, fmt::format("unknown variant `{}`, expected one of `auto`, `light`, `dark`", *name)));
}

// An unsigned value above UINT32_MAX is rejected with its number, a negative integer is reported
// with its text, and every other kind, floats included, is an invalid type.
Result<uint32_t, JsonReadError> read_u32(JsonNode const& node)
{
    if (node.kind == JsonNode::Kind::Unsigned) {
        if (node.unsigned_value > UINT32_MAX)
            return fail(json_error_at(node, fmt::format("invalid value: integer `{}`, expected u32", node.unsigned_value)));
        return static_cast<uint32_t>(node.unsigned_value);
    }
    if (node.kind == JsonNode::Kind::Negative)
        return fail(json_error_at(node, fmt::format("invalid value: integer `{}`, expected u32", node.string)));
    return fail(json_invalid_type(node, "u32"));
}

Result<bool, JsonReadError> read_bool(JsonNode const& node)
{
    if (node.kind != JsonNode::Kind::Boolean)
        return fail(json_invalid_type(node, "a boolean"));
    return node.boolean;
}

Result<void, JsonReadError> read_field(size_t index, JsonNode const& node, AppSettings& out)
{
    switch (index) {
    case 0: out.theme = TRY(read_theme(node)); break;
    case 1: out.font_size = TRY(read_u32(node)); break;
    case 2: out.tab_size = TRY(read_u32(node)); break;
    case 3: out.word_wrap = TRY(read_bool(node)); break;
    // The default also covers index 4; callers pass only 0 to 4.
    default: out.show_line_numbers = TRY(read_bool(node)); break;
    }
    return {};
}

Result<AppSettings, JsonReadError> read_object(JsonNode const& root)
{
    AppSettings out;
    std::array<bool, KEYS.size()> seen {};
    // Unknown keys are skipped. A repeated known key fails at its second value, before that value
    // is read.
    for (auto const& [key, value] : root.members) {
        size_t index = 0;
        while (index < KEYS.size() && KEYS[index] != key)
            ++index;
        if (index == KEYS.size())
            continue;
        if (seen[index])
            return fail(json_error_at(value, fmt::format("duplicate field `{}`", key)));
        seen[index] = true;
        TRY_VOID(read_field(index, value, out));
    }
    // A missing key is reported by the first one absent in KEYS order.
    for (size_t i = 0; i < KEYS.size(); ++i) {
        if (!seen[i])
            return fail(json_error_at(root, fmt::format("missing field `{}`", KEYS[i])));
    }
    return out;
}

Result<AppSettings, JsonReadError> read_array(JsonNode const& root)
{
    // The array must have exactly five items; there are no defaults for absent ones.
    if (root.items.size() != KEYS.size())
        return fail(json_error_at(root, fmt::format("invalid length {}, expected struct AppSettings with 5 elements", root.items.size())));
    AppSettings out;
    for (size_t i = 0; i < KEYS.size(); ++i)
        TRY_VOID(read_field(i, root.items[i], out));
    return out;
}

Result<AppSettings, JsonReadError> read_settings(JsonNode const& root)
{
    if (root.is_object())
        return read_object(root);
    if (root.is_array())
        return read_array(root);
    return fail(json_invalid_type(root, "struct AppSettings"));
}

std::string_view theme_name(Theme theme)
{
    // Relies on the enum order: Auto, Light and Dark index "auto", "light" and "dark".
    return THEME_NAMES[static_cast<size_t>(theme)];
}

}

Result<AppSettings, std::string> parse_app_settings(std::string_view text)
{
    auto tree = read_json_tree(text);
    if (!tree)
        return fail(describe_json_error(text, tree.error()));
    auto settings = read_settings(*tree);
    if (!settings)
        return fail(describe_json_error(text, settings.error()));
    return *settings;
}

std::string render_settings_file(AppSettings const& s)
{
    return fmt::format("{{\n  \"theme\": \"{}\",\n  \"fontSize\": {},\n  \"tabSize\": {},\n  \"wordWrap\": {},\n  \"showLineNumbers\": {}\n}}",
        theme_name(s.theme), s.font_size, s.tab_size, s.word_wrap, s.show_line_numbers);
}

std::string render_settings_compact(AppSettings const& s)
{
    return fmt::format("{{\"theme\":\"{}\",\"fontSize\":{},\"tabSize\":{},\"wordWrap\":{},\"showLineNumbers\":{}}}",
        theme_name(s.theme), s.font_size, s.tab_size, s.word_wrap, s.show_line_numbers);
}

}

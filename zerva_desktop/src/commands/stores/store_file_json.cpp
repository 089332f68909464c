#include "commands/stores/store_file_json.hpp"

#include <fmt/format.h>
#include <iterator>
#include <nlohmann/json.hpp>

#include "commands/stores/store_file_json_scan.hpp"

namespace zerva::desktop {

namespace {

// Feeds nlohmann's parser and notes how far it has read, so every SAX event
// knows where its value ended.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    CountingIterator(char const* at, char const* base, size_t* read)
        : m_at(at)
        , m_base(base)
        , m_read(read)
    {
    }
    reference operator*() const { return *m_at; }
    CountingIterator& operator++()
    {
        ++m_at;
        if (m_read)
            *m_read = static_cast<size_t>(m_at - m_base);
        return *this;
    }
    bool operator==(CountingIterator const& other) const { return m_at == other.m_at; }
    bool operator!=(CountingIterator const& other) const { return m_at != other.m_at; }

private:
    char const* m_at;
    char const* m_base;
    size_t* m_read;
};

class TreeBuilder {
public:
    using number_integer_t = int64_t;
    using number_unsigned_t = uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = std::vector<uint8_t>;

    TreeBuilder(JsonReadOptions options, size_t const* read)
        : m_options(options)
        , m_read(read)
    {
    }

    bool null() { return add(JsonNode { .kind = JsonNode::Kind::Null }); }
    bool boolean(bool value) { return add(JsonNode { .kind = JsonNode::Kind::Boolean, .boolean = value }); }
    bool number_integer(int64_t value)
    {
        // nlohmann reports non-negative integers as unsigned; this is a
        // negative one.
        return add(JsonNode { .kind = JsonNode::Kind::Negative, .string = std::to_string(value) });
    }
    bool number_unsigned(uint64_t value) { return add(JsonNode { .kind = JsonNode::Kind::Unsigned, .unsigned_value = value }); }
    bool number_float(double, std::string const& text) { return add(JsonNode { .kind = JsonNode::Kind::Float, .string = text }); }
    bool string(std::string& value) { return add(JsonNode { .kind = JsonNode::Kind::String, .string = std::move(value) }); }
    bool binary(binary_t&) { return false; }
    bool key(std::string& name)
    {
        if (m_skipped == 0)
            m_keys.back() = std::move(name);
        return true;
    }
    bool start_object(size_t) { return open(JsonNode::Kind::Object); }
    bool start_array(size_t) { return open(JsonNode::Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(size_t position, std::string const&, nlohmann::detail::exception const& error)
    {
        m_error = JsonReadError { strip_prefix(error.what()), position > 0 ? position - 1 : 0 };
        return false;
    }

    [[nodiscard]] std::optional<JsonReadError> const& error() const { return m_error; }
    [[nodiscard]] JsonNode take_root() { return std::move(m_root); }

private:
    static std::string strip_prefix(std::string_view what)
    {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        auto marker = what.find("parse error");
        if (marker != std::string_view::npos) {
            auto colon = what.find(": ", marker);
            if (colon != std::string_view::npos)
                return std::string(what.substr(colon + 2));
        }
        return std::string(what);
    }

    bool add(JsonNode node)
    {
        node.end = *m_read;
        if (m_skipped > 0)
            return true;
        if (m_open.empty()) {
            m_root = std::move(node);
            return true;
        }
        JsonNode& parent = *m_open.back();
        if (parent.kind == JsonNode::Kind::Array)
            parent.items.push_back(std::move(node));
        else
            parent.members.push_back(JsonMember { std::move(m_keys.back()), std::move(node) });
        return true;
    }

    bool open(JsonNode::Kind kind)
    {
        ++m_depth;
        if (m_depth > m_options.max_depth) {
            m_error = JsonReadError { "recursion limit exceeded", *m_read > 0 ? *m_read - 1 : 0 };
            return false;
        }
        if (m_skipped > 0 || m_depth > m_options.keep_depth) {
            // Too deep to keep: its parent records the kind, its contents go.
            if (m_skipped == 0)
                add(JsonNode { .kind = kind });
            ++m_skipped;
            return true;
        }
        JsonNode* slot;
        if (m_open.empty()) {
            m_root = JsonNode { .kind = kind };
            slot = &m_root;
        } else {
            JsonNode& parent = *m_open.back();
            if (parent.kind == JsonNode::Kind::Array) {
                parent.items.push_back(JsonNode { .kind = kind });
                slot = &parent.items.back();
            } else {
                parent.members.push_back(JsonMember { std::move(m_keys.back()), JsonNode { .kind = kind } });
                slot = &parent.members.back().value;
            }
        }
        m_open.push_back(slot);
        m_keys.emplace_back();
        return true;
    }

    bool close()
    {
        --m_depth;
        if (m_skipped > 0) {
            --m_skipped;
            return true;
        }
        m_open.back()->end = *m_read;
        m_open.pop_back();
        m_keys.pop_back();
        return true;
    }

    JsonReadOptions m_options;
    size_t const* m_read;
    JsonNode m_root;
    // Pointers stay valid: a container's children vector only grows while
    // it is the innermost open container.
    std::vector<JsonNode*> m_open;
    std::vector<std::string> m_keys;
    size_t m_depth { 0 };
    size_t m_skipped { 0 };
    std::optional<JsonReadError> m_error;
};

}

Result<JsonNode, JsonReadError> read_json_tree(std::string_view text, JsonReadOptions options)
{
    // Large documents are only checked and their outer level kept: the
    // scanner does that several times faster. A text it refuses is read
    // again below, which gives the message and the position.
    if (options.keep_depth <= 1) {
        if (auto shallow = scan_json_shallow(text, options.max_depth))
            return std::move(*shallow);
    }
    // nlohmann's parser is more lenient than this reader in two ways: it
    // takes a NUL byte between tokens for the end of the input (and would
    // accept a value followed by a NUL and anything), and it skips a leading
    // byte order mark, which is no JSON white space.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail(JsonReadError { "syntax error while parsing value - unexpected NUL byte", nul });
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail(JsonReadError { "syntax error while parsing value - unexpected byte order mark", 0 });
    size_t read = 0;
    TreeBuilder builder(options, &read);
    CountingIterator first(text.data(), text.data(), &read);
    CountingIterator last(text.data() + text.size(), text.data(), nullptr);
    bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || builder.error())
        return fail(builder.error().value_or(JsonReadError { "invalid JSON", std::nullopt }));
    return builder.take_root();
}

std::string describe_json_error(std::string_view text, JsonReadError const& error)
{
    if (!error.offset)
        return error.message;
    size_t offset = std::min(*error.offset, text.size());
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    size_t column = offset - line_start + 1;
    return fmt::format("{} at line {} column {}", error.message, line, column);
}

std::string describe_json_node(JsonNode const& node)
{
    switch (node.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Boolean: return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case JsonNode::Kind::Unsigned: return fmt::format("integer `{}`", node.unsigned_value);
    case JsonNode::Kind::Negative: return fmt::format("integer `{}`", node.string);
    case JsonNode::Kind::Float: return fmt::format("floating point `{}`", node.string);
    case JsonNode::Kind::String: return fmt::format("string \"{}\"", node.string);
    case JsonNode::Kind::Array: return "a sequence";
    case JsonNode::Kind::Object: return "a map";
    }
    return "a value";
}

}

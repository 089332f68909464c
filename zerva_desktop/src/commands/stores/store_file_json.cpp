/*
 * Turns a JSON text into a JsonNode tree, or into a refusal worded and placed the way nlohmann's
 * parser places it. read_json_tree first lets the shallow scanner take texts whose contents are
 * kept only at the outer level. It then refuses NUL bytes and a leading byte order mark, and only
 * then runs TreeReader, a recursive descent over tokens from the shared json::Cursor. For each
 * token the reader records two positions, and these give both each node's end offset and each
 * refusal's offset. The free functions turn a refusal into text with a line and column, or a node
 * into a type description.
 */
#include "commands/stores/store_file_json.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <zerva/base/json_cursor.hpp>

#include "commands/stores/store_file_json_scan.hpp"

namespace zerva::desktop {

namespace {

enum class Token {
    BeginArray,
    EndArray,
    BeginObject,
    EndObject,
    NameSeparator,
    ValueSeparator,
    True,
    False,
    Null,
    String,
    Number,
    EndOfInput,
    // The lexer refused the text; `fault` says why.
    Fault,
    // Only ever expected: any value's first token.
    Value,
};

// Each name is the wording after "unexpected" or "expected" in a syntax message. For example, `{]`
// gives "unexpected ']'; expected string literal".
std::string_view token_name(Token token)
{
    switch (token) {
    case Token::BeginArray: return "'['";
    case Token::EndArray: return "']'";
    case Token::BeginObject: return "'{'";
    case Token::EndObject: return "'}'";
    case Token::NameSeparator: return "':'";
    case Token::ValueSeparator: return "','";
    case Token::True: return "true literal";
    case Token::False: return "false literal";
    case Token::Null: return "null literal";
    case Token::String: return "string literal";
    case Token::Number: return "number literal";
    case Token::EndOfInput: return "end of input";
    case Token::Fault: return "<parse error>";
    case Token::Value: return "'[', '{', or a literal";
    }
    return "unknown token";
}

// Reads one document into a tree on the shared lexer, with the grammar and the
// refusal texts the stores have always given (those of nlohmann's parser, in
// whose terms the positions are kept: `m_read_to` is how far its lexer had
// read, one past the fault; `m_fetched_to` how far it had taken bytes, which
// after a number includes one of look-ahead and is where a value ends).
class TreeReader {
public:
    TreeReader(std::string_view text, JsonReadOptions options)
        : m_text(text)
        , m_cursor(text, json::Dialect::Documents)
        , m_options(options)
    {
    }

    // Exactly one value is read, and anything after it but white space is refused: in "1 2" the 2
    // fails at offset 2 with "unexpected number literal; expected end of input".
    Result<JsonNode, JsonReadError> read()
    {
        if (auto broken = broken_byte_order_mark())
            return fail(std::move(*broken));
        JsonNode root;
        TRY_VOID(value(next_token(), &root, 0));
        auto after = next_token();
        if (after != Token::EndOfInput)
            return fail(syntax("value", after, Token::EndOfInput));
        return root;
    }

private:
    // A text that starts like a byte order mark (a whole one was refused
    // before) but is none.
    std::optional<JsonReadError> broken_byte_order_mark()
    {
        if (m_text.empty() || static_cast<unsigned char>(m_text[0]) != 0xEF)
            return std::nullopt;
        // The refusal's offset is read_to - 1: it is 2 when the second byte is BB and 1 otherwise,
        // as if the lexer had read that far.
        m_read_to = m_text.size() > 1 && static_cast<unsigned char>(m_text[1]) == 0xBB ? 3 : 2;
        m_fault = "invalid BOM; must be 0xEF 0xBB 0xBF if given";
        return syntax("value", Token::Fault, std::nullopt);
    }

    Token next_token()
    {
        auto c = m_cursor.skip_whitespace();
        size_t at = m_cursor.index();
        if (!c) {
            // At the end of the text the reader counts as having read one byte past it. A refusal
            // here then points at offset size, while a value that ends here keeps its end at size.
            m_read_to = m_text.size() + 1;
            m_fetched_to = m_text.size();
            return Token::EndOfInput;
        }
        auto token = [&](Token kind) {
            m_read_to = m_fetched_to = m_cursor.index();
            return kind;
        };
        // The first letter picks the word, and the cursor must find the remaining letters;
        // otherwise the cursor's own error becomes the fault.
        auto literal = [&](std::string_view rest, Token kind) {
            m_cursor.eat();
            if (auto read = m_cursor.ident(rest); !read)
                return fault(read.error());
            return token(kind);
        };
        switch (*c) {
        case '[': m_cursor.eat(); return token(Token::BeginArray);
        case ']': m_cursor.eat(); return token(Token::EndArray);
        case '{': m_cursor.eat(); return token(Token::BeginObject);
        case '}': m_cursor.eat(); return token(Token::EndObject);
        case ':': m_cursor.eat(); return token(Token::NameSeparator);
        case ',': m_cursor.eat(); return token(Token::ValueSeparator);
        case 't': return literal("rue", Token::True);
        case 'f': return literal("alse", Token::False);
        case 'n': return literal("ull", Token::Null);
        case '"': {
            m_token_start = at;
            m_cursor.eat();
            auto text = m_cursor.string(json::Validate::Yes);
            if (!text)
                return fault(text.error());
            m_string = std::move(*text);
            return token(Token::String);
        }
        default: break;
        }
        // Any other byte cannot start a token, so it is consumed and reported at its own offset.
        if (*c != '-' && !json::is_digit(c)) {
            m_cursor.eat();
            return fault(json::ReadError { "invalid literal", at });
        }
        m_token_start = at;
        bool positive = *c != '-';
        if (!positive)
            m_cursor.eat();
        auto number = m_cursor.number(positive);
        if (!number)
            return fault(number.error());
        m_number = *number;
        token(Token::Number);
        // In "[12]" the number spans bytes 1 to 2, so read_to is 3 and fetched_to is 4, which
        // takes in the ']' as look-ahead. The look-ahead is clamped to the text, so "12" alone
        // ends at 2.
        m_fetched_to = std::min(m_read_to + 1, m_text.size());
        return Token::Number;
    }

    Token fault(json::ReadError error)
    {
        m_fault = std::move(error.description);
        // A fault without an index goes at the end of the text. Either way, syntax() later reports
        // read_to - 1, which is the fault's own offset.
        m_read_to = error.index.value_or(m_text.size()) + 1;
        return Token::Fault;
    }

    // What nlohmann's lexer calls the token string: the bytes read since the
    // last string or number began, control characters shown as <U+001F>.
    [[nodiscard]] std::string last_read() const
    {
        std::string shown;
        // Bytes up to 0x1F are shown as <U+XXXX>, so a tab shows as <U+0009>. The slice is clamped
        // because a fault at end of input leaves read_to one past the text.
        for (char c : m_text.substr(m_token_start, std::min(m_read_to, m_text.size()) - m_token_start)) {
            if (static_cast<unsigned char>(c) <= 0x1F)
                shown += fmt::format("<U+{:04X}>", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                shown += c;
        }
        return shown;
    }

    [[nodiscard]] JsonReadError syntax(std::string_view context, Token got, std::optional<Token> expected) const
    {
        std::string message = fmt::format("syntax error while parsing {} - ", context);
        if (got == Token::Fault)
            message += fmt::format("{}; last read: '{}'", m_fault, last_read());
        else
            message += fmt::format("unexpected {}", token_name(got));
        if (expected)
            message += fmt::format("; expected {}", token_name(*expected));
        return { std::move(message), m_read_to - 1 };
    }

    // The value that begins with `first`, into `node` when it is kept.
    Result<void, JsonReadError> value(Token first, JsonNode* node, size_t depth)
    {
        switch (first) {
        case Token::BeginArray:
        // Only containers add depth, so the outermost container is depth 1 and a scalar carries
        // its parent's depth.
        case Token::BeginObject: return container(first == Token::BeginArray, node, depth + 1);
        case Token::String: return scalar(node, JsonNode { .kind = JsonNode::Kind::String, .string = std::move(m_string) });
        case Token::True: return scalar(node, JsonNode { .kind = JsonNode::Kind::Boolean, .boolean = true });
        case Token::False: return scalar(node, JsonNode { .kind = JsonNode::Kind::Boolean, .boolean = false });
        case Token::Null: return scalar(node, JsonNode { .kind = JsonNode::Kind::Null });
        case Token::Number: return number(node);
        // A lexer fault brings its own description and no expected token. Any other misplaced
        // token, such as a ',' where a value belongs, gets the generic value expectation.
        case Token::Fault: return fail(syntax("value", first, std::nullopt));
        default: return fail(syntax("value", first, Token::Value));
        }
    }

    Result<void, JsonReadError> scalar(JsonNode* node, JsonNode read)
    {
        if (node) {
            read.end = m_fetched_to;
            *node = std::move(read);
        }
        return {};
    }

    Result<void, JsonReadError> number(JsonNode* node)
    {
        auto text = m_text.substr(m_token_start, m_read_to - m_token_start);
        switch (m_number.kind) {
        case json::Number::Kind::Unsigned: return scalar(node, JsonNode { .kind = JsonNode::Kind::Unsigned, .unsigned_value = m_number.unsigned_value });
        case json::Number::Kind::Signed: return scalar(node, JsonNode { .kind = JsonNode::Kind::Negative, .string = std::to_string(m_number.signed_value) });
        case json::Number::Kind::Float: break;
        }
        // A float that came out infinite is refused with nlohmann's out_of_range text. A finite
        // float keeps its lexeme, so 1.0 and 1.00 stay distinct.
        if (!std::isfinite(m_number.float_value))
            return fail(JsonReadError { fmt::format("[json.exception.out_of_range.406] number overflow parsing '{}'", last_read()), m_read_to - 1 });
        return scalar(node, JsonNode { .kind = JsonNode::Kind::Float, .string = std::string(text) });
    }

    // After its opening bracket. A container too deep to keep is recorded as
    // its bare kind, ending after that bracket.
    Result<void, JsonReadError> container(bool array, JsonNode* node, size_t depth)
    {
        // With the default max_depth of 127, the 128th nested bracket fails here, at that
        // bracket's own offset.
        if (depth > m_options.max_depth)
            return fail(JsonReadError { "recursion limit exceeded", m_fetched_to - 1 });
        // The node first becomes the container's bare kind, ending just after the opening bracket.
        // This is all that a container deeper than keep_depth ever gets.
        if (node)
            *node = JsonNode { .kind = array ? JsonNode::Kind::Array : JsonNode::Kind::Object, .end = m_fetched_to };
        // With keep_depth 1, the outer container (depth 1) fills its node. A nested one (depth 2)
        // is still checked but reads into nullptr and stays bare.
        JsonNode* kept = depth <= m_options.keep_depth ? node : nullptr;
        TRY_VOID(array ? items(kept, depth) : members(kept, depth));
        if (kept)
            kept->end = m_fetched_to;
        return {};
    }

    Result<void, JsonReadError> items(JsonNode* node, size_t depth)
    {
        auto token = next_token();
        if (token == Token::EndArray)
            return {};
        for (;;) {
            // A slot is appended before each item is read. With a null node the items are checked
            // but nothing is stored.
            TRY_VOID(value(token, node ? &node->items.emplace_back() : nullptr, depth));
            token = next_token();
            if (token == Token::EndArray)
                return {};
            if (token != Token::ValueSeparator)
                return fail(syntax("array", token, Token::EndArray));
            token = next_token();
        }
    }

    Result<void, JsonReadError> members(JsonNode* node, size_t depth)
    {
        auto token = next_token();
        if (token == Token::EndObject)
            return {};
        for (;;) {
            // Keys must be strings: `{1:2}` fails with "unexpected number literal; expected string
            // literal".
            if (token != Token::String)
                return fail(syntax("object key", token, Token::String));
            std::string name = std::move(m_string);
            token = next_token();
            if (token != Token::NameSeparator)
                return fail(syntax("object separator", token, Token::NameSeparator));
            // The member is appended before its value is read, and names are never compared, so
            // repeated names all stay, in text order.
            JsonNode* slot = node ? &node->members.emplace_back(JsonMember { std::move(name), {} }).value : nullptr;
            TRY_VOID(value(next_token(), slot, depth));
            token = next_token();
            if (token == Token::EndObject)
                return {};
            if (token != Token::ValueSeparator)
                return fail(syntax("object", token, Token::EndObject));
            token = next_token();
        }
    }

    std::string_view m_text;
    json::Cursor m_cursor;
    JsonReadOptions m_options;
    size_t m_read_to { 0 };
    size_t m_fetched_to { 0 };
    size_t m_token_start { 0 };
    std::string m_string;
    json::Number m_number {};
    std::string m_fault;
};

}

Result<JsonNode, JsonReadError> read_json_tree(std::string_view text, JsonReadOptions options)
{
    // Large documents are only checked and their outer level kept: the
    // scanner does that several times faster. A text it refuses is read
    // again below, which gives the message and the position.
    if (options.keep_depth <= 1) {
        // A refusal by the scanner is dropped rather than returned: the text goes on to the checks
        // below and to the full reader, which supplies the wording and offset.
        if (auto shallow = scan_json_shallow(text, options.max_depth))
            return std::move(*shallow);
    }
    // Two refusals that nlohmann's parser, whose texts this reader keeps, did
    // not make: a NUL byte (it took one between tokens for the end of the
    // input) and a leading byte order mark (it skipped one), which is no JSON
    // white space.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail(JsonReadError { "syntax error while parsing value - unexpected NUL byte", nul });
    // Only the complete three-byte mark is refused here, at offset 0. A text that starts with 0xEF
    // without the full mark reaches TreeReader's broken_byte_order_mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail(JsonReadError { "syntax error while parsing value - unexpected byte order mark", 0 });
    return TreeReader(text, options).read();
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

JsonReadError json_error_at(JsonNode const& node, std::string message)
{
    // end lies just after the value, so end - 1 is its last byte, or its look-ahead byte after a
    // number. A node whose end is 0 is placed at 0.
    return JsonReadError { std::move(message), node.end > 0 ? node.end - 1 : 0 };
}

JsonReadError json_invalid_type(JsonNode const& node, std::string_view expected)
{
    return json_error_at(node, fmt::format("invalid type: {}, expected {}", describe_json_node(node), expected));
}

}

#pragma once

#include <array>
#include <span>
#include <string_view>

namespace zerva::desktop {

// A language server the shell knows how to start.
struct LanguageServerSpec {
    std::string_view id;      // the language key
    std::string_view command; // a program name found on PATH
    std::span<std::string_view const> args;
    std::span<std::string_view const> extensions; // reported only
};

namespace language_server_rows {
inline constexpr std::string_view STDIO[] = { "--stdio" };
inline constexpr std::string_view GO_STDIO[] = { "-mode=stdio" };
inline constexpr std::string_view TYPESCRIPT_EXTENSIONS[] = { ".ts", ".tsx", ".js", ".jsx" };
inline constexpr std::string_view PYTHON_EXTENSIONS[] = { ".py" };
inline constexpr std::string_view CPP_EXTENSIONS[] = { ".c", ".cc", ".cpp", ".cxx", ".h", ".hpp" };
inline constexpr std::string_view RUST_EXTENSIONS[] = { ".rs" };
inline constexpr std::string_view GO_EXTENSIONS[] = { ".go" };
}

// In the order lsp_list reports them.
inline constexpr std::array<LanguageServerSpec, 5> LANGUAGE_SERVERS = { {
    { "typescript", "typescript-language-server", language_server_rows::STDIO, language_server_rows::TYPESCRIPT_EXTENSIONS },
    { "python", "pyright-langserver", language_server_rows::STDIO, language_server_rows::PYTHON_EXTENSIONS },
    // clangd talks over its standard streams by default and exits at an
    // argument it does not know, "--stdio" among them.
    { "cpp", "clangd", {}, language_server_rows::CPP_EXTENSIONS },
    { "rust", "rust-analyzer", language_server_rows::STDIO, language_server_rows::RUST_EXTENSIONS },
    { "go", "gopls", language_server_rows::GO_STDIO, language_server_rows::GO_EXTENSIONS },
} };

// Exact, case-sensitive match of the whole key.
[[nodiscard]] LanguageServerSpec const* find_language_server(std::string_view language);

}

#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zerva::desktop {

// The prefix of the hosted model services' secret API keys.
inline constexpr std::string_view SECRET_KEY_PREFIX = "sk-";

// Keys whose values are hidden, compared after reducing both sides to ASCII
// letters and digits, lower-cased ("API-KEY", "apiKey" and "api_key" match).
inline constexpr std::array<std::string_view, 23> SENSITIVE_KEYS = {
    "pwd", "auth", "token", "apikey", "secret", "passwd", "bearer", "cookie", "api_key", "api-key", "session", "password",
    "x-api-key", "sessionid", "set-cookie", "privatekey", "accesstoken", "private_key", "access_token", "refreshtoken",
    "clientsecret", "refresh_token", "authorization",
};

// The token without leading and trailing characters that are not ASCII
// letters, digits, "-" or "_".
[[nodiscard]] std::string_view trim_key_token(std::string_view token);

// Length of the value written inside `token` after the separator at byte
// `separator`, up to and including its last ASCII letter or digit; 0 when
// there is none.
[[nodiscard]] size_t inline_value_len(std::string_view token, size_t separator);

// Hides secrets in one stderr line: secret API keys, bearer credentials and
// the values of sensitive keys ("key=value", "key: value", "key = value",
// "Authorization: Basic …"). White space runs become single spaces.
[[nodiscard]] std::string redact_diagnostic_line(std::string_view line);

}

/*
 * Reads, sets and removes variables through the C library's environment, and takes the decimal
 * separator from a temporary locale object, so that the program's current locale stays untouched.
 */
#include "platform/environment.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace platform {

std::optional<std::string> GetEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool SetEnvironmentVariable(const char* name, const char* value) {
    if (value == nullptr) return ::unsetenv(name) == 0;
    return ::setenv(name, value, 1) == 0;
}

std::string UserDecimalSeparator() {
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return ".";
    const char* separator = nl_langinfo_l(RADIXCHAR, user);
    // Copied before freelocale, because the separator's text belongs to the locale object.
    const std::string text = separator != nullptr && *separator != '\0' ? separator : ".";
    freelocale(user);
    return text;
}

}  // namespace platform

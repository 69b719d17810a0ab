// UTF-16 text. The device library's interface is UTF-16 on every platform (char16_t, 16 bits),
// not the 32-bit wchar_t of Linux.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// As Utf16ToUtf8, but a lone surrogate keeps its own 3-byte form (ED A0..ED BF: not UTF-8, and
// IsValidUtf8 refuses it), so that text from the system holding one (a Windows file name, an
// argument) is refused rather than silently changed to U+FFFD.
std::string Utf16ToUtf8KeepingLoneSurrogates(std::u16string_view text);
// 8-bit text taken byte by byte (Latin-1), as the device's 8-bit names and our formats are.
std::u16string Widen(std::string_view text);

// Length of a zero-terminated text; 0 for null.
std::size_t Utf16Length(const char16_t* text);
// Length, looking at no more than max characters.
std::size_t Utf16LengthBounded(const char16_t* text, std::size_t max);

// Copies at most capacity - 1 characters and always terminates (capacity 0 writes nothing).
// Returns the characters copied.
std::size_t CopyTruncated(char16_t* destination, std::size_t capacity, std::u16string_view source);
std::size_t CopyTruncated(char* destination, std::size_t capacity, std::string_view source);

// wcstoul on UTF-16: leading white space, an optional sign and, for base 16, an optional "0x";
// stops at the first character that is not a digit of the base. *end (when not null) points
// behind the last character used, or at text when no number was read.
unsigned long Utf16ToULong(const char16_t* text, const char16_t** end, int base);

// printf into a UTF-16 string; the format and arguments are 8-bit (%s takes char*). Checked as
// gnu_printf: on mingw plain "printf" means the MSVCRT dialect, which rejects %zu, while the C++
// runtime there formats with mingw's C99 printf.
#if defined(__clang__)
#define TREVALON_FORMAT_ATTRIBUTE __attribute__((format(printf, 1, 2)))
#else
#define TREVALON_FORMAT_ATTRIBUTE __attribute__((format(gnu_printf, 1, 2)))
#endif
std::u16string FormatUtf16(const char* format, ...) TREVALON_FORMAT_ATTRIBUTE;

}  // namespace platform

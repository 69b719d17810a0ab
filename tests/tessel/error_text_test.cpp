/*
 * Checks GetErrorText from three sides: the codes listed in kNamedCodes get a non-empty text that
 * no other code shares, codes outside the list get one common fallback, and a call leaves the last
 * error as it was. SCOPED_TRACE puts the code or its name into a failure message, since the checks
 * run in loops.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/errors.h"
#include "tessel/tessel.h"

namespace {

struct NamedCode {
    const char* name;
    std::uint32_t code;
};

// Every code tessel.h names.
constexpr NamedCode kNamedCodes[] = {
    {"TESSEL_ERROR_SUCCESS", TESSEL_ERROR_SUCCESS},
    {"TESSEL_ERROR_FILE_NOT_FOUND", TESSEL_ERROR_FILE_NOT_FOUND},
    {"TESSEL_ERROR_ACCESS_DENIED", TESSEL_ERROR_ACCESS_DENIED},
    {"TESSEL_ERROR_NO_CONNECTION", TESSEL_ERROR_NO_CONNECTION},
    {"TESSEL_ERROR_NOT_ENOUGH_MEMORY", TESSEL_ERROR_NOT_ENOUGH_MEMORY},
    {"TESSEL_ERROR_DEVICE_UNUSABLE", TESSEL_ERROR_DEVICE_UNUSABLE},
    {"TESSEL_ERROR_SHARING_VIOLATION", TESSEL_ERROR_SHARING_VIOLATION},
    {"TESSEL_ERROR_NOT_CONNECTED_CLOSE", TESSEL_ERROR_NOT_CONNECTED_CLOSE},
    {"TESSEL_ERROR_INVALID_PARAMETER", TESSEL_ERROR_INVALID_PARAMETER},
    {"TESSEL_ERROR_INSUFFICIENT_BUFFER", TESSEL_ERROR_INSUFFICIENT_BUFFER},
    {"TESSEL_ERROR_DEVICE_NOT_CONNECTED", TESSEL_ERROR_DEVICE_NOT_CONNECTED},
    {"TESSEL_ERROR_NOT_FOUND", TESSEL_ERROR_NOT_FOUND},
    {"TESSEL_ERROR_NO_ANSWER", TESSEL_ERROR_NO_ANSWER},
    {"TESSEL_ERROR_BAD_INDEX", TESSEL_ERROR_BAD_INDEX},
    {"TESSEL_ERROR_TYPE_NOT_SET", TESSEL_ERROR_TYPE_NOT_SET},
    {"TESSEL_ERROR_TABLE_NOT_READ", TESSEL_ERROR_TABLE_NOT_READ},
    {"TESSEL_ERROR_FORMAT_FAILED", TESSEL_ERROR_FORMAT_FAILED},
    {"TESSEL_ERROR_CLOSE_FAILED", TESSEL_ERROR_CLOSE_FAILED},
    {"TESSEL_ERROR_NAME_NOT_SET", TESSEL_ERROR_NAME_NOT_SET},
    {"TESSEL_ERROR_RANGE_NOT_SET", TESSEL_ERROR_RANGE_NOT_SET},
    {"TESSEL_ERROR_DATA_NOT_SENT", TESSEL_ERROR_DATA_NOT_SENT},
    {"TESSEL_ERROR_CHECKSUM_NOT_READ", TESSEL_ERROR_CHECKSUM_NOT_READ},
    {"TESSEL_ERROR_CHECKSUM", TESSEL_ERROR_CHECKSUM},
    {"TESSEL_ERROR_TIMEOUT", TESSEL_ERROR_TIMEOUT},
};

// The fallback as a literal, so a changed wording in the library fails here. Because it is a
// std::string, comparing it with a const char* compares the contents, not the pointers.
const std::string kUnknown = "unknown error";

TEST(GetErrorText, EveryNamedCodeHasATextOfItsOwn) {
    std::map<std::string, std::uint32_t> codeOfText;
    for (const NamedCode& named : kNamedCodes) {
        SCOPED_TRACE(named.name);
        const char* text = GetErrorText(named.code);
        // Stops the test here, since building a std::string from a null pointer below would be
        // undefined.
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text), "");
        EXPECT_NE(text, kUnknown);
        // Two names of one code (BAD_INDEX is INVALID_PARAMETER) share its text; two codes never do.
        const auto [where, added] = codeOfText.emplace(text, named.code);
        // emplace keeps an existing entry, so where points to the first code that gave this text.
        // For a new text that is the code just added.
        EXPECT_EQ(where->second, named.code) << "\"" << text << "\" is also the text of " << where->second;
    }
}

TEST(GetErrorText, AnyOtherCodeGetsTheGenericText) {
    // Codes of the system the library never sets, a wait result, and the ends of the range.
    for (std::uint32_t code : {1u, 3u, 258u, 995u, 1461u, 0x80004005u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        const char* text = GetErrorText(code);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text, kUnknown);
    }
}

TEST(GetErrorText, LeavesTheLastErrorAlone) {
    // One code from the list and one outside it, so both the own text and the fallback are
    // covered.
    for (std::uint32_t code : {TESSEL_ERROR_NO_CONNECTION, 0x12345678u}) {
        SCOPED_TRACE(code);
        platform::SetLastError(0xDEADBEEF);
        GetErrorText(code);
        EXPECT_EQ(platform::GetLastError(), 0xDEADBEEFu);
    }
}

}  // namespace

// The text of every code the library leaves as its last error: what failed, in a few words, for a
// program to show or log. Static texts, so a caller never frees or copies them, and any thread
// may ask.
#include <cstdint>

#include "platform/errors.h"
#include "tessel/tessel.h"

namespace tessel {
namespace {

// The header's names are the platform's codes: the library sets the one, callers compare with the
// other.
static_assert(TESSEL_ERROR_SUCCESS == platform::kErrorSuccess);
static_assert(TESSEL_ERROR_FILE_NOT_FOUND == platform::kErrorFileNotFound);
static_assert(TESSEL_ERROR_ACCESS_DENIED == platform::kErrorAccessDenied);
// Some pairs differ in wording on purpose of meaning: here the platform's invalid-handle code
// stands for having no connection, so the table's text speaks of the connection and not of a
// handle.
static_assert(TESSEL_ERROR_NO_CONNECTION == platform::kErrorInvalidHandle);
static_assert(TESSEL_ERROR_NOT_ENOUGH_MEMORY == platform::kErrorNotEnoughMemory);
static_assert(TESSEL_ERROR_DEVICE_UNUSABLE == platform::kErrorGenFailure);
static_assert(TESSEL_ERROR_SHARING_VIOLATION == platform::kErrorSharingViolation);
static_assert(TESSEL_ERROR_NOT_CONNECTED_CLOSE == platform::kErrorDevNotExist);
static_assert(TESSEL_ERROR_INVALID_PARAMETER == platform::kErrorInvalidParameter);
// The same platform code as TESSEL_ERROR_INVALID_PARAMETER above, so the two names are one value
// and share one row of kErrorTexts: a bad index also reads "invalid argument: nothing was sent".
static_assert(TESSEL_ERROR_BAD_INDEX == platform::kErrorInvalidParameter);
static_assert(TESSEL_ERROR_INSUFFICIENT_BUFFER == platform::kErrorInsufficientBuffer);
static_assert(TESSEL_ERROR_DEVICE_NOT_CONNECTED == platform::kErrorDeviceNotConnected);
static_assert(TESSEL_ERROR_NOT_FOUND == platform::kErrorNotFound);
static_assert(TESSEL_ERROR_NO_ANSWER == platform::kErrorInternalError);
static_assert(TESSEL_ERROR_TIMEOUT == platform::kErrorTimeout);

// One row of the lookup table. The text points to a string literal, which has static storage, so
// GetErrorText can hand the pointer out as it is.
struct ErrorText {
    std::uint32_t code;
    const char* text;
};

// Searched from the top, so row order matters only if two rows hold the same code: the later one
// would never be found, and the compiler would not object. Rows such as TESSEL_ERROR_FORMAT_FAILED
// have no assertion above tying them to a platform code.
constexpr ErrorText kErrorTexts[] = {
    {TESSEL_ERROR_SUCCESS, "success"},
    {TESSEL_ERROR_FILE_NOT_FOUND, "no device at that path"},
    {TESSEL_ERROR_ACCESS_DENIED, "not allowed to open the device"},
    {TESSEL_ERROR_NO_CONNECTION, "no connection to the device"},
    {TESSEL_ERROR_TABLE_NOT_READ, "the DSP module's file table could not be read"},
    {TESSEL_ERROR_NOT_ENOUGH_MEMORY, "not enough memory for the connection"},
    {TESSEL_ERROR_FORMAT_FAILED, "the DSP module did not confirm formatting the file"},
    {TESSEL_ERROR_RANGE_NOT_SET, "the file is not where it was asked to be"},
    {TESSEL_ERROR_DATA_NOT_SENT, "the DSP module did not take a data packet"},
    {TESSEL_ERROR_CHECKSUM_NOT_READ, "the DSP module's checksum did not come"},
    {TESSEL_ERROR_DEVICE_UNUSABLE, "the device cannot be used: its reports are not as expected"},
    {TESSEL_ERROR_SHARING_VIOLATION, "the device is open elsewhere"},
    {TESSEL_ERROR_NOT_CONNECTED_CLOSE, "no connection to close"},
    {TESSEL_ERROR_INVALID_PARAMETER, "invalid argument: nothing was sent"},
    {TESSEL_ERROR_INSUFFICIENT_BUFFER, "the buffer is too small for the answer"},
    {TESSEL_ERROR_NAME_NOT_SET, "the DSP module did not confirm the file's name and date"},
    {TESSEL_ERROR_TYPE_NOT_SET, "the DSP module did not confirm the file's type"},
    {TESSEL_ERROR_DEVICE_NOT_CONNECTED, "the device was removed"},
    {TESSEL_ERROR_NOT_FOUND, "not found"},
    {TESSEL_ERROR_NO_ANSWER, "no answer from the device, or it reported an error"},
    {TESSEL_ERROR_TIMEOUT, "a hot-plug callback's call did not return in time"},
    {TESSEL_ERROR_CLOSE_FAILED, "the DSP module did not confirm closing the file"},
    {TESSEL_ERROR_CHECKSUM, "the DSP module holds other bytes than were sent"},
};

// Returned in place of null, so a caller can pass the result straight to printf's %s.
constexpr const char* kUnknownError = "unknown error";

}  // namespace
}  // namespace tessel

using namespace tessel;

extern "C" {

// Works only from its argument and leaves the last error alone; the caller fetches the code first,
// as the example does with TesselGetLastError. Code 0 gives "success".
const char* TESSEL_CALL GetErrorText(uint32_t code) {
    for (const ErrorText& entry : kErrorTexts)
        if (entry.code == code) return entry.text;
    // A code added to the header without a row in kErrorTexts ends up here too.
    return kUnknownError;
}

}  // extern "C"

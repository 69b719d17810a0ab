/*
 * Turns an error code into fixed English text by a linear search of a constant table, with no
 * system call and no shared state to guard.
 */
#include "platform/error_text.h"

#include <iterator>

namespace platform {

namespace {

// The Windows texts of the codes the system reports, so diagnostics read the same everywhere.
struct ErrorText {
    Dword code;
    const char16_t* text;
};

// Each text carries its own closing "\r\n", so a caller that puts one inside a line has to strip
// it. Codes must stay unique, because the search stops at the first match.
constexpr ErrorText kTexts[] = {
    {kErrorSuccess, u"The operation completed successfully.\r\n"},
    {kErrorFileNotFound, u"The system cannot find the file specified.\r\n"},
    {kErrorPathNotFound, u"The system cannot find the path specified.\r\n"},
    {kErrorAccessDenied, u"Access is denied.\r\n"},
    {kErrorInvalidHandle, u"The handle is invalid.\r\n"},
    {kErrorNotEnoughMemory, u"Not enough memory resources are available to process this command.\r\n"},
    {kErrorGenFailure, u"A device attached to the system is not functioning.\r\n"},
    {kErrorSharingViolation,
     u"The process cannot access the file because it is being used by another process.\r\n"},
    {kErrorDevNotExist, u"The specified network resource or device is no longer available.\r\n"},
    {kErrorInvalidParameter, u"The parameter is incorrect.\r\n"},
    {kErrorInsufficientBuffer, u"The data area passed to a system call is too small.\r\n"},
    {kErrorNoMoreItems, u"No more data is available.\r\n"},
    {kErrorOperationAborted,
     u"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {kErrorDeviceNotConnected, u"The device is not connected.\r\n"},
    {kErrorInternalError, u"An internal error occurred.\r\n"},
    {kErrorTimeout, u"This operation returned because the timeout period expired.\r\n"},
};

}  // namespace

// Code 5 yields "Access is denied.\r\n" and true. A code without an entry, such as 997, yields
// false and leaves *text as it was, so callers must check the result before using the text.
bool SystemErrorText(Dword code, std::u16string* text) {
    for (const ErrorText& entry : kTexts) {
        if (entry.code == code) {
            *text = entry.text;
            return true;
        }
    }
    return false;
}

}  // namespace platform

#include "platform/command_line.h"

#include <cstdlib>

#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

#include <shellapi.h>  // after windows.h

namespace platform {
namespace {

UINT g_previousOutputCodePage = 0;

void RestoreOutputCodePage() { ::SetConsoleOutputCP(g_previousOutputCodePage); }

std::vector<std::string> Utf8Arguments(const wchar_t* const* wide, int count) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf16ToUtf8KeepingLoneSurrogates(win32::FromWide(wide[i])));
    return arguments;
}

std::vector<std::string> Arguments8Bit(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return Arguments8Bit(argc, argv);
    std::vector<std::string> arguments = Utf8Arguments(wide, count);
    ::LocalFree(wide);
    return arguments;
}

void UseUtf8Console() {
    const UINT previous = ::GetConsoleOutputCP();  // 0 without a console: nothing to change
    if (previous == 0 || previous == CP_UTF8) return;
    if (!::SetConsoleOutputCP(CP_UTF8)) return;
    g_previousOutputCodePage = previous;
    std::atexit(RestoreOutputCodePage);
}

}  // namespace platform

#include "platform/child_process.h"

#include <string>
#include <vector>

#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// One argument as CommandLineToArgvW reads it back: quoted when it has blanks or quotes, each
// quote and the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') text.append(backslashes * 2 + 1, L'\\');
        else text.append(backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

std::wstring Wide(const std::string& text) { return win32::ToWide(Utf8ToUtf16(text)); }

// A file the child inherits as a standard stream.
HANDLE InheritableFile(const std::string& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, creation,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Win32Child final : public ChildProcess {
public:
    explicit Win32Child(const PROCESS_INFORMATION& info) : process_(info.hProcess), id_(info.dwProcessId) {
        ::CloseHandle(info.hThread);
    }
    ~Win32Child() override {
        int status = 0;
        if (!HasEnded(&status)) {
            ::TerminateProcess(process_, 1);
            ::WaitForSingleObject(process_, INFINITE);
        }
        ::CloseHandle(process_);
    }
    bool HasEnded(int* status) override {
        if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
        DWORD code = 1;
        ::GetExitCodeProcess(process_, &code);
        *status = static_cast<int>(code);
        return true;
    }
    // Its own group: Ctrl-C is off there, Ctrl-Break reaches it.
    void Interrupt(int) override { ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_); }
    void Kill() override { ::TerminateProcess(process_, 1); }
    int Id() const override { return static_cast<int>(id_); }

private:
    HANDLE process_;
    DWORD id_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const ChildProgram& program, std::string* error) {
    std::wstring line = Quoted(Wide(program.program));
    for (const std::string& argument : program.arguments) line += L" " + Quoted(Wide(argument));
    HANDLE input = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE output = InheritableFile(program.outputFile, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE errors = InheritableFile(program.errorFile, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION info{};
    bool started = false;
    if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE && errors != INVALID_HANDLE_VALUE) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = errors;
        std::vector<wchar_t> writable(line.begin(), line.end());
        writable.push_back(L'\0');
        started = ::CreateProcessW(Wide(program.program).c_str(), writable.data(), nullptr, nullptr, TRUE,
                                   CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                                   &info) != 0;
    }
    const DWORD failure = ::GetLastError();
    for (HANDLE handle : {input, output, errors})
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    if (!started) {
        *error = program.program + ": could not be started (error " + std::to_string(failure) + ")";
        return nullptr;
    }
    return std::make_unique<Win32Child>(info);
}

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::string OwnExecutablePath() {
    std::vector<wchar_t> path(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    return Utf16ToUtf8(win32::FromWide(path.data(), length));
}

}  // namespace platform

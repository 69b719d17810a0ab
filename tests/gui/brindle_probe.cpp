// An operator of the real calibration program, from outside: starts Brindle.exe (beside this
// program), finds its dialog by the caption, checks what an operator sees (the window's size, the
// "DC Offset" group in view), presses the buttons and reads the offset boxes through ordinary
// window messages, saves a screenshot, and prints what the dialog shows as key=value lines.
//
//   brindle_probe [--program EXE] [--screenshot FILE.bmp] MODE
//   MODE: measure            press "Measure Offset", wait for the result, read the offsets
//         save LEFT RIGHT    type the offsets, press "Save to DAQ", wait for the handler
//         read               press "Read from DAQ", read the offsets
//         close              only look at the dialog
// Every mode ends by closing the program (WM_CLOSE) and waiting for it to exit. Every wait has a
// bound; a step that fails or times out ends the probe with a message on stderr and exit code 1
// (the program is then ended too).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "resources/resource_ids.h"
#include "tests/gui/bmp_file.h"

namespace {

constexpr wchar_t kDialogCaption[] = L"Trevalon-200 Calibration Utiilty";
constexpr wchar_t kProgramName[] = L"Brindle.exe";
constexpr wchar_t kOffsetGroupText[] = L"DC Offset";
constexpr wchar_t kMeasureDoneText[] = L"Measure";
constexpr wchar_t kRecordingText[] = L"Abort...";
// The dialog's font, as its template names it.
constexpr wchar_t kDialogFontFace[] = L"MS Sans Serif";
constexpr int kDialogFontPoints = 8;
constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 154;

// Bounds of the waits, in milliseconds. A first start in a new wine prefix is slow.
constexpr std::uint32_t kWindowTimeoutMs = 60000;
constexpr std::uint32_t kMeasureTimeoutMs = 60000;
constexpr std::uint32_t kHandlerTimeoutMs = 30000;  // "Save to DAQ" alone takes two seconds
constexpr std::uint32_t kMessageTimeoutMs = 5000;   // reading or setting a control's text
constexpr std::uint32_t kExitTimeoutMs = 20000;
constexpr std::uint32_t kSettleTimeoutMs = 5000;  // the window taking its final size
constexpr std::uint32_t kPollMs = 50;
constexpr std::size_t kMaxTextLength = 512;

struct ProbeError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw ProbeError{message}; }

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::wstring Wide(const char* text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

void Print(const char* key, const std::string& value) { std::printf("%s=%s\n", key, value.c_str()); }

// Polls condition until it holds or timeoutMs pass on the platform clock.
bool WaitFor(const std::function<bool()>& condition, std::uint32_t timeoutMs) {
    const std::uint32_t start = platform::GetTickCount();
    while (!condition()) {
        if (platform::GetTickCount() - start >= timeoutMs) return condition();
        platform::Sleep(kPollMs);
    }
    return true;
}

// A window of another process: its text comes only through WM_GETTEXT (GetWindowText does not
// ask another program's controls), and a hung program must not hang the probe.
std::wstring WindowText(HWND window) {
    std::vector<wchar_t> buffer(kMaxTextLength + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                               SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied))
        Fail("no answer to WM_GETTEXT within " + std::to_string(kMessageTimeoutMs) + " ms");
    return std::wstring(buffer.data(), std::min<std::size_t>(copied, kMaxTextLength));
}

void SetWindowTextOf(HWND window, const std::wstring& text) {
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                               kMessageTimeoutMs, &result) ||
        !result)
        Fail("could not set a control's text");
}

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

std::wstring ProgramBesideThisOne() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) Fail("cannot tell this program's own folder");
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/") + 1) + kProgramName;
}

// The program under test; ended on the way out if it is still running then.
class Program {
public:
    explicit Program(const std::wstring& path) {
        std::wstring command = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process_))
            Fail("cannot start " + Utf8(path) + " (error " + std::to_string(::GetLastError()) + ")");
    }
    ~Program() {
        if (Running()) ::TerminateProcess(process_.hProcess, 1);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    DWORD Id() const { return process_.dwProcessId; }
    bool Running() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
    bool WaitForExit(std::uint32_t timeoutMs) const {
        return WaitFor([this] { return !Running(); }, timeoutMs);
    }
    DWORD ExitCode() const {
        DWORD code = 0;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION process_{};
};

// The visible top-level windows of one process. (Enumeration callbacks are stdcall on 32-bit
// Windows, so they are plain functions, not lambdas.)
struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindowOfProcess(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && ::IsWindowVisible(window)) search->found.push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM data) {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
    return TRUE;
}

std::vector<HWND> TopLevelWindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    ::EnumWindows(CollectWindowOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<HWND> children;
    ::EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

// The dialog window of the program: its caption is the one scripts find it by. Only the started
// process's window counts, so a program left running by someone else is never driven.
HWND FindDialog(const Program& program) {
    HWND dialog = nullptr;
    const bool found = WaitFor(
        [&] {
            if (!program.Running()) return true;
            for (HWND window = ::FindWindowW(nullptr, kDialogCaption); window != nullptr;
                 window = ::FindWindowExW(nullptr, window, nullptr, kDialogCaption)) {
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                if (owner == program.Id() && ::IsWindowVisible(window)) {
                    dialog = window;
                    return true;
                }
            }
            return false;
        },
        kWindowTimeoutMs);
    if (!program.Running()) Fail("the program ended before its window appeared (exit code " +
                                 std::to_string(program.ExitCode()) + ")");
    if (!found || dialog == nullptr)
        Fail("no window \"" + Utf8(kDialogCaption) + "\" within " + std::to_string(kWindowTimeoutMs) + " ms");
    return dialog;
}

// A message box the program shows besides its dialog (its caption and texts), if any. Only
// dialog-class windows are asked for their texts: another window of a busy program would keep the
// probe waiting.
std::optional<std::string> MessageBoxShown(const Program& program, HWND dialog) {
    for (HWND window : TopLevelWindowsOf(program.Id())) {
        if (window == dialog || ClassName(window) != L"#32770") continue;
        std::string text = Utf8(WindowText(window));
        for (HWND child : ChildrenOf(window))
            if (ClassName(child) == L"Static") {
                const std::wstring line = WindowText(child);
                if (!line.empty()) text += ": " + Utf8(line);
            }
        return text;
    }
    return std::nullopt;
}

HWND Control(HWND dialog, int id) {
    HWND control = ::GetDlgItem(dialog, id);
    if (control == nullptr) Fail("the dialog has no control " + std::to_string(id));
    return control;
}

RECT WindowRect(HWND window) {
    RECT rect{};
    if (!::GetWindowRect(window, &rect)) Fail("cannot read a window rectangle");
    return rect;
}

// The dialog sizes and centres itself while it opens; the size that counts is the one it settles
// at.
void CheckWindowSize(HWND dialog) {
    RECT rect{};
    WaitFor(
        [&] {
            rect = WindowRect(dialog);
            return rect.right - rect.left == kWindowWidth && rect.bottom - rect.top == kWindowHeight;
        },
        kSettleTimeoutMs);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    Print("window.left", std::to_string(rect.left));
    Print("window.top", std::to_string(rect.top));
    Print("window.width", std::to_string(width));
    Print("window.height", std::to_string(height));
    if (width != kWindowWidth || height != kWindowHeight)
        Fail("the window is " + std::to_string(width) + " x " + std::to_string(height) + ", not " +
             std::to_string(kWindowWidth) + " x " + std::to_string(kWindowHeight));
}

// The "DC Offset" group box must lie wholly inside the client area: it is all the operator sees.
void CheckOffsetGroupInView(HWND dialog) {
    HWND group = nullptr;
    for (HWND child : ChildrenOf(dialog))
        if (::GetParent(child) == dialog && WindowText(child) == kOffsetGroupText) group = child;
    if (group == nullptr) Fail("the dialog has no \"DC Offset\" group");
    RECT groupRect = WindowRect(group);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&groupRect), 2);
    RECT client{};
    ::GetClientRect(dialog, &client);
    const bool inView = groupRect.left >= client.left && groupRect.top >= client.top &&
                        groupRect.right <= client.right && groupRect.bottom <= client.bottom;
    Print("client.width", std::to_string(client.right - client.left));
    Print("client.height", std::to_string(client.bottom - client.top));
    Print("group.dc_offset", std::to_string(groupRect.left) + "," + std::to_string(groupRect.top) + "," +
                                 std::to_string(groupRect.right) + "," + std::to_string(groupRect.bottom));
    Print("group.dc_offset.in_view", inView ? "yes" : "no");
    if (!inView) Fail("the \"DC Offset\" group is not wholly inside the client area");
}

// Every static text of the dialog drawn whole in its control: a text the font makes too wide wraps
// into lines the control has no room for, and the operator reads "Left" for "Left Channel". The
// extent is measured with the dialog's font (made here from the template's face and size: a font
// handle of another process means nothing in this one) and the flags a static control draws with.
// Prints the texts that do not fit; the caller decides what that means.
void PrintTextsThatDoNotFit(HWND dialog) {
    HDC screen = ::GetDC(nullptr);
    const int height = -::MulDiv(kDialogFontPoints, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    HFONT font = ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kDialogFontFace);
    if (font == nullptr) Fail("cannot make the dialog's font");
    std::string cut;
    int statics = 0;
    for (HWND child : ChildrenOf(dialog)) {
        wchar_t className[16] = {};
        ::GetClassNameW(child, className, 16);
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        const LONG type = style & SS_TYPEMASK;
        if (::lstrcmpiW(className, L"Static") != 0 || (type != SS_LEFT && type != SS_CENTER)) continue;
        ++statics;
        const std::wstring text = WindowText(child);
        RECT client{};
        ::GetClientRect(child, &client);
        RECT extent{0, 0, client.right, 0};
        HDC dc = ::GetDC(child);
        HGDIOBJ old = ::SelectObject(dc, font);
        const UINT flags = (type == SS_CENTER ? DT_CENTER : DT_LEFT) | DT_EXPANDTABS | DT_WORDBREAK | DT_CALCRECT;
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, flags);
        ::SelectObject(dc, old);
        ::ReleaseDC(child, dc);
        if (extent.right > client.right || extent.bottom > client.bottom) {
            if (!cut.empty()) cut += "|";
            cut += Utf8(text);
        }
    }
    ::DeleteObject(font);
    Print("texts.static", std::to_string(statics));
    Print("texts.cut", cut);
}

int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Whether the system has a font family: without Marlett the caption's close box is drawn as the
// letter "r".
bool FontInstalled(const wchar_t* family) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    ::lstrcpynW(wanted.lfFaceName, family, LF_FACESIZE);
    bool found = false;
    HDC screen = ::GetDC(nullptr);
    ::EnumFontFamiliesExW(screen, &wanted, FontFound, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    return found;
}

// The three buttons in view; prefix tells a reading before the action from one after it.
void PrintButtons(HWND dialog, const std::string& prefix) {
    for (int id : {IDC_MEASURE_OFFSET, IDC_READ_FROM_DAQ, IDC_SAVE_TO_DAQ}) {
        HWND button = Control(dialog, id);
        const std::string key = prefix + "button." + std::to_string(id);
        Print(key.c_str(), Utf8(WindowText(button)));
        Print((key + ".enabled").c_str(), ::IsWindowEnabled(button) ? "yes" : "no");
    }
}

void PrintOffsets(HWND dialog) {
    Print("offset.left", Utf8(WindowText(Control(dialog, IDC_OFFSET_LEFT))));
    Print("offset.right", Utf8(WindowText(Control(dialog, IDC_OFFSET_RIGHT))));
}

// Presses a button the way the dialog manager does for a click and waits for its handler to
// return: the button notifies its dialog with a sent message, so the click is answered after the
// handler. The answer comes back as a callback while this thread looks at its queue; a message box
// that the handler opens (its own modal loop) is noticed at once.
void CALLBACK ClickAnswered(HWND, UINT, ULONG_PTR done, LRESULT) { *reinterpret_cast<bool*>(done) = true; }

void PressAndWaitForHandler(const Program& program, HWND dialog, int id, std::uint32_t timeoutMs) {
    // An operator cannot press a disabled button (wine would still pass BM_CLICK on to the dialog).
    if (!::IsWindowEnabled(Control(dialog, id))) Fail("button " + std::to_string(id) + " is disabled");
    bool answered = false;
    if (!::SendMessageCallbackW(Control(dialog, id), BM_CLICK, 0, 0, ClickAnswered,
                                reinterpret_cast<ULONG_PTR>(&answered)))
        Fail("cannot press button " + std::to_string(id));
    std::optional<std::string> box;
    WaitFor(
        [&] {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
            if (!answered) box = MessageBoxShown(program, dialog);
            return answered || box.has_value() || !program.Running();
        },
        timeoutMs);
    if (box) Fail("the program shows a message box: " + *box);
    if (!program.Running()) Fail("the program ended while handling button " + std::to_string(id));
    if (!answered)
        Fail("button " + std::to_string(id) + ": the handler did not return within " + std::to_string(timeoutMs) +
             " ms");
}

void Measure(const Program& program, HWND dialog) {
    HWND button = Control(dialog, IDC_MEASURE_OFFSET);
    PressAndWaitForHandler(program, dialog, IDC_MEASURE_OFFSET, kHandlerTimeoutMs);
    const std::wstring started = WindowText(button);
    Print("measure.started", Utf8(started));
    if (started != kRecordingText) Fail("the recording did not start: the button reads \"" + Utf8(started) + "\"");

    HWND progress = Control(dialog, IDC_PROGRESS);
    LRESULT progressSeen = 0;
    const bool done = WaitFor(
        [&] {
            if (!program.Running()) return true;
            DWORD_PTR position = 0;
            if (::SendMessageTimeoutW(progress, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &position))
                progressSeen = std::max(progressSeen, static_cast<LRESULT>(position));
            return WindowText(button) == kMeasureDoneText || MessageBoxShown(program, dialog).has_value();
        },
        kMeasureTimeoutMs);
    if (!program.Running()) Fail("the program ended during the measurement");
    if (const auto box = MessageBoxShown(program, dialog)) Fail("the program shows a message box: " + *box);
    if (!done) Fail("the measurement did not end within " + std::to_string(kMeasureTimeoutMs) + " ms");
    Print("progress.highest", std::to_string(progressSeen));
}

void Save(const Program& program, HWND dialog, const std::wstring& left, const std::wstring& right) {
    SetWindowTextOf(Control(dialog, IDC_OFFSET_LEFT), left);
    SetWindowTextOf(Control(dialog, IDC_OFFSET_RIGHT), right);
    PressAndWaitForHandler(program, dialog, IDC_SAVE_TO_DAQ, kHandlerTimeoutMs);
    if (!::IsWindowEnabled(Control(dialog, IDC_SAVE_TO_DAQ))) Fail("\"Save to DAQ\" stays disabled");
    Print("saved", "yes");
}

// The dialog's pixels as the screen shows them, written as a 24-bit BMP file.
void SaveScreenshot(HWND dialog, const std::wstring& path) {
    const RECT rect = WindowRect(dialog);
    bmp::Image24 image;
    image.width = static_cast<std::uint32_t>(rect.right - rect.left);
    image.height = static_cast<std::uint32_t>(rect.bottom - rect.top);
    image.rows.assign(bmp::RowStride(image.width) * image.height, 0);

    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, static_cast<int>(image.width), static_cast<int>(image.height));
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    const bool copied = ::BitBlt(memory, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), screen,
                                 rect.left, rect.top, SRCCOPY | CAPTUREBLT) != 0;
    ::SelectObject(memory, previous);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(image.width);
    info.bmiHeader.biHeight = static_cast<LONG>(image.height);  // bottom-up, as the file stores rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bmp::kBitsPerPixel;
    info.bmiHeader.biCompression = BI_RGB;
    const int lines = copied ? ::GetDIBits(memory, bitmap, 0, image.height, image.rows.data(), &info, DIB_RGB_COLORS)
                             : 0;
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    if (lines != static_cast<int>(image.height)) Fail("cannot copy the window's pixels from the screen");

    const std::vector<std::uint8_t> file = bmp::Encode(image);
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail("cannot create " + Utf8(path));
    DWORD written = 0;
    const bool ok = ::WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr) &&
                    written == file.size();
    ::CloseHandle(handle);
    if (!ok) Fail("cannot write " + Utf8(path));
    Print("screenshot", Utf8(path));
    Print("screenshot.colours", std::to_string(bmp::CountColours(image)));
    if (bmp::CountColours(image) < 2) Fail("the screenshot shows one colour only: the window was not drawn");
}

void Close(Program& program, HWND dialog) {
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    if (!program.WaitForExit(kExitTimeoutMs))
        Fail("the program did not exit within " + std::to_string(kExitTimeoutMs) + " ms of WM_CLOSE");
    Print("exit_code", std::to_string(program.ExitCode()));
}

struct Arguments {
    std::wstring program;
    std::wstring screenshot;
    std::string mode;
    std::wstring left, right;
};

std::optional<Arguments> Parse(int argc, char** argv) {
    Arguments args;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        const std::string option = argv[i];
        if (option == "--program") args.program = Wide(argv[i + 1]);
        else if (option == "--screenshot") args.screenshot = Wide(argv[i + 1]);
        else return std::nullopt;
    }
    if (i >= argc) return std::nullopt;
    args.mode = argv[i++];
    if (args.mode == "save") {
        if (argc - i != 2) return std::nullopt;
        args.left = Wide(argv[i]);
        args.right = Wide(argv[i + 1]);
    } else if ((args.mode != "measure" && args.mode != "read" && args.mode != "close") || i != argc) {
        return std::nullopt;
    }
    if (args.program.empty()) args.program = ProgramBesideThisOne();
    return args;
}

void Run(const Arguments& args) {
    Program program(args.program);
    HWND dialog = FindDialog(program);
    Print("caption", Utf8(WindowText(dialog)));
    CheckWindowSize(dialog);
    CheckOffsetGroupInView(dialog);
    PrintTextsThatDoNotFit(dialog);
    Print("font.marlett", FontInstalled(L"Marlett") ? "yes" : "no");
    PrintButtons(dialog, "");
    if (args.mode == "measure") Measure(program, dialog);
    if (args.mode == "save") Save(program, dialog, args.left, args.right);
    if (args.mode == "read") PressAndWaitForHandler(program, dialog, IDC_READ_FROM_DAQ, kHandlerTimeoutMs);
    PrintOffsets(dialog);
    if (args.mode != "close") PrintButtons(dialog, "after.");
    if (!args.screenshot.empty()) SaveScreenshot(dialog, args.screenshot);
    Close(program, dialog);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> args = Parse(argc, argv);
    if (!args) {
        std::fprintf(stderr,
                     "usage: brindle_probe [--program EXE] [--screenshot FILE.bmp] measure | save LEFT RIGHT | read "
                     "| close\n");
        return 2;
    }
    try {
        Run(*args);
    } catch (const ProbeError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "brindle_probe: %s\n", error.message.c_str());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

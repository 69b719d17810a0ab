// The program's compiled resources, read back from this test program's own module (which links the
// same resource object as Brindle.exe): dialog template 102 as DLGTEMPLATEEX bytes against a table
// written out here on its own, so that a wrong row in the resource script shows; the icon group,
// the picture and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

// ---- The template as it must be ---------------------------------------------------------------

enum Kind { kEdit, kButton, kText, kCentredText, kGroup, kPicture, kProgress };

struct KindLook {
    const char* windowClass;
    DWORD style;  // the whole style word of a control of this kind
};

// Every control is a visible child and none is disabled; edit boxes and push buttons are the tab
// stops.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
const KindLook kLooks[] = {
    /* kEdit */ {"Edit", kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    /* kButton */ {"Button", kChild | BS_PUSHBUTTON | WS_TABSTOP},
    /* kText */ {"Static", kChild | SS_LEFT},
    /* kCentredText */ {"Static", kChild | SS_CENTER},
    /* kGroup */ {"Button", kChild | BS_GROUPBOX},
    /* kPicture */ {"Static", kChild | SS_BITMAP},
    /* kProgress */ {"msctls_progress32", kChild | WS_BORDER},
};

struct ExpectedControl {
    Kind kind;
    int id;
    const char* text;  // null: the text is the resource number `bitmap`
    int bitmap;
    int x, y, width, height;
};

// In template (tab) order; dialog units.
const ExpectedControl kControls[] = {
    {kEdit, 1021, "", 0, 107, 100, 47, 14},
    {kEdit, 1022, "", 0, 185, 100, 47, 14},
    {kButton, 1023, "Start", 0, 14, 120, 40, 17},
    {kButton, 1024, "Save Output Calibration", 0, 106, 120, 143, 17},
    {kEdit, 1025, "", 0, 112, 182, 47, 14},
    {kEdit, 1029, "", 0, 190, 182, 47, 14},
    {kEdit, 1026, "", 0, 112, 198, 47, 14},
    {kEdit, 1030, "", 0, 190, 198, 47, 14},
    {kEdit, 1027, "", 0, 112, 214, 47, 14},
    {kEdit, 1031, "", 0, 190, 214, 47, 14},
    {kEdit, 1028, "", 0, 112, 230, 47, 14},
    {kEdit, 1032, "", 0, 190, 230, 47, 14},
    {kButton, 1033, "Measure Input Levels", 0, 19, 250, 83, 17},
    {kButton, 1034, "Save Input Calibration", 0, 111, 250, 143, 17},
    {kButton, 1000, "Clear Calibration Values...", 0, 269, 112, 135, 16},
    {kButton, 1001, "View Calibration Values", 0, 269, 129, 135, 16},
    {kButton, 1005, "Log Calibration Values", 0, 269, 146, 135, 16},
    {kButton, 1006, "View Log File", 0, 269, 163, 135, 16},
    {kCentredText, -1, "Trevalon-200 Calibration Utility\rVersion 1.1.0.0", 0, 270, 195, 135, 22},
    {kPicture, -1, nullptr, 139, 269, 7, 135, 73},
    {kText, -1, "500 mVrms", 0, 57, 102, 40, 8},
    {kText, -1, "500 mVrms", 0, 62, 185, 44, 8},
    {kText, -1, "500 mVrms", 0, 62, 201, 44, 8},
    {kText, -1, "200 mVrms", 0, 62, 217, 44, 8},
    {kText, -1, "50 mVrms", 0, 62, 233, 44, 8},
    {kText, -1, "10 V", 0, 21, 185, 30, 8},
    {kText, -1, "2.5 V", 0, 21, 201, 30, 8},
    {kText, -1, "625 mV", 0, 21, 217, 30, 8},
    {kText, -1, "156 mV", 0, 21, 233, 30, 8},
    {kText, -1, "Input Range", 0, 13, 168, 41, 8},
    {kText, -1, "Input Level", 0, 64, 168, 41, 8},
    {kText, -1, "Generator Output Level", 0, 19, 89, 77, 8},
    {kText, -1, "Left Channel", 0, 109, 89, 41, 8},
    {kText, -1, "Right Channel", 0, 186, 89, 50, 8},
    {kText, -1, "Left Channel", 0, 114, 168, 41, 8},
    {kText, -1, "Right Channel", 0, 191, 168, 50, 8},
    {kGroup, -1, "Output Calibration (spec limit: 0.05%)", 0, 6, 72, 260, 77},
    {kGroup, -1, "Input Calibration (spec limit: 0.05%)", 0, 6, 153, 260, 142},
    {kProgress, 1035, "", 0, 20, 275, 234, 9},
    {kText, 1036, "Status", 0, 164, 185, 21, 8},
    {kText, 1037, "Status", 0, 164, 201, 21, 8},
    {kText, 1038, "Status", 0, 164, 217, 21, 8},
    {kText, 1039, "Status", 0, 164, 232, 21, 8},
    {kText, 1040, "Status", 0, 240, 185, 21, 8},
    {kText, 1041, "Status", 0, 240, 201, 21, 8},
    {kText, 1042, "Status", 0, 240, 217, 21, 8},
    {kText, 1043, "Status", 0, 240, 232, 21, 8},
    {kText, 1044, "Status", 0, 159, 102, 21, 8},
    {kText, 1045, "Status", 0, 235, 102, 21, 8},
    {kCentredText, 1046, "DAQ Serial Number: ", 0, 270, 91, 135, 9},
    {kButton, 1047, "Paste DT", 0, 60, 120, 40, 17},
    {kGroup, -1, "DC Offset", 0, 6, 3, 260, 64},
    {kEdit, 1048, "", 0, 107, 24, 57, 14},
    {kEdit, 1049, "", 0, 185, 24, 57, 14},
    {kText, -1, "Left Channel", 0, 109, 13, 41, 8},
    {kText, -1, "Right Channel", 0, 185, 13, 50, 8},
    {kButton, 1050, "Measure Offset", 0, 17, 42, 78, 17},
    {kButton, 1051, "Read from DAQ", 0, 107, 42, 57, 17},
    {kButton, 1052, "Save to DAQ", 0, 185, 42, 57, 17},
    {kCentredText, -1, "Note: Terminate inputs before measuring", 0, 18, 18, 77, 16},
};

constexpr DWORD kDialogStyle =
    DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
constexpr DWORD kDialogExStyle = WS_EX_APPWINDOW;

// ---- DLGTEMPLATEEX, read as bytes -------------------------------------------------------------

// The extended dialog template: a header, then menu, class and title (each a string or an
// ordinal), the font when DS_SETFONT is set, then the items, each aligned to 4 bytes.
namespace dlgex {
constexpr std::size_t kVersion = 0;    // u16, 1
constexpr std::size_t kSignature = 2;  // u16, 0xFFFF
constexpr std::size_t kExStyle = 8;    // u32
constexpr std::size_t kStyle = 12;     // u32
constexpr std::size_t kItemCount = 16; // u16
constexpr std::size_t kX = 18, kY = 20, kWidth = 22, kHeight = 24;  // i16
constexpr std::size_t kMenu = 26;      // then class, title
// The font, after the title: point size u16, weight u16, italic u8, charset u8, face.
constexpr std::size_t kFontPoints = 0;
constexpr std::size_t kFontFace = 6;
// An item.
constexpr std::size_t kItemExStyle = 4;  // u32
constexpr std::size_t kItemStyle = 8;    // u32
constexpr std::size_t kItemX = 12, kItemY = 14, kItemWidth = 16, kItemHeight = 18;  // i16
constexpr std::size_t kItemId = 20;      // i32
constexpr std::size_t kItemClass = 24;   // then text, extra-data count u16, extra data
}  // namespace dlgex

// A string or a resource ordinal (0xFFFF then the number), as templates hold texts and classes.
struct NameOrOrdinal {
    bool isOrdinal = false;
    int ordinal = 0;
    std::string text;  // 8-bit: the template's texts are ASCII
};

// Reads little-endian fields within the resource's bytes; a read past the end marks it failed.
class TemplateReader {
public:
    TemplateReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool failed() const { return failed_; }

    std::uint32_t U8(std::size_t at) { return Fits(at, 1) ? data_[at] : 0; }
    std::uint32_t U16(std::size_t at) { return Fits(at, 2) ? data_[at] | data_[at + 1] << 8 : 0; }
    std::uint32_t U32(std::size_t at) {
        return Fits(at, 4) ? U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16 : 0;
    }
    int I16(std::size_t at) { return static_cast<std::int16_t>(U16(at)); }
    int I32(std::size_t at) { return static_cast<std::int32_t>(U32(at)); }

    // Reads a string or ordinal at *at and moves *at past it.
    NameOrOrdinal Name(std::size_t* at) {
        NameOrOrdinal name;
        if (U16(*at) == 0xFFFF) {
            name.isOrdinal = true;
            name.ordinal = static_cast<int>(U16(*at + 2));
            *at += 4;
            return name;
        }
        for (;;) {
            const std::uint32_t unit = U16(*at);
            *at += 2;
            if (unit == 0 || failed_) return name;
            name.text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
    }

private:
    bool Fits(std::size_t at, std::size_t bytes) {
        if (at > size_ || bytes > size_ - at) failed_ = true;
        return !failed_;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    bool failed_ = false;
};

std::size_t AlignTo4(std::size_t at) { return (at + 3) & ~static_cast<std::size_t>(3); }

struct ParsedControl {
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    NameOrOrdinal windowClass;
    NameOrOrdinal text;
};

struct ParsedDialog {
    bool valid = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    NameOrOrdinal menu, windowClass, caption;
    int fontPoints = 0;
    std::string fontFace;
    std::vector<ParsedControl> controls;
};

ParsedDialog ParseDialogTemplate(const std::uint8_t* data, std::size_t size) {
    TemplateReader in(data, size);
    ParsedDialog dialog;
    if (in.U16(dlgex::kVersion) != 1 || in.U16(dlgex::kSignature) != 0xFFFF) return dialog;
    dialog.exStyle = in.U32(dlgex::kExStyle);
    dialog.style = in.U32(dlgex::kStyle);
    const std::uint32_t count = in.U16(dlgex::kItemCount);
    dialog.x = in.I16(dlgex::kX);
    dialog.y = in.I16(dlgex::kY);
    dialog.width = in.I16(dlgex::kWidth);
    dialog.height = in.I16(dlgex::kHeight);
    std::size_t at = dlgex::kMenu;
    dialog.menu = in.Name(&at);
    dialog.windowClass = in.Name(&at);
    dialog.caption = in.Name(&at);
    if ((dialog.style & DS_SETFONT) != 0) {
        dialog.fontPoints = static_cast<int>(in.U16(at + dlgex::kFontPoints));
        at += dlgex::kFontFace;
        dialog.fontFace = in.Name(&at).text;
    }
    for (std::uint32_t i = 0; i < count && !in.failed(); ++i) {
        at = AlignTo4(at);
        ParsedControl control;
        control.exStyle = in.U32(at + dlgex::kItemExStyle);
        control.style = in.U32(at + dlgex::kItemStyle);
        control.x = in.I16(at + dlgex::kItemX);
        control.y = in.I16(at + dlgex::kItemY);
        control.width = in.I16(at + dlgex::kItemWidth);
        control.height = in.I16(at + dlgex::kItemHeight);
        control.id = in.I32(at + dlgex::kItemId);
        at += dlgex::kItemClass;
        control.windowClass = in.Name(&at);
        control.text = in.Name(&at);
        const std::uint32_t extra = in.U16(at);
        at += 2 + extra;
        dialog.controls.push_back(control);
    }
    dialog.valid = !in.failed();
    return dialog;
}

// The predefined classes may come as ordinals (0x80 button, 0x81 edit, 0x82 static); names are
// compared as the window manager compares them, ignoring case.
std::string ClassName(const NameOrOrdinal& windowClass) {
    if (!windowClass.isOrdinal) return windowClass.text;
    switch (windowClass.ordinal) {
        case 0x80: return "Button";
        case 0x81: return "Edit";
        case 0x82: return "Static";
        default: return "#" + std::to_string(windowClass.ordinal);
    }
}

bool SameClass(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(),
                                                    static_cast<int>(a.size()), b.data(),
                                                    static_cast<int>(b.size())) == CSTR_EQUAL;
}

// A resource of this program, as bytes; empty when missing.
std::vector<std::uint8_t> ProgramResource(const char* type, int id) {
    HMODULE program = ::GetModuleHandleA(nullptr);
    HRSRC found = ::FindResourceA(program, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(program, found);
    const auto* bytes = static_cast<const std::uint8_t*>(::LockResource(loaded));
    if (bytes == nullptr) return {};
    return std::vector<std::uint8_t>(bytes, bytes + ::SizeofResource(program, found));
}

ParsedDialog MainDialog() {
    const std::vector<std::uint8_t> bytes = ProgramResource(MAKEINTRESOURCEA(5) /* RT_DIALOG */, 102);
    return ParseDialogTemplate(bytes.data(), bytes.size());
}

TEST(DialogTemplate, HeaderHasTheCaptionFontStyleAndSize) {
    const ParsedDialog dialog = MainDialog();
    ASSERT_TRUE(dialog.valid);
    EXPECT_EQ(dialog.caption.text, "Trevalon-200 Calibration Utiilty");
    EXPECT_EQ(dialog.fontPoints, 8);
    EXPECT_EQ(dialog.fontFace, "MS Sans Serif");
    EXPECT_EQ(dialog.style, kDialogStyle) << std::hex << dialog.style;
    EXPECT_EQ(dialog.exStyle, kDialogExStyle) << std::hex << dialog.exStyle;
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.width, 413);
    EXPECT_EQ(dialog.height, 303);
    EXPECT_FALSE(dialog.menu.isOrdinal);
    EXPECT_EQ(dialog.menu.text, "");
    EXPECT_FALSE(dialog.windowClass.isOrdinal);
    EXPECT_EQ(dialog.windowClass.text, "");  // the dialog manager's own class
}

TEST(DialogTemplate, EveryControlInTabOrderAsTheTableSays) {
    const ParsedDialog dialog = MainDialog();
    ASSERT_TRUE(dialog.valid);
    ASSERT_EQ(dialog.controls.size(), std::size(kControls));
    for (std::size_t i = 0; i < std::size(kControls); ++i) {
        const ExpectedControl& want = kControls[i];
        const ParsedControl& got = dialog.controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(want.id));
        EXPECT_EQ(got.id, want.id);
        EXPECT_TRUE(SameClass(ClassName(got.windowClass), kLooks[want.kind].windowClass))
            << ClassName(got.windowClass);
        if (want.text != nullptr) {
            EXPECT_FALSE(got.text.isOrdinal);
            EXPECT_EQ(got.text.text, want.text);
        } else {
            EXPECT_TRUE(got.text.isOrdinal);
            EXPECT_EQ(got.text.ordinal, want.bitmap);
        }
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.style, kLooks[want.kind].style) << std::hex << got.style;
        EXPECT_EQ(got.exStyle, 0u);
        // Said once more on their own, for a readable failure.
        EXPECT_EQ((got.style & WS_TABSTOP) != 0, want.kind == kEdit || want.kind == kButton);
        EXPECT_NE(got.style & WS_VISIBLE, 0u);
        EXPECT_EQ(got.style & WS_DISABLED, 0u);
    }
}

TEST(DialogTemplate, HasTwentyFourTabStops) {
    const ParsedDialog dialog = MainDialog();
    ASSERT_TRUE(dialog.valid);
    int tabStops = 0;
    for (const ParsedControl& control : dialog.controls)
        if ((control.style & WS_TABSTOP) != 0) ++tabStops;
    EXPECT_EQ(tabStops, 24);
}

// ---- Icon, picture, manifest ------------------------------------------------------------------

// GRPICONDIR: reserved u16, type u16 (1 = icon), count u16, then 14-byte entries whose last field
// (u16 at 12) is the RT_ICON resource holding the image.
namespace icon_group {
constexpr std::size_t kType = 2;
constexpr std::size_t kCount = 4;
constexpr std::size_t kEntries = 6;
constexpr std::size_t kEntrySize = 14;
constexpr std::size_t kEntryWidth = 0;  // u8, 0 = 256
constexpr std::size_t kEntryIconId = 12;
}  // namespace icon_group

TEST(ProgramResources, IconGroupHoldsNineSizesEachPresent) {
    const std::vector<std::uint8_t> group =
        ProgramResource(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, 140);
    ASSERT_GE(group.size(), icon_group::kEntries);
    TemplateReader in(group.data(), group.size());
    EXPECT_EQ(in.U16(icon_group::kType), 1u);
    const std::uint32_t count = in.U16(icon_group::kCount);
    EXPECT_EQ(count, 9u);
    std::vector<int> widths;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = icon_group::kEntries + i * icon_group::kEntrySize;
        const int width = static_cast<int>(in.U8(entry + icon_group::kEntryWidth));
        widths.push_back(width == 0 ? 256 : width);
        const int iconId = static_cast<int>(in.U16(entry + icon_group::kEntryIconId));
        EXPECT_FALSE(ProgramResource(MAKEINTRESOURCEA(3) /* RT_ICON */, iconId).empty()) << iconId;
    }
    ASSERT_FALSE(in.failed());
    std::vector<int> distinct = widths;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), 9u);
    EXPECT_EQ(distinct.front(), 16);
    EXPECT_EQ(distinct.back(), 256);
}

TEST(ProgramResources, PictureIsABitmapOfThePictureControlsSize) {
    const std::vector<std::uint8_t> bitmap = ProgramResource(MAKEINTRESOURCEA(2) /* RT_BITMAP */, 139);
    ASSERT_GE(bitmap.size(), 16u);
    TemplateReader in(bitmap.data(), bitmap.size());
    // BITMAPINFOHEADER: size u32 (40), width i32 at 4, height i32 at 8.
    EXPECT_EQ(in.U32(0), 40u);
    EXPECT_GT(in.I32(4), 0);
    EXPECT_NE(in.I32(8), 0);
    HBITMAP loaded = static_cast<HBITMAP>(
        ::LoadImageA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(139), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(loaded, nullptr);
    ::DeleteObject(loaded);
}

TEST(ProgramResources, ManifestRunsAsInvokerAndIsDpiAware) {
    const std::vector<std::uint8_t> manifest =
        ProgramResource(MAKEINTRESOURCEA(24) /* RT_MANIFEST */, 1);
    ASSERT_FALSE(manifest.empty());
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(text.find(">true</dpiAware>"), std::string::npos);
}

}  // namespace

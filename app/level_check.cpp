// The output level check: the generator's level typed (or pasted) for each channel passes when it
// is within 0.05 % of 500 mVrms. The level is read with a decimal point or the user's decimal
// separator; a text that is not wholly a number fails. "Paste DT" takes the two levels out of a table on the clipboard.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/brindle_dlg.h"
#include "app/typed_text.h"
#include "platform/environment.h"
#include "platform/global_memory.h"

namespace brindle {
namespace {

constexpr float kNominalLevel = 500.0f;
constexpr float kLevelTolerance = 0.25f;  // 0.05 % of 500
constexpr int kLevelTextCapacity = 40;
constexpr const char* kPassText = "PASS";
constexpr const char* kFailText = "FAIL";

// Clipboard text: at most 799 bytes of it, always terminated.
constexpr std::size_t kClipboardTextCapacity = 800;
// The pasted table: a line of four fields, then a line per channel of six fields, the fourth of
// which is the channel's level; fields 8 and 14 of the sixteen are the two levels.
constexpr std::size_t kPastedFields = 16;
constexpr std::size_t kLeftLevelField = 8;
constexpr std::size_t kRightLevelField = 14;

std::string Field(const std::vector<std::string>& fields, std::size_t number) {
    return number <= fields.size() ? fields[number - 1] : std::string();
}

// The clipboard's text up to its terminating zero, bounded by the block's own size too: another
// program may leave text without a zero.
void CopyClipboardText(const void* data, std::size_t blockSize, char* text) {
    const std::size_t limit = std::min(blockSize, kClipboardTextCapacity - 1);
    const auto* bytes = static_cast<const char*>(data);
    const void* zero = std::memchr(bytes, '\0', limit);
    const std::size_t length = zero != nullptr ? static_cast<const char*>(zero) - bytes : limit;
    std::memcpy(text, bytes, length);
    text[length] = '\0';
}

}  // namespace

void CBrindleDlg::OnEnChangeOutputLeft() {
    CheckOutputLevel(m_editOutputLeft, m_staticOutputStatusLeft);
}

void CBrindleDlg::OnEnChangeOutputRight() {
    CheckOutputLevel(m_editOutputRight, m_staticOutputStatusRight);
}

void CBrindleDlg::CheckOutputLevel(afx::CEdit& level, afx::CStatic& status) {
    char text[kLevelTextCapacity] = {};
    level.GetWindowText(text, kLevelTextCapacity);
    // A text that is no number in either reading is no level: it never passes.
    const std::optional<float> measured = ParseLevelText(text, platform::UserDecimalSeparator());
    const float difference = kNominalLevel - measured.value_or(0.0f);
    const auto distance = static_cast<float>(std::fabs(static_cast<double>(difference)));
    status.SetWindowText(measured && kLevelTolerance > distance ? kPassText : kFailText);
}

void CBrindleDlg::OnBnClickedPasteDt() {
    auto& system = ui::CurrentWindowSystem();
    if (!system.OpenClipboard(nullptr)) return;
    if (!system.IsClipboardFormatAvailable(ui::kClipboardText)) {
        system.CloseClipboard();
        return;
    }
    void* block = system.GetClipboardData(ui::kClipboardText);
    if (block == nullptr) {
        system.CloseClipboard();
        return;
    }
    const void* data = platform::GlobalLock(block);
    if (data == nullptr) {
        platform::GlobalUnlock(block);
        system.CloseClipboard();
        return;
    }
    char text[kClipboardTextCapacity] = {};
    CopyClipboardText(data, platform::GlobalSize(block), text);

    const std::vector<std::string> fields = SplitFields(text, kPastedFields);
    // Each new text runs that channel's level check.
    m_editOutputLeft.SetWindowText(Field(fields, kLeftLevelField));
    m_editOutputRight.SetWindowText(Field(fields, kRightLevelField));

    platform::GlobalUnlock(block);
    system.CloseClipboard();
}

}  // namespace brindle

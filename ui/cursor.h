// The hourglass shown while a long allocation or operation runs on the user-interface thread.
#pragma once

namespace ui {

// Shows the system wait cursor (IDC_WAIT) for its lifetime and restores the previous cursor.
// Without a desktop it does nothing.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    void* previous_ = nullptr;
};

}  // namespace ui

/*
 * Registers a GoogleTest environment that builds one desktop window system before the first test,
 * installs it for the program's code, and destroys it after the last.
 */
#include "tests/desktop/desktop_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "resources/art_resources.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"

namespace testsupport {
namespace {

std::unique_ptr<ui::DesktopWindowSystem> desktop;

class DesktopEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        desktop = std::make_unique<ui::DesktopWindowSystem>("brindle", brindle::DialogTemplates(),
                                                            brindle::ArtResources());
        // Exits at once, since every test here needs a display.
        if (!desktop->Ready()) {
            std::fprintf(stderr, "no display: run these tests under tests/desktop/with-display.sh\n");
            std::exit(1);
        }
        desktop->SetAccessibleNames(IDD_BRINDLE_DIALOG, brindle::MainDialogAccessibleNames());
        desktop->SetLabelRelations(IDD_BRINDLE_DIALOG, brindle::MainDialogLabelRelations());
        ui::InstallWindowSystem(desktop.get());
    }
    void TearDown() override {
        // Uninstalled before the reset, so the installed pointer never outlives its object.
        ui::InstallWindowSystem(nullptr);
        desktop.reset();
    }
};

// Registered during static initialization, before the tests run; GoogleTest owns and deletes the
// environment.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace

// Valid only between SetUp and TearDown; outside them the pointer is null.
ui::DesktopWindowSystem& Desktop() { return *desktop; }

}  // namespace testsupport

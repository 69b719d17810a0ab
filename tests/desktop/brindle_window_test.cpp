// The calibration dialog itself on the desktop window system: the window the operator gets
// (420 x 154 of the program's pixels, grown with the desktop's text scaling, centred, the "DC
// Offset" group whole in view), every text of the template whole in its control in a scalable
// face whose word spaces show, and the names the accessibility bus gives the controls an outside
// program looks for. Run at the default scale and again with GDK_DPI_SCALE=1.5.
#include <gtest/gtest.h>
#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/brindle_dlg.h"
#include "resources/resource_ids.h"
#include "tests/desktop/desktop_environment.h"

namespace {

using testsupport::Desktop;

GtkWidget* Widget(int id) {
    return static_cast<GtkWidget*>(
        Desktop().NativeWidget(Desktop().GetDialogItem(Desktop().ActiveDialog(), id)));
}

std::string AccessibleName(GtkWidget* widget) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
    return name != nullptr ? name : "";
}

// The dialog's controls as GTK holds them.
std::vector<GtkWidget*> Controls() {
    GtkWidget* container = gtk_widget_get_parent(Widget(IDC_MEASURE_OFFSET));
    std::vector<GtkWidget*> controls;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child != nullptr; child = child->next)
        controls.push_back(static_cast<GtkWidget*>(child->data));
    g_list_free(children);
    return controls;
}

// The text of a label, or of the label inside a button or frame; null for others.
GtkWidget* LabelOf(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) return widget;
    if (GTK_IS_FRAME(widget)) return gtk_frame_get_label_widget(GTK_FRAME(widget));
    if (GTK_IS_BUTTON(widget)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        return child != nullptr && GTK_IS_LABEL(child) ? child : nullptr;
    }
    return nullptr;
}

// The desktop's text scaling this run has (GDK's own variable).
double TextScale() {
    const char* scale = std::getenv("GDK_DPI_SCALE");
    const double value = scale != nullptr ? std::atof(scale) : 0.0;
    return value > 0.0 ? value : 1.0;
}

// How wide a label draws a text, in pixels.
int DrawnWidth(GtkWidget* label, const std::string& text) {
    PangoLayout* layout = gtk_widget_create_pango_layout(label, text.c_str());
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return width;
}

class BrindleWindowTest : public ::testing::Test {
protected:
    void RunDialog(const std::function<void(ui::Window)>& check) {
        brindle::CBrindleDlg dialog;
        Desktop().SetOperator([&] {
            ui::Window window = Desktop().ActiveDialog();
            check(window);
            Desktop().EndDialog(window, ui::kIdCancel);
        });
        dialog.DoModal();
    }
};

TEST_F(BrindleWindowTest, OpensAt420By154CentredWithTheOffsetGroupInView) {
    RunDialog([this](ui::Window dialog) {
        // In the program's pixels, whatever the screen's.
        const ui::Rect window = Desktop().GetWindowRect(dialog);
        EXPECT_EQ(window.Width(), 420);
        EXPECT_EQ(window.Height(), 154);
        const ui::Rect area = Desktop().GetWorkArea();
        EXPECT_EQ(window.left, area.left + (area.Width() - 420) / 2);
        EXPECT_EQ(window.top, area.top + (area.Height() - 154) / 2);

        // On the display, once GTK has placed it: grown with the text scaling, by the drawn font's
        // metrics (within a tenth of the scale), and centred on the screen.
        GtkWidget* top = static_cast<GtkWidget*>(Desktop().NativeWidget(dialog));
        GdkRectangle screen{};
        gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
        const double scale = TextScale();
        int width = 0, height = 0;
        EXPECT_TRUE(Desktop().PumpUntil(
            [&] {
                int x = 0, y = 0;
                gtk_window_get_position(GTK_WINDOW(top), &x, &y);
                width = gtk_widget_get_allocated_width(top);
                height = gtk_widget_get_allocated_height(top);
                return std::abs(width - 420 * scale) <= 42 * scale &&
                       std::abs(height - 154 * scale) <= 15.4 * scale &&
                       std::abs(x - (screen.x + (screen.width - width) / 2)) <= 1 &&
                       std::abs(y - (screen.y + (screen.height - height) / 2)) <= 1;
            },
            60000))
            << width << " x " << height << " at text scale " << scale;
        RecordProperty("window_on_screen", std::to_string(width) + "x" + std::to_string(height));

        GtkAllocation client{};
        gtk_widget_get_allocation(gtk_widget_get_parent(Widget(IDC_MEASURE_OFFSET)), &client);
        int groups = 0;
        for (GtkWidget* control : Controls()) {
            if (!GTK_IS_FRAME(control)) continue;
            GtkAllocation at{};
            gtk_widget_get_allocation(control, &at);
            const bool inView = at.x >= 0 && at.y >= 0 && at.x + at.width <= client.width &&
                                at.y + at.height <= client.height;
            const std::string text = gtk_frame_get_label(GTK_FRAME(control));
            EXPECT_EQ(inView, text == "DC Offset") << text;
            ++groups;
        }
        EXPECT_EQ(groups, 3);
    });
}

// Every label, button and group text of the template fits its control at the template's font:
// none is cut or wrapped into lines the control has no room for.
TEST_F(BrindleWindowTest, EveryTextShowsWholeInItsControl) {
    RunDialog([](ui::Window) {
        int measured = 0;
        std::string cut;
        for (GtkWidget* control : Controls()) {
            GtkWidget* label = LabelOf(control);
            if (label == nullptr || std::string(gtk_label_get_text(GTK_LABEL(label))).empty())
                continue;
            ++measured;
            GtkAllocation at{};
            gtk_widget_get_allocation(control, &at);
            // A static text breaks its lines at words, as the system's static control does: its
            // longest word must fit across, its lines down. A button's or group's text is one
            // line.
            int width = 0, height = 0, unused = 0;
            if (GTK_IS_LABEL(control)) {
                gtk_widget_get_preferred_width(label, &width, &unused);
                gtk_widget_get_preferred_height_for_width(label, at.width, &height, &unused);
            } else {
                gtk_widget_get_preferred_width(label, &unused, &width);
                gtk_widget_get_preferred_height(label, &height, &unused);
            }
            // A frame's label sits on its top edge; its height is not the group's concern.
            const bool fits = width <= at.width && (GTK_IS_FRAME(control) || height <= at.height);
            if (!fits) cut += std::string(gtk_label_get_text(GTK_LABEL(label))) + "|";
        }
        EXPECT_EQ(cut, "");
        // 31 static texts, 12 buttons and 3 groups with text; the 10 status texts start empty.
        EXPECT_EQ(measured, 31 - 10 + 12 + 3);
    });
}

// The labels draw in a face that scales, and a word space takes room ("Read from DAQ", not
// "ReadfromDAQ").
TEST_F(BrindleWindowTest, TextsDrawInAScalableFaceWhoseSpacesShow) {
    RunDialog([](ui::Window) {
        PangoContext* context = gtk_widget_get_pango_context(Widget(IDC_MEASURE_OFFSET));
        const char* family = pango_font_description_get_family(pango_context_get_font_description(context));
        ASSERT_NE(family, nullptr);
        FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, FC_SCALABLE,
                                            FcTypeBool, FcTrue, static_cast<char*>(nullptr));
        FcObjectSet* properties = FcObjectSetBuild(FC_FILE, static_cast<char*>(nullptr));
        FcFontSet* installed = FcFontList(nullptr, pattern, properties);
        EXPECT_GT(installed != nullptr ? installed->nfont : 0, 0) << family << " is not scalable";
        if (installed != nullptr) FcFontSetDestroy(installed);
        FcObjectSetDestroy(properties);
        FcPatternDestroy(pattern);

        std::string collapsed;
        for (GtkWidget* control : Controls()) {
            GtkWidget* label = LabelOf(control);
            if (label == nullptr) continue;
            const std::string text = gtk_label_get_text(GTK_LABEL(label));
            std::string joined;
            for (char c : text)
                if (c != ' ') joined += c;
            const int spaces = static_cast<int>(text.size() - joined.size());
            if (spaces > 0 && DrawnWidth(label, text) - DrawnWidth(label, joined) < 2 * spaces)
                collapsed += text + "|";
        }
        EXPECT_EQ(collapsed, "");
    });
}

// What an outside program finds on the accessibility bus: the window by its caption, buttons by
// their texts, the edit boxes by their labels.
TEST_F(BrindleWindowTest, ControlsCarryTheirAccessibleNames) {
    RunDialog([](ui::Window dialog) {
        Desktop().PumpUntil([] { return false; }, 500);  // names that hold after the window settled
        EXPECT_EQ(AccessibleName(static_cast<GtkWidget*>(Desktop().NativeWidget(dialog))),
                  "Trevalon-200 Calibration Utiilty");
        const std::vector<std::pair<int, std::string>> names = {
            {IDC_MEASURE_OFFSET, "Measure Offset"}, {IDC_READ_FROM_DAQ, "Read from DAQ"},
            {IDC_SAVE_TO_DAQ, "Save to DAQ"},       {IDC_OFFSET_LEFT, "DC Offset Left"},
            {IDC_OFFSET_RIGHT, "DC Offset Right"},  {IDC_OUTPUT_LEFT, "Generator Output Level Left"},
            {1028, "Input Level 156 mV Left"},      {1030, "Input Level 2.5 V Right"},
        };
        for (const auto& [id, name] : names) EXPECT_EQ(AccessibleName(Widget(id)), name) << id;
        EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(Widget(IDC_OFFSET_LEFT))), ATK_ROLE_TEXT);
        EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(Widget(IDC_READ_FROM_DAQ))),
                  ATK_ROLE_PUSH_BUTTON);
    });
}

// Every label relation on the accessibility bus, as (label, labelled control) by their names: the
// pairs of the labels' LABEL_FOR and, separately, of the controls' LABELLED_BY.
using NamedPairs = std::multiset<std::pair<std::string, std::string>>;
void CollectRelations(AtkObject* object, NamedPairs* labelFor, NamedPairs* labelledBy) {
    const auto name = [](AtkObject* o) {
        const char* text = atk_object_get_name(o);
        return std::string(text != nullptr ? text : "");
    };
    AtkRelationSet* relations = atk_object_ref_relation_set(object);
    for (int i = 0; relations != nullptr && i < atk_relation_set_get_n_relations(relations); ++i) {
        AtkRelation* relation = atk_relation_set_get_relation(relations, i);
        const AtkRelationType type = atk_relation_get_relation_type(relation);
        GPtrArray* targets = atk_relation_get_target(relation);
        for (guint t = 0; t < targets->len; ++t) {
            auto* target = static_cast<AtkObject*>(g_ptr_array_index(targets, t));
            if (type == ATK_RELATION_LABEL_FOR) labelFor->emplace(name(object), name(target));
            if (type == ATK_RELATION_LABELLED_BY) labelledBy->emplace(name(target), name(object));
        }
    }
    if (relations != nullptr) g_object_unref(relations);
    for (int i = 0; i < atk_object_get_n_accessible_children(object); ++i) {
        AtkObject* child = atk_object_ref_accessible_child(object, i);
        if (child == nullptr) continue;
        CollectRelations(child, labelFor, labelledBy);
        g_object_unref(child);
    }
}

// A screen reader reads an edit box with its labels: each edit is labelled by its column's heading,
// its row's text and its group, both ways round, and nothing is labelled by the text that merely
// precedes it in the template (a button by the heading beside it, a group's second edit left out).
TEST_F(BrindleWindowTest, LabelsNameTheControlsTheyLabel) {
    RunDialog([](ui::Window dialog) {
        Desktop().PumpUntil([] { return false; }, 500);
        NamedPairs labelFor, labelledBy;
        CollectRelations(gtk_widget_get_accessible(static_cast<GtkWidget*>(Desktop().NativeWidget(dialog))),
                         &labelFor, &labelledBy);
        const std::string output = "Output Calibration (spec limit: 0.05%)";
        const std::string input = "Input Calibration (spec limit: 0.05%)";
        NamedPairs expected = {
            {"DC Offset", "DC Offset Left"},
            {"DC Offset", "DC Offset Right"},
            {"Left Channel", "DC Offset Left"},
            {"Right Channel", "DC Offset Right"},
            {output, "Generator Output Level Left"},
            {output, "Generator Output Level Right"},
            {"Generator Output Level", "Generator Output Level Left"},
            {"Generator Output Level", "Generator Output Level Right"},
            {"Left Channel", "Generator Output Level Left"},
            {"Right Channel", "Generator Output Level Right"},
        };
        const std::vector<std::pair<std::string, std::string>> rows = {
            {"10 V", "10 V"}, {"2.5 V", "2.5 V"}, {"625 mV", "625 mV"}, {"156 mV", "156 mV"}};
        for (const auto& [row, level] : rows)
            for (const std::string side : {"Left", "Right"}) {
                const std::string edit = "Input Level " + level + " " + side;
                expected.insert({input, edit});
                expected.insert({side + " Channel", edit});
                expected.insert({row, edit});
            }
        EXPECT_EQ(labelFor, expected);
        EXPECT_EQ(labelledBy, expected);
    });
}

}  // namespace

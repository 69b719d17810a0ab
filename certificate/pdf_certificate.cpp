/*
 * Draws a certificate's content as an A4 PDF. The writer opens a cairo surface on a temporary
 * file, draws page after page, and renames the file onto the target once cairo reports success.
 * Within a page a single y runs downwards: each block draws at the y it is given and the next
 * starts below it, while the footer sits at a fixed height. All drawing on a page shares one cairo
 * context and one text layout, so colour, line width, dashes and font are state that must be set
 * before use.
 */
#include "certificate/pdf_certificate.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "certificate/ink.h"
#include "certificate/printable_text.h"

namespace certificate {
namespace {

// A4 in points, and the printed area within its margins.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 48.0;
constexpr double kContentWidth = kPageWidth - 2 * kMargin;
constexpr double kFooterY = kPageHeight - 30.0;
constexpr double kLabelColumn = 170.0;
constexpr double kPlotHeight = 150.0;
constexpr const char* kFontFamily = "Liberation Sans, DejaVu Sans, sans-serif";

struct FontFree {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
using Font = std::unique_ptr<PangoFontDescription, FontFree>;

// An absolute size is in page units, here points. A relative size would be scaled by Pango's
// resolution: at its default of 96 dpi, 9 would come out as 12.
Font MakeFont(double size, bool bold) {
    Font font(pango_font_description_from_string(kFontFamily));
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return font;
}

// Draws and measures text on one page.
class PageWriter {
public:
    // Borrows the cairo context but owns the layout, which the destructor releases; a copy would
    // release it twice.
    explicit PageWriter(cairo_t* cairo) : cairo_(cairo), layout_(pango_cairo_create_layout(cairo)) {}
    ~PageWriter() { g_object_unref(layout_); }
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Draws text wrapped to width (0: one line) at (x, y), top-left; returns its height.
    double Text(const std::string& text, double x, double y, double width, double size, bool bold,
                Anchor anchor = Anchor::kStart) {
        Prepare(text, width, size, bold);
        int textWidth = 0, textHeight = 0;
        pango_layout_get_pixel_size(layout_, &textWidth, &textHeight);
        if (anchor == Anchor::kMiddle) x -= textWidth / 2.0;
        if (anchor == Anchor::kEnd) x -= textWidth;
        // Set for each text, because DrawTable leaves its grey as the source colour after a row.
        cairo_set_source_rgb(cairo_, 0, 0, 0);
        cairo_move_to(cairo_, x, y);
        pango_cairo_show_layout(cairo_, layout_);
        return textHeight;
    }
    double TextWidth(const std::string& text, double size, bool bold) {
        Prepare(text, 0, size, bold);
        int textWidth = 0, textHeight = 0;
        pango_layout_get_pixel_size(layout_, &textWidth, &textHeight);
        return textWidth;
    }
    // Distance from the layout's top to its baseline. DrawPlot subtracts it because plot labels
    // are placed by baseline, as SVG text is, while Text takes the top edge.
    double Baseline(double size) {
        Prepare("Ag", 0, size, false);
        return pango_layout_get_baseline(layout_) / static_cast<double>(PANGO_SCALE);
    }
    cairo_t* cairo() const { return cairo_; }

private:
    // Sets font, width, wrapping and text on each call, since the shared layout keeps what the
    // last call left. Pango copies the font description and the text, so both locals may go at the
    // end.
    void Prepare(const std::string& text, double width, double size, bool bold) {
        const Font font = MakeFont(size, bold);
        pango_layout_set_font_description(layout_, font.get());
        pango_layout_set_width(layout_, width > 0 ? static_cast<int>(width * PANGO_SCALE) : -1);
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
        const std::string printable = PrintableText(text);
        pango_layout_set_text(layout_, printable.c_str(), static_cast<int>(printable.size()));
    }

    cairo_t* cairo_;
    PangoLayout* layout_;
};

void SetInk(cairo_t* cairo, Ink ink) {
    const Colour colour = InkColour(ink);
    cairo_set_source_rgba(cairo, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha);
    cairo_set_line_width(cairo, InkWidth(ink));
    const double dash[] = {4.0, 3.0};
    // A count of 0 means a solid line and clears the dashes of an earlier shape.
    cairo_set_dash(cairo, dash, 0, 0);
}

double DrawSection(PageWriter& page, const Section& section, double y) {
    y += page.Text(section.heading, kMargin, y, 0, 11, true) + 2;
    for (const Field& field : section.fields) {
        page.Text(field.label, kMargin, y, kLabelColumn - 8, 9, false);
        y += page.Text(field.value, kMargin + kLabelColumn, y, kContentWidth - kLabelColumn, 9, false) + 1.5;
    }
    return y + 8;
}

double DrawTable(PageWriter& page, const Table& table, double y) {
    y += page.Text(table.heading, kMargin, y, 0, 11, true) + 4;
    // Columns as wide as their widest cell, spread over the content width.
    std::vector<double> widths(table.columns.size(), 0.0);
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        widths[c] = page.TextWidth(table.columns[c], 8.5, true);
        for (const auto& row : table.rows)
            if (c < row.size()) widths[c] = std::max(widths[c], page.TextWidth(row[c], 8.5, false));
    }
    double total = 0.0;
    for (double width : widths) total += width;
    // Spreads the unused width evenly. Columns 60, 100 and 80 wide leave 499.28 - 240 = 259.28, so
    // each gains 86.43. The outer max keeps the share from going negative, and the 1 avoids a
    // division by zero when there are no columns.
    const double spare = std::max(0.0, (kContentWidth - total) / std::max<std::size_t>(1, widths.size()));
    // A short row leaves its last columns blank, and surplus cells are dropped. The tallest
    // wrapped cell sets the row's height, and the grey rule runs one point above the next row.
    auto drawRow = [&](const std::vector<std::string>& cells, bool bold) {
        double x = kMargin, height = 0.0;
        for (std::size_t c = 0; c < widths.size() && c < cells.size(); ++c) {
            height = std::max(height, page.Text(cells[c], x, y, widths[c] + spare - 2, 8.5, bold));
            x += widths[c] + spare;
        }
        y += height + 2;
        cairo_set_source_rgb(page.cairo(), 0.6, 0.6, 0.6);
        cairo_set_line_width(page.cairo(), 0.4);
        cairo_move_to(page.cairo(), kMargin, y - 1);
        cairo_line_to(page.cairo(), kMargin + kContentWidth, y - 1);
        cairo_stroke(page.cairo());
    };
    drawRow(table.columns, true);
    for (const auto& row : table.rows) drawRow(row, false);
    y += 3;
    for (const std::string& note : table.notes) y += page.Text(note, kMargin, y, kContentWidth, 8.5, false) + 2;
    return y + 8;
}

// x, y, width and height describe the plot's unit square, not all it covers: the title goes 14
// points above it, and axis labels fall below and to the left.
void DrawPlot(PageWriter& page, const Plot& plot, double x, double y, double width, double height) {
    cairo_t* cairo = page.cairo();
    page.Text(plot.title, x, y - 14, width, 9, true);
    cairo_save(cairo);
    for (const Shape& shape : plot.shapes) {
        if (shape.points.empty()) continue;
        SetInk(cairo, shape.ink);
        if (shape.dashed) {
            const double dash[] = {4.0, 3.0};
            cairo_set_dash(cairo, dash, 2, 0);
        }
        cairo_move_to(cairo, x + shape.points[0].x * width, y + shape.points[0].y * height);
        for (const Point& point : shape.points) cairo_line_to(cairo, x + point.x * width, y + point.y * height);
        if (shape.filled) {
            cairo_close_path(cairo);
            cairo_fill(cairo);
        } else {
            cairo_stroke(cairo);
        }
    }
    cairo_restore(cairo);
    const double baseline = page.Baseline(7.5);
    for (const Label& label : plot.labels)
        page.Text(label.text, x + label.at.x * width, y + label.at.y * height - baseline, 0, 7.5, false, label.anchor);
}

double DrawPlots(PageWriter& page, const std::vector<Plot>& plots, double y) {
    // Two per row: the samples plot wide on the left, its histogram on the right.
    const double gap = 36.0;
    // Gives 463.28 * 0.62 = 287.23 for the wide plot and 176.05 for the narrow, whose right edge
    // then meets the margin at 547.28.
    const double wide = (kContentWidth - gap) * 0.62;
    const double narrow = kContentWidth - gap - wide;
    for (std::size_t i = 0; i < plots.size(); i += 2) {
        y += 18;
        // The 30 points make room for the samples plot's y labels; HistogramPlot adds none, so its
        // square uses the full width.
        DrawPlot(page, plots[i], kMargin + 30, y, wide - 30, kPlotHeight);
        if (i + 1 < plots.size()) DrawPlot(page, plots[i + 1], kMargin + wide + gap, y, narrow, kPlotHeight);
        y += kPlotHeight + 26;
    }
    return y;
}

// Nothing here starts a second sheet, so what a Page holds must fit above the footer.
void DrawPage(cairo_t* cairo, const CertificateContent& content, std::size_t index) {
    PageWriter page(cairo);
    const Page& sheet = content.pages[index];
    double y = kMargin;
    y += page.Text(content.title, kMargin, y, 0, 18, true);
    y += page.Text(content.subtitle, kMargin, y, 0, 11, false) + 2;
    y += page.Text("Certificate No. " + content.number, kMargin, y, 0, 11, true) + 12;
    for (const Section& section : sheet.sections) y = DrawSection(page, section, y);
    for (const Table& table : sheet.tables) y = DrawTable(page, table, y);
    for (const std::string& statement : sheet.statements)
        y += page.Text(statement, kMargin, y, kContentWidth, 9, false) + 3;
    if (sheet.authorisation) y += 14 + page.Text(content.authorisation, kMargin, y + 14, kContentWidth, 10, false);
    DrawPlots(page, sheet.plots, y);
    page.Text(content.Footer(index), kPageWidth / 2, kFooterY, 0, 8, false, Anchor::kMiddle);
}

}  // namespace

bool PdfCertificatesAvailable() { return true; }

// error must point to a string. When the file cannot be opened, cairo returns an error object
// instead of null and ignores drawing on it, so the statuses read at the end are enough.
bool WritePdfCertificate(const CertificateContent& content, const std::string& path, std::string* error) {
    const std::string part = path + ".part";
    cairo_surface_t* surface = cairo_pdf_surface_create(part.c_str(), kPageWidth, kPageHeight);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                   PrintableText(content.title + " " + content.number).c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "trevalon-cal");
    cairo_t* cairo = cairo_create(surface);
    for (std::size_t page = 0; page < content.pages.size(); ++page) {
        DrawPage(cairo, content, page);
        // Emits the page and starts a blank one; without it the pages would be drawn over each
        // other.
        cairo_show_page(cairo);
    }
    const cairo_status_t drawn = cairo_status(cairo);
    cairo_destroy(cairo);
    // Finishing writes the rest of the PDF, so a full disk may not show until here. The surface's
    // status has to be read after this and before the surface is destroyed.
    cairo_surface_finish(surface);
    const cairo_status_t written = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    const cairo_status_t status = drawn != CAIRO_STATUS_SUCCESS ? drawn : written;
    if (status != CAIRO_STATUS_SUCCESS) {
        std::remove(part.c_str());
        *error = "cannot write " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    // The temporary file lies beside the target, so the rename stays within one directory; on
    // POSIX it replaces an existing certificate in one step.
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        *error = "cannot write " + path + ": the finished file could not be put in place";
        return false;
    }
    return true;
}

}  // namespace certificate

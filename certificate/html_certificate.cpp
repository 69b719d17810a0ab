/*
 * Turns a certificate's content into one HTML string and writes it to disk. The pages are walked
 * in order, and each one's sections, tables, statements, signature line and plots are appended to
 * a growing string, with the plots' unit-square coordinates scaled into SVG units. Text from the
 * content goes through one escaping helper; the tags and styles are literals. Writing renders
 * everything first, fills a temporary file and then renames it onto the target.
 */
#include "certificate/html_certificate.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "certificate/ink.h"
#include "certificate/printable_text.h"

namespace certificate {
namespace {

// The plots' size in the SVG's own units, with room around the square for the axis labels.
constexpr double kPlotWidth = 400.0;
// Side by side, the two widths and the stylesheet's 8px gap take 400 + 8 + 230 = 638px, just
// inside the sheet's 170mm between its paddings, about 642px. Anything wider wraps the histogram
// onto its own row.
constexpr double kHistogramWidth = 230.0;
constexpr double kPlotHeight = 180.0;
constexpr double kPlotLeft = 44.0;
constexpr double kPlotTop = 22.0;
constexpr double kPlotRight = 10.0;
constexpr double kPlotBottom = 26.0;

// Goes into the style element unescaped, so it must not contain a closing style tag.
constexpr const char* kStyle = R"(
body { font-family: "Liberation Sans", "DejaVu Sans", Arial, sans-serif; background: #ddd; margin: 0; }
.page { background: #fff; width: 190mm; min-height: 277mm; margin: 8mm auto; padding: 10mm; box-sizing: border-box;
        position: relative; }
h1 { font-size: 20pt; margin: 0; } h2 { font-size: 12pt; margin: 12px 0 4px; }
.subtitle, .number { font-size: 12pt; margin: 2px 0; } .number { font-weight: bold; }
table { border-collapse: collapse; width: 100%; font-size: 9pt; }
td, th { text-align: left; padding: 2px 6px 2px 0; border-bottom: 0.5px solid #999; vertical-align: top; }
table.fields td { border: none; } table.fields td:first-child { width: 38%; }
p { font-size: 9pt; margin: 3px 0; } .authorisation { margin-top: 18px; font-size: 10pt; }
.plots { display: flex; flex-wrap: wrap; gap: 8px; } svg text { font-size: 9px; }
.footer { position: absolute; bottom: 6mm; left: 0; right: 0; text-align: center; font-size: 8pt; }
@page { size: A4; margin: 0; }
@media print { body { background: none; } .page { margin: 0; page-break-after: always; } }
)";

// Escapes in a single pass, so the & of an entity just written is not escaped again. Quotes are
// covered because Svg puts the result in a double-quoted attribute. The bytes of multi-byte UTF-8
// characters match no case and pass through unchanged.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : PrintableText(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Eight characters hold the #, six digits and the terminating zero: {0xc0, 0x00, 0x20} gives
// #c00020. Alpha is dropped.
std::string Hex(Colour colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// Relies on FormatNumber's classic-locale output: a decimal comma would be read as a separator in
// a points list.
std::string Number(double value) { return FormatNumber(value, 2); }

// Scales the unit square to the area inside the axis margins. At width 400 that is 346 by 132, so
// the point (0.5, 0.5) lands at 44 + 173 = 217 and 22 + 66 = 88. Labels may lie outside the
// square: y = 1.07 becomes 163.24, still within the height of 180.
std::string Svg(const Plot& plot, double width) {
    const double inner = width - kPlotLeft - kPlotRight;
    const double innerHeight = kPlotHeight - kPlotTop - kPlotBottom;
    auto px = [&](const Point& p) { return Number(kPlotLeft + p.x * inner) + "," + Number(kPlotTop + p.y * innerHeight); };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" +
                      Number(kPlotHeight) + "\" viewBox=\"0 0 " + Number(width) + " " + Number(kPlotHeight) +
                      "\" role=\"img\" aria-label=\"" + Escaped(plot.title) + "\">\n";
    svg += "<text x=\"" + Number(kPlotLeft) + "\" y=\"14\" font-weight=\"bold\">" + Escaped(plot.title) + "</text>\n";
    for (const Shape& shape : plot.shapes) {
        if (shape.points.empty()) continue;
        std::string points;
        for (const Point& point : shape.points) points += px(point) + " ";
        const std::string colour = Hex(InkColour(shape.ink));
        // A polygon closes itself, a polyline stays open. The polyline needs a fill of none
        // because SVG would otherwise fill it with black.
        svg += std::string(shape.filled ? "<polygon" : "<polyline") + " points=\"" + points + "\" ";
        svg += shape.filled ? "fill=\"" + colour + "\" stroke=\"none\""
                            : "fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + Number(InkWidth(shape.ink)) + "\"";
        if (shape.dashed) svg += " stroke-dasharray=\"4 3\"";
        svg += "/>\n";
    }
    for (const Label& label : plot.labels) {
        const char* anchor = label.anchor == Anchor::kMiddle ? "middle" : label.anchor == Anchor::kEnd ? "end" : "start";
        svg += "<text x=\"" + Number(kPlotLeft + label.at.x * inner) + "\" y=\"" +
               Number(kPlotTop + label.at.y * innerHeight) + "\" text-anchor=\"" + anchor + "\">" +
               Escaped(label.text) + "</text>\n";
    }
    return svg + "</svg>\n";
}

std::string SectionHtml(const Section& section) {
    std::string html = "<h2>" + Escaped(section.heading) + "</h2>\n<table class=\"fields\">\n";
    for (const Field& field : section.fields)
        html += "<tr><td>" + Escaped(field.label) + "</td><td>" + Escaped(field.value) + "</td></tr>\n";
    return html + "</table>\n";
}

std::string TableHtml(const Table& table) {
    std::string html = "<h2>" + Escaped(table.heading) + "</h2>\n<table>\n<tr>";
    for (const std::string& column : table.columns) html += "<th>" + Escaped(column) + "</th>";
    html += "</tr>\n";
    for (const auto& row : table.rows) {
        html += "<tr>";
        for (const std::string& cell : row) html += "<td>" + Escaped(cell) + "</td>";
        html += "</tr>\n";
    }
    html += "</table>\n";
    for (const std::string& note : table.notes) html += "<p>" + Escaped(note) + "</p>\n";
    return html;
}

// index must be below pages.size(); it is not checked here.
std::string PageHtml(const CertificateContent& content, std::size_t index) {
    const Page& page = content.pages[index];
    std::string html = "<section class=\"page\">\n<h1>" + Escaped(content.title) + "</h1>\n<p class=\"subtitle\">" +
                       Escaped(content.subtitle) + "</p>\n<p class=\"number\">Certificate No. " +
                       Escaped(content.number) + "</p>\n";
    for (const Section& section : page.sections) html += SectionHtml(section);
    for (const Table& table : page.tables) html += TableHtml(table);
    for (const std::string& statement : page.statements) html += "<p>" + Escaped(statement) + "</p>\n";
    if (page.authorisation) html += "<p class=\"authorisation\">" + Escaped(content.authorisation) + "</p>\n";
    if (!page.plots.empty()) {
        html += "<div class=\"plots\">\n";
        // Even positions get the wide size and odd ones the narrow, so the plots must alternate
        // between samples and histogram.
        for (std::size_t i = 0; i < page.plots.size(); ++i)
            html += Svg(page.plots[i], i % 2 == 0 ? kPlotWidth : kHistogramWidth);
        html += "</div>\n";
    }
    return html + "<div class=\"footer\">" + Escaped(content.Footer(index)) + "</div>\n</section>\n";
}

}  // namespace

std::string RenderHtmlCertificate(const CertificateContent& content) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                       Escaped(content.title + " " + content.number) + "</title>\n<style>" + kStyle +
                       "</style>\n</head>\n<body>\n";
    for (std::size_t page = 0; page < content.pages.size(); ++page) html += PageHtml(content, page);
    return html + "</body>\n</html>\n";
}

bool WriteHtmlCertificate(const CertificateContent& content, const std::string& path, std::string* error) {
    // Paths are UTF-8 on every platform (a Windows name is not in the code page).
    const std::filesystem::path target = std::filesystem::u8path(path);
    const std::filesystem::path part = std::filesystem::u8path(path + ".part");
    const std::string html = RenderHtmlCertificate(content);
    bool ok = false;
    {
        // A failed open leaves the stream in its fail state, the write then does nothing, and
        // good() reports it. The inner block closes the file before the rename, since Windows can
        // refuse to rename an open one.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(html.data(), static_cast<std::streamsize>(html.size()));
        // Pushes the buffered bytes out now, so that a full disk shows in good() and not first in
        // the destructor.
        out.flush();
        ok = out.good();
    }
    std::error_code failed;
    if (ok) std::filesystem::rename(part, target, failed);
    if (ok && !failed) return true;
    std::filesystem::remove(part, failed);
    *error = "cannot write " + path;
    return false;
}

}  // namespace certificate

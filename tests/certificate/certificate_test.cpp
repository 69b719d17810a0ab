// The certificate of a simulated calibration: its content, the PDF read back with pdftotext and
// rendered with pdftoppm (the plots' traces looked for in the pixels), and the HTML form loaded
// and photographed by headless Chromium.
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "certificate/certificate_content.h"
#include "certificate/html_certificate.h"
#include "certificate/ink.h"
#include "certificate/pdf_certificate.h"
#include "certificate/printable_text.h"
#include "tests/certificate/simulated_calibration.h"
#include "tests/support/temp_folder.h"

namespace {

// Renders a simulated calibration as PDF and as HTML and checks what a reader would get: the text,
// the page numbers and the ink of the plots. SetUp goes from recording to result to certificate
// content; the tests write that content to a temporary folder, or change the result and build the
// content anew. RunCommand drives the outside tools, ReadPpm and ReadPng turn their pictures into
// one Image form, and Spread measures an ink in it for ExpectBothPlotsOfBothChannels. Where a tool
// or PDF support is missing, the checks that need it are skipped.
struct CommandRun {
    int status = -1;
    std::string output;
};

// A command's standard output (its stderr where the command line sends it there).
CommandRun RunCommand(const std::string& command) {
    CommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    // Reading to the end before pclose keeps the command from being cut off while it still writes.
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.output.append(buffer.data(), n);
    // This is the wait status, not the bare exit code: 0 means a normal exit with 0, while exit
    // code 1 shows as 256 on Linux.
    run.status = pclose(pipe);
    return run;
}

bool HaveTool(const std::string& tool) { return RunCommand("command -v " + tool + " >/dev/null 2>&1").status == 0; }

// Pixels of an image, RGB, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::array<std::uint8_t, 3>> pixels;
    const std::array<std::uint8_t, 3>& At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A binary PPM (P6, maxval 255) as pdftoppm writes it.
Image ReadPpm(const std::string& path) {
    Image image;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> image.width >> image.height >> maxval;
    // One whitespace byte separates maxval from the pixels, and >> leaves it unread. Skipping more
    // would be wrong, as a pixel byte can have the value of a space.
    in.get();
    if (magic != "P6" || maxval != 255) return {};
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size() * 3));
    // A short read fails the stream and gives an empty Image, whose width 0 the plot check
    // rejects; a missing file ends the same way at the magic test above.
    return in ? image : Image{};
}

Image ReadPng(const std::string& path) {
    Image image;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        image.width = cairo_image_surface_get_width(surface);
        image.height = cairo_image_surface_get_height(surface);
        // Rows may be padded, so each is found by the stride and not by width * 4.
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const cairo_format_t format = cairo_image_surface_get_format(surface);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                std::uint32_t pixel = 0;
                // Both formats keep a pixel as a native 32-bit word with red in bits 16 to 23,
                // hence the shifts below; another format leaves 0, which reads as black.
                if (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)
                    pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
                image.pixels.push_back({static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                        static_cast<std::uint8_t>(pixel)});
            }
    }
    cairo_surface_destroy(surface);
    return image;
}

bool Near(const std::array<std::uint8_t, 3>& pixel, certificate::Colour colour) {
    // Up to 23 steps either way count as the same, which lets slightly blended pixels through: 200
    // matches 223 but not 224.
    auto close = [](int a, int b) { return a - b < 24 && b - a < 24; };
    return close(pixel[0], colour.red) && close(pixel[1], colour.green) && close(pixel[2], colour.blue);
}

// Where an ink shows: the columns it reaches and the separate bands of rows it lies in (a plot
// each), counting only rows with at least a few of its pixels.
struct InkSpread {
    std::size_t pixels = 0;
    std::set<int> columns;
    int rowBands = 0;
};
// One pass down the rows. A row with at least 3 matching pixels opens a band or keeps it open, and
// 21 consecutive thinner rows close it, so a trace broken by 10 rows stays one band and a plot 30
// rows further down starts another. The pixel and column totals take every match, also from thin
// rows.
InkSpread Spread(const Image& image, certificate::Ink ink) {
    InkSpread spread;
    bool inBand = false;
    int gap = 0;
    for (int y = 0; y < image.height; ++y) {
        int inRow = 0;
        for (int x = 0; x < image.width; ++x)
            if (Near(image.At(x, y), certificate::InkColour(ink))) {
                ++inRow;
                spread.columns.insert(x);
            }
        spread.pixels += inRow;
        if (inRow >= 3) {
            if (!inBand) ++spread.rowBands;
            inBand = true;
            gap = 0;
        } else if (inBand && ++gap > 20) {
            inBand = false;
        }
    }
    return spread;
}

// Both channels' samples traces run across their plots (plotWidth pixels wide; the mean line
// hides some of it) and both histograms have their bars.
void ExpectBothPlotsOfBothChannels(const Image& image, int plotWidth) {
    ASSERT_GT(image.width, 0);
    const InkSpread trace = Spread(image, certificate::Ink::kTrace);
    const InkSpread bars = Spread(image, certificate::Ink::kBar);
    EXPECT_EQ(trace.rowBands, 2) << "one samples trace per channel";
    ASSERT_FALSE(trace.columns.empty());
    // The set is ordered, so last minus first is the span: at least 253 for a width of 267 and 328
    // for 346.
    EXPECT_GE(*trace.columns.rbegin() - *trace.columns.begin(), plotWidth * 95 / 100) << "the trace runs across";
    // A span alone would pass with ink at just the two ends, so the columns are counted too: at
    // least 186 of 267.
    EXPECT_GE(static_cast<int>(trace.columns.size()), plotWidth * 70 / 100) << "the trace is drawn along the way";
    EXPECT_EQ(bars.rowBands, 2) << "one histogram per channel";
    EXPECT_GT(bars.pixels, 200u);
    EXPECT_GT(Spread(image, certificate::Ink::kWindow).pixels, 500u) << "the averaged window is shaded";
    EXPECT_GT(Spread(image, certificate::Ink::kMean).pixels, 50u);
}

class Certificate : public ::testing::Test {
protected:
    void SetUp() override {
        // Each step needs the one before it. content_ is built once here, so a test that alters
        // result_ calls BuildCertificate again.
        recording_ = testsupport::SimulatedRecording();
        result_ = testsupport::SimulatedCalibration(*recording_);
        content_ = certificate::BuildCertificate(result_, {"Trevalon Test Lab", ""});
    }
    // Every element the certificate must carry, as its text shows it.
    std::vector<std::string> Elements() const {
        const auto& left = result_.measurement->channels[0];
        const auto& right = result_.measurement->channels[1];
        return {"Calibration certificate", "Certificate No. TC-3F2A-9C1E-7B4D-4E8F", result_.calibrationId,
                "Trevalon Test Lab", "LINE-3", "Trevalon-200", "TRV0042", "LABEL-7", "running", "simulated",
                "DC offset, Trevalon-200", "3.1", "2027-01-04T02:50:00.000Z", "T-17", "50 ohm termination plug",
                "2027-06-30", "23.0", "45.0", "As found", "As left", "-1180", "3390", certificate::FormatNumber(left.mean, 2), "-1199",
                "3400", certificate::FormatNumber(left.uncertainty->expanded, 2),
                certificate::FormatNumber(right.uncertainty->expanded, 2), "5000", "guarded", "Verdict: PASS",
                "PASS", "Zo\xC3\xAB Adams", "Authorised by", "The results relate only to the unit calibrated",
                "Uncertainty budget", "truncation", "resolution", "termination", "samples over the recording",
                "window histogram", "averaged window", "mean \xC2\xB1 U"};
    }

    std::unique_ptr<TWaveData> recording_;
    calibration::CalibrationResult result_;
    certificate::CertificateContent content_;
    testsupport::TempFolder folder_;
};

// TREVALON_KEEP_CERTIFICATES=DIR keeps the files a test wrote there, to be looked at.
void KeepForViewing(const std::string& path, const std::string& name) {
    const char* folder = std::getenv("TREVALON_KEEP_CERTIFICATES");
    // With an error_code the copy reports failure without throwing, so a folder that is missing or
    // not writable does not fail the test.
    std::error_code ignored;
    if (folder != nullptr)
        std::filesystem::copy_file(path, std::filesystem::path(folder) / name,
                                   std::filesystem::copy_options::overwrite_existing, ignored);
}

TEST_F(Certificate, NumberFromTheCalibrationIdAndAFooterOnEveryPage) {
    // The first 16 hex digits of the id, in upper case and groups of four; the other 16 are left
    // out. The two ids compared next differ in the 16th digit, the last one kept.
    EXPECT_EQ(certificate::CertificateNumber("3f2a9c1e-7b4d-4e8f-9a0b-1c2d3e4f5a6b"), "TC-3F2A-9C1E-7B4D-4E8F");
    EXPECT_NE(certificate::CertificateNumber("3f2a9c1e-7b4d-4e8f-9a0b-1c2d3e4f5a6b"),
              certificate::CertificateNumber("3f2a9c1e-7b4d-4e8e-9a0b-1c2d3e4f5a6b"));
    ASSERT_EQ(content_.pages.size(), 2u);
    EXPECT_EQ(content_.Footer(1), "Certificate No. TC-3F2A-9C1E-7B4D-4E8F \xE2\x80\x94 page 2 of 2");
    EXPECT_EQ(content_.pages[1].plots.size(), 4u);
    EXPECT_EQ(result_.measurement->channels[0].offset, -1199);  // the simulated device's -1199.6
}

TEST_F(Certificate, AConditionalChannelMakesTheVerdictConditional) {
    result_.measurement->channels[1].decision = calibration::Decision::kConditional;
    const std::string html = certificate::RenderHtmlCertificate(certificate::BuildCertificate(result_, {}));
    EXPECT_NE(html.find("Verdict: conditional"), std::string::npos);
    // Channel 1 is still conditional, so this shows that one failure outranks it.
    result_.measurement->channels[0].decision = calibration::Decision::kFail;
    EXPECT_NE(certificate::RenderHtmlCertificate(certificate::BuildCertificate(result_, {})).find("Verdict: FAIL"),
              std::string::npos);
}

TEST_F(Certificate, HostileNamesArePrintedHarmlessly) {
    // Markup, two control bytes and a byte that is not UTF-8: the markup must come out escaped and
    // each of the other three as one replacement mark.
    result_.operatorName = "<script>alert(1)</script>\x1b]0;x\x07 M\xFCller";
    const std::string html = certificate::RenderHtmlCertificate(certificate::BuildCertificate(result_, {}));
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;\xEF\xBF\xBD]0;x\xEF\xBF\xBD M\xEF\xBF\xBDller"),
              std::string::npos);
    // One mark per bad byte: two for the overlong C0 AF, three for a surrogate, four for a value
    // above U+10FFFF, with the ok between them intact.
    EXPECT_EQ(certificate::PrintableText("\xC0\xAF\xED\xA0\x80ok\xF4\x90\x80\x80"),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(Certificate, AFileThatCannotBeWrittenIsAFailure) {
    const std::string nowhere = folder_.File("no-such-folder/certificate");
    std::string error;
    EXPECT_FALSE(certificate::WriteHtmlCertificate(content_, nowhere + ".html", &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    if (certificate::PdfCertificatesAvailable()) {
        // Cleared so that the message of the HTML attempt cannot satisfy the check on the PDF.
        error.clear();
        EXPECT_FALSE(certificate::WritePdfCertificate(content_, nowhere + ".pdf", &error));
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    }
}

TEST_F(Certificate, PdfHoldsEveryElementOnPagesNumberedNofMAndDrawsThePlots) {
    if (!certificate::PdfCertificatesAvailable()) GTEST_SKIP() << "this build writes no PDF";
    if (!HaveTool("pdftotext") || !HaveTool("pdftoppm")) GTEST_SKIP() << "poppler-utils not installed";
    const std::string pdf = folder_.File("certificate.pdf");
    std::string error;
    ASSERT_TRUE(certificate::WritePdfCertificate(content_, pdf, &error)) << error;
    EXPECT_FALSE(std::ifstream(pdf + ".part").good());
    const CommandRun text = RunCommand("pdftotext -enc UTF-8 '" + pdf + "' -");
    ASSERT_EQ(text.status, 0);
    for (const std::string& element : Elements())
        EXPECT_NE(text.output.find(element), std::string::npos) << "missing: " << element;
    // Each page is extracted alone, so a footer printed on the wrong page is noticed.
    for (int page = 1; page <= 2; ++page) {
        const CommandRun pageText = RunCommand("pdftotext -enc UTF-8 -f " + std::to_string(page) + " -l " +
                                        std::to_string(page) + " '" + pdf + "' -");
        EXPECT_NE(pageText.output.find("TC-3F2A-9C1E-7B4D-4E8F \xE2\x80\x94 page " + std::to_string(page) + " of 2"),
                  std::string::npos) << "page " << page;
    }
    EXPECT_EQ(RunCommand("pdftotext -f 3 -l 3 '" + pdf + "' - 2>/dev/null").output.find("page 3"), std::string::npos);
    // Page 2 at 72 dpi: a point is a pixel; each samples plot is 267 points wide.
    ASSERT_EQ(RunCommand("pdftoppm -r 72 -f 2 -l 2 -singlefile '" + pdf + "' '" + folder_.File("page2") + "'").status, 0);
    ASSERT_EQ(RunCommand("pdftoppm -r 72 -png '" + pdf + "' '" + folder_.File("page") + "'").status, 0);
    // Kept before the pixel check, so the files are there to look at when it fails.
    KeepForViewing(pdf, "certificate.pdf");
    KeepForViewing(folder_.File("page-1.png"), "certificate-page-1.png");
    KeepForViewing(folder_.File("page-2.png"), "certificate-page-2.png");
    ExpectBothPlotsOfBothChannels(ReadPpm(folder_.File("page2.ppm")), 267);
}

TEST_F(Certificate, HtmlIsSelfContainedAndLoadsInChromiumShowingBothPlots) {
    const std::string path = folder_.File("certificate.html");
    std::string error;
    ASSERT_TRUE(certificate::WriteHtmlCertificate(content_, path, &error)) << error;
    const std::string html = testsupport::ReadFile(path);
    for (const std::string& element : Elements()) {
        EXPECT_NE(html.find(element), std::string::npos) << "missing: " << element;
    }
    // Marks of a page that would fetch or run something. The search is over the raw text, so it
    // would also catch these words in the content.
    for (const char* fetch : {"src=", "href=", "url(", "@import", "<script"})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
    EXPECT_NE(html.find("page 1 of 2"), std::string::npos);
    EXPECT_NE(html.find("page 2 of 2"), std::string::npos);

    if (!HaveTool("chromium")) GTEST_SKIP() << "chromium not installed";
    const std::string shot = folder_.File("shot.png");
    // Home and profile lie in the temporary folder so that the user's own browser settings stay
    // out of it, the timeout ends a browser that hangs, and the log is merged into the output for
    // the search below. Scale factor 1 keeps one CSS pixel to one picture pixel, which the width
    // of 346 relies on.
    const CommandRun run = RunCommand("HOME='" + folder_.File("home") + "' timeout 120 chromium --headless --no-sandbox "
                               "--disable-gpu --hide-scrollbars --force-device-scale-factor=1 "
                               "--user-data-dir='" + folder_.File("profile") + "' --enable-logging=stderr --v=0 "
                               "--window-size=900,2400 --screenshot='" + shot + "' 'file://" + path + "' 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* fault : {"CONSOLE", "Uncaught", "Failed to load", "ERR_FILE_NOT_FOUND", "Refused to"})
        EXPECT_EQ(run.output.find(fault), std::string::npos) << run.output;
    KeepForViewing(path, "certificate.html");
    KeepForViewing(shot, "certificate-html.png");
    ExpectBothPlotsOfBothChannels(ReadPng(shot), 346);  // the SVG's plot, 1 px a unit
}

}  // namespace

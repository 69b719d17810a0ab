// Certificate generation of a simulated calibration: the content, the PDF and the HTML form, each
// timed over a few runs (the goal: well under 1 s a certificate). Prints its numbers, checks none.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "certificate/certificate_content.h"
#include "certificate/html_certificate.h"
#include "certificate/pdf_certificate.h"
#include "tests/certificate/simulated_calibration.h"

namespace {

// Mean wall time of one call, with the first call counted like the others. The steady clock keeps
// a change of the system time out of the figure. runs must not be 0, as it is the divisor.
template <typename Work>
double MillisecondsPerRun(int runs, Work work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main() {
    constexpr int kRuns = 20;
    // The simulation runs once, ahead of the timing, so its cost is in none of the figures.
    const auto recording = testsupport::SimulatedRecording();
    const calibration::CalibrationResult result = testsupport::SimulatedCalibration(*recording);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "trevalon-certificate-bench";
    std::filesystem::create_directories(folder);
    const std::string pdf = (folder / "certificate.pdf").string();
    const std::string html = (folder / "certificate.html").string();
    std::string error;
    bool ok = true;
    const double content = MillisecondsPerRun(kRuns, [&] { certificate::BuildCertificate(result, {"Lab", ""}); });
    // Built once more outside the timing, because the timed calls drop their results; both writers
    // below then measure writing alone.
    const certificate::CertificateContent built = certificate::BuildCertificate(result, {"Lab", ""});
    // The writer stands left of && so that it still runs after an earlier failure; the other way
    // round, the remaining runs would be skipped and the mean would come out too short. Without
    // PDF support the time is 0 and ok stays true, so the total below covers only the content and
    // the HTML.
    const double pdfTime = certificate::PdfCertificatesAvailable()
                               ? MillisecondsPerRun(kRuns, [&] { ok = certificate::WritePdfCertificate(built, pdf, &error) && ok; })
                               : 0.0;
    const double htmlTime = MillisecondsPerRun(kRuns, [&] { ok = certificate::WriteHtmlCertificate(built, html, &error) && ok; });
    std::printf("certificate content: %.2f ms\n", content);
    std::printf("certificate PDF (content built): %.2f ms%s\n", pdfTime,
                certificate::PdfCertificatesAvailable() ? "" : " (no PDF in this build)");
    std::printf("certificate HTML (content built): %.2f ms\n", htmlTime);
    std::printf("certificate, content and both forms: %.2f ms (goal: under 1000 ms)\n", content + pdfTime + htmlTime);
    // Removed before the result is reported, so a failed run leaves no folder behind either.
    std::filesystem::remove_all(folder);
    if (!ok) std::fprintf(stderr, "certificate_bench: %s\n", error.c_str());
    // Only a failed write gives exit code 1; a slow run still ends with 0.
    return ok ? 0 : 1;
}

/*
 * Stands in where cairo is absent: availability is false, and a write fails with a reason,
 * creating no file.
 */
#include "certificate/pdf_certificate.h"

namespace certificate {

bool PdfCertificatesAvailable() { return false; }

bool WritePdfCertificate(const CertificateContent&, const std::string& path, std::string* error) {
    *error = "this build writes no PDF certificates (no cairo); write the HTML form: " + path;
    return false;
}

}  // namespace certificate

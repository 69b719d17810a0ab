// The certificate as a PDF (A4, cairo and pango), written to a file beside the path and renamed
// onto it when complete, so a reader never sees half a certificate.
#pragma once

#include <string>

#include "certificate/certificate_content.h"

namespace certificate {

// False in a build without cairo (the Windows builds), which write the HTML form instead.
bool PdfCertificatesAvailable();
// False with the reason when the file cannot be written.
bool WritePdfCertificate(const CertificateContent& content, const std::string& path, std::string* error);

}  // namespace certificate

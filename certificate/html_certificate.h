// The certificate as one self-contained HTML file: its styles inline, its plots as inline SVG,
// nothing fetched; each page a printable A4 sheet with the same footer as the PDF's.
#pragma once

#include <string>

#include "certificate/certificate_content.h"

namespace certificate {

std::string RenderHtmlCertificate(const CertificateContent& content);
// Written beside the path and renamed onto it when complete; false with the reason.
bool WriteHtmlCertificate(const CertificateContent& content, const std::string& path, std::string* error);

}  // namespace certificate

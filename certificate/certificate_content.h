// What a calibration certificate says, built once from the calibration result and laid out by
// each renderer (PDF, HTML): its number, the fields in sections, the results and the uncertainty
// budget as tables, the statements, the authorisation line and the plots, on a fixed number of
// pages so that every page can say "page N of M".
#pragma once

#include <string>
#include <vector>

#include "calibration/calibration_result.h"
#include "certificate/plot.h"

namespace certificate {

// Who issues the certificate: from the station's configuration.
struct Issuer {
    std::string organisation;
    std::string authorisedBy;  // the signatory's name; a blank line to sign when empty
};

struct Field {
    std::string label;
    std::string value;
};

struct Section {
    std::string heading;
    std::vector<Field> fields;
};

struct Table {
    std::string heading;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> notes;  // lines under the table
};

// One page: its sections and tables in order, then its plots (two per row, the samples plot wider).
struct Page {
    std::vector<Section> sections;
    std::vector<Table> tables;
    std::vector<std::string> statements;
    std::vector<Plot> plots;
    bool authorisation = false;  // the signature line goes on this page
};

struct CertificateContent {
    std::string number;
    std::string title;
    std::string subtitle;
    std::string authorisation;  // "Authorised by: NAME" or the line to sign
    std::vector<Page> pages;
    // "Certificate No. N - page P of M" as every page's footer says it.
    std::string Footer(std::size_t page) const;
};

// The certificate's number: "TC-" and the calibration id's first 16 hex digits in four groups,
// upper case (TC-1A2B-3C4D-5E6F-4A7B). The id is a random UUID, so the number is as unique as the
// calibration; the full id is printed beside it.
std::string CertificateNumber(const std::string& calibrationId);

CertificateContent BuildCertificate(const calibration::CalibrationResult& result, const Issuer& issuer);

}  // namespace certificate

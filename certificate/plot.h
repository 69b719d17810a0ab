// The certificate's two plots per channel as shapes in a unit square (x right, y down), drawn the
// same by the PDF and the HTML renderers: the samples over the recording (each block's range as a
// band, its mean as a trace, the averaged window shaded, the mean and the limits as lines) and the
// window's histogram with the mean and mean +- U.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calibration/offset_uncertainty.h"
#include "calibration/recording_summary.h"

namespace certificate {

// What a shape is, which decides its colour in both renderers (ink.h).
enum class Ink { kFrame, kWindow, kTraceBand, kTrace, kMean, kLimit, kBar, kUncertainty };

struct Point {
    double x = 0.0;
    double y = 0.0;
};

struct Shape {
    Ink ink = Ink::kFrame;
    std::vector<Point> points;
    bool filled = false;  // a closed, filled polygon; else a stroked line through the points
    bool dashed = false;
};

enum class Anchor { kStart, kMiddle, kEnd };
struct Label {
    Point at;  // the text's baseline point; may lie outside the square (axis labels)
    std::string text;
    Anchor anchor = Anchor::kStart;
};

struct Plot {
    std::string title;
    std::vector<Shape> shapes;
    std::vector<Label> labels;
};

// The samples over the recording; maxOffset is the limit on the offset's magnitude.
Plot SamplesPlot(const std::string& title, const calibration::RecordingSummary& summary, std::size_t channel,
                 double mean, std::optional<double> maxOffset);
// The window's histogram with the mean and mean +- U (none drawn when expanded is absent).
Plot HistogramPlot(const std::string& title, const calibration::ChannelSummary& channel, double mean,
                   std::optional<double> expanded);

// A number as the certificate prints it: fixed, with that many decimals, in the C locale.
std::string FormatNumber(double value, int decimals);

}  // namespace certificate

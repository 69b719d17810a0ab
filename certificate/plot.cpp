/*
 * Builds the two certificate plots as shapes and labels in a unit square, x to the right and y
 * downwards, which a renderer scales to its own size. Each plot first fixes a data range per axis,
 * then maps its data through those scales and adds shapes from back to front, because later ones
 * are painted over earlier ones. Missing data gives a frame with a short text instead.
 */
#include "certificate/plot.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace certificate {
namespace {

// Maps a data range onto [0, 1] of the square, y upward in data and downward on the page.
struct Scale {
    // high must differ from low, or X divides by zero. Padded ensures that, and the ranges built
    // without it start at 0 and end above it.
    double low = 0.0;
    double high = 1.0;
    double X(double value) const { return (value - low) / (high - low); }
    double Y(double value) const { return 1.0 - X(value); }
};

// Flat data, 5 to 5, is first widened to 4 to 6; a fraction of 0.08 then gives 3.84 to 6.16.
Scale Padded(double low, double high, double fraction) {
    if (!(high > low)) {
        low -= 1.0;
        high += 1.0;
    }
    const double pad = (high - low) * fraction;
    return {low - pad, high + pad};
}

// Repeats the first corner because the outline is stroked as an open line.
Shape Frame() {
    return {Ink::kFrame, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, false, false};
}

Shape Box(Ink ink, double x0, double x1, double y0, double y1) {
    return {ink, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true, false};
}

Shape Line(Ink ink, Point a, Point b, bool dashed) { return {ink, {a, b}, false, dashed}; }

void AxisLabels(Plot* plot, const Scale& x, const Scale& y, const std::vector<double>& xTicks,
                const std::vector<double>& yTicks, int xDecimals, const std::string& xUnit) {
    for (double tick : xTicks)
        plot->labels.push_back({{x.X(tick), 1.07}, FormatNumber(tick, xDecimals) + xUnit, Anchor::kMiddle});
    for (double tick : yTicks) plot->labels.push_back({{-0.015, y.Y(tick) + 0.02}, FormatNumber(tick, 0), Anchor::kEnd});
}

}  // namespace

std::string FormatNumber(double value, int decimals) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed);
    out.precision(decimals);
    // Values that round to zero print without a sign: at 2 decimals the threshold is 0.005, so
    // -0.004 gives 0.00 and not -0.00.
    out << (std::abs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value);
    return out.str();
}

Plot SamplesPlot(const std::string& title, const calibration::RecordingSummary& summary, std::size_t channel,
                 double mean, std::optional<double> maxOffset) {
    Plot plot;
    plot.title = title;
    if (channel >= summary.channels.size() || summary.frames == 0 || summary.sampleRate == 0) {
        plot.shapes.push_back(Frame());
        plot.labels.push_back({{0.5, 0.5}, "no recording", Anchor::kMiddle});
        return plot;
    }
    const auto& blocks = summary.channels[channel].blocks;
    const double rate = summary.sampleRate;
    // Starting from the mean keeps its line inside the range, even with no blocks.
    double low = mean, high = mean;
    for (const auto& block : blocks) {
        low = std::min<double>(low, block.minimum);
        high = std::max<double>(high, block.maximum);
    }
    const Scale y = Padded(low, high, 0.08);
    const Scale x{0.0, summary.frames / rate};
    plot.shapes.push_back(Box(Ink::kWindow, x.X(summary.windowStart / rate), x.X(summary.windowEnd / rate), 0, 1));
    Shape band{Ink::kTraceBand, {}, true, false};
    Shape trace{Ink::kTrace, {}, false, false};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Places a block at its middle: with 500 frames per block at 1000 frames a second, block 1
        // sits at 0.75 s.
        const double middle = (i + 0.5) * summary.framesPerBlock / rate;
        band.points.push_back({x.X(middle), y.Y(blocks[i].maximum)});
        trace.points.push_back({x.X(middle), y.Y(blocks[i].mean)});
    }
    // Walks back along the minima, so that maxima and minima form one closed outline. Testing
    // before the decrement lets the unsigned index stop after 0.
    for (std::size_t i = blocks.size(); i-- > 0;)
        band.points.push_back({x.X((i + 0.5) * summary.framesPerBlock / rate), y.Y(blocks[i].minimum)});
    plot.shapes.push_back(band);
    plot.shapes.push_back(trace);
    plot.shapes.push_back(Line(Ink::kMean, {0, y.Y(mean)}, {1, y.Y(mean)}, false));
    plot.labels.push_back({{0.01, 0.07}, "mean " + FormatNumber(mean, 2) + " (red)", Anchor::kStart});
    if (maxOffset) {
        std::string offScale;
        // The limits lie around zero, not around the mean, and do not widen the axis. On an axis
        // from -12 to 30 with an offset of 20, the line at 20 is drawn, the one at -20 is not, and
        // the label says off scale.
        for (double limit : {*maxOffset, -*maxOffset}) {
            if (limit >= y.low && limit <= y.high)
                plot.shapes.push_back(Line(Ink::kLimit, {0, y.Y(limit)}, {1, y.Y(limit)}, true));
            else
                offScale = "limits \xC2\xB1" + FormatNumber(*maxOffset, 0) + " off scale";
        }
        plot.labels.push_back({{0.99, 0.07}, offScale.empty() ? "limits dashed" : offScale, Anchor::kEnd});
    }
    plot.labels.push_back({{x.X((summary.windowStart + summary.windowEnd) / 2.0 / rate), 0.95},
                           "averaged window", Anchor::kMiddle});
    plot.shapes.push_back(Frame());
    const double end = summary.frames / rate;
    std::vector<double> xTicks = {0.0, summary.windowStart / rate, summary.windowEnd / rate};
    // Skips the end tick when its label would crowd the window's: 10.0 s after a window closing at
    // 9.9 s gets none.
    if (end - summary.windowEnd / rate > 0.25) xTicks.push_back(end);
    // The y ticks sit 8% inside the padded axis, near the data's extremes: data from 0 to 100
    // gives an axis of -8 to 108 and ticks at 1.28 and 98.72, printed as 1 and 99.
    AxisLabels(&plot, x, y, xTicks, {y.low + (y.high - y.low) * 0.08, y.high - (y.high - y.low) * 0.08}, 1, " s");
    return plot;
}

Plot HistogramPlot(const std::string& title, const calibration::ChannelSummary& channel, double mean,
                   std::optional<double> expanded) {
    Plot plot;
    plot.title = title;
    if (channel.histogram.empty()) {
        plot.shapes.push_back(Frame());
        plot.labels.push_back({{0.5, 0.5}, "no samples", Anchor::kMiddle});
        return plot;
    }
    const double width = channel.binWidth;
    const double first = channel.histogramLow;
    const double last = first + width * static_cast<double>(channel.histogram.size());
    const double band = expanded.value_or(0.0);
    const Scale x = Padded(std::min(first, mean - band), std::max(last, mean + band), 0.04);
    const std::uint32_t tallest = *std::max_element(channel.histogram.begin(), channel.histogram.end());
    // A tallest bin of 40 puts the axis top at 50, so its bar ends at y = 0.2, below the label at
    // 0.07. The 1.0 keeps the range above zero when all bins are empty.
    const Scale y{0.0, std::max(1.0, tallest * 1.25)};  // headroom for the label
    for (std::size_t b = 0; b < channel.histogram.size(); ++b) {
        if (channel.histogram[b] == 0) continue;
        // Bin b holds the whole counts [low, low + width): its bar spans them, centred on each count.
        const double left = first + width * b - 0.5;
        // With first = 10 and width = 2, bin 1 holds 12 and 13, and its bar runs from 11.5 to
        // 13.5.
        plot.shapes.push_back(Box(Ink::kBar, x.X(left), x.X(left + width), y.Y(channel.histogram[b]), 1.0));
    }
    if (expanded) {
        plot.shapes.push_back(Line(Ink::kUncertainty, {x.X(mean - band), 0}, {x.X(mean - band), 1}, true));
        plot.shapes.push_back(Line(Ink::kUncertainty, {x.X(mean + band), 0}, {x.X(mean + band), 1}, true));
        plot.labels.push_back({{0.99, 0.07}, "mean \xC2\xB1 U = " + FormatNumber(mean, 2) + " \xC2\xB1 " +
                                                 FormatNumber(band, 2), Anchor::kEnd});
    }
    plot.shapes.push_back(Line(Ink::kMean, {x.X(mean), 0}, {x.X(mean), 1}, false));
    plot.shapes.push_back(Frame());
    // The ticks name the lowest count of the first and of the last bin, hence last - width.
    AxisLabels(&plot, x, y, {first, last - width}, {}, 0, "");
    return plot;
}

}  // namespace certificate

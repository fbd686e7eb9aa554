#pragma once
// The bounds of a report's measures, one set for the template reader, the preparation of the
// pages and the prepared-report file's loader: a template that reads prepares pages that save as a
// file that opens again, and a file that opens holds nothing a template could not have made.
// Measures are millimetres, font sizes points.

#include <QtGlobal>
#include <cmath>

// A page's side, a margin, a band's height, a view's offset in its band, width and height.
constexpr double kfrMaxLado = 10000;
// A placed object's distance from its page's corner, either way: a view lies at its band's margin
// plus its own offset, each at most a page's side.
constexpr double kfrMaxPosicion = 4 * kfrMaxLado;
// A font's size (points).
constexpr double kfrMaxPuntos = 1000;
// A line's width.
constexpr double kfrMaxGrosor = 1000;

// The pages of one report, one under the other, are at most this long (some 336,000 A4 pages):
// the preview lays them out in pixels at up to five times their size.
constexpr double kfrMaxAltoTotal = 1e8;
// What all the different pictures of one report may take decoded (bytes): preparing, saving and
// opening a prepared report keep this total, each picture a picture reader's budget at most.
constexpr qint64 kfrMaxBytesImagenes = qint64(1) << 30;

// True when `v` is a number (neither NaN nor infinite) from `min` to `max`.
inline bool frMedidaValida(double v, double max, double min = 0) {
    return std::isfinite(v) && v >= min && v <= max;
}

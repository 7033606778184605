#pragma once

class Bitmap;
class Stream;

// TGA reader: truecolour images of 24 or 32 bits per pixel, uncompressed (type 2) or
// run-length encoded (type 10), in any of the four origins. Type 0 (no image data) reads
// as an empty bitmap. Colour-mapped and grey images, other depths and images that carry a
// colour map are refused. 24-bit pixels are opaque; 32-bit pixels keep their fourth byte
// as alpha.
//
// Limits: at most Bitmap::kMaxPixels pixels and Bitmap::kMaxSide a side (a size with a 0
// in it reads as an empty image); the pixel data must be in the stream: a run-length
// packet that runs past the last pixel, or data that end early, fail, and a stream of
// known size that is too short for the image is refused before anything is allocated.
// Nothing is logged; on failure the bitmap is 0 x 0.
bool ReadTga(Stream& s, Bitmap& bitmap);

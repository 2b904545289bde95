#pragma once

#include <array>
#include <cstdint>

// The image header: the first 8 bytes of the operator's download file,
// which the target checks before it takes an image. The front end takes it
// from the file while it prepares the image; the worker sends it when the
// board asks ('V') for the one chip and section that use it, and zeros
// otherwise.
using ImageHeader = std::array<std::uint8_t, 8>;

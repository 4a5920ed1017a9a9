#pragma once
// Colour for the pixels that show none: sheets drawn with linear filtering or
// mipmaps blend each visible pixel with its transparent neighbours, whose
// colour (black, as the sheet was cleared) then darkens the sprite's edges.

#include "imaging/PixelBuffer.h"

namespace quiltrex {

// Gives every fully transparent pixel of sheet the red, green and blue of the
// nearest pixel that is not fully transparent, by steps to any of the eight
// neighbours, its alpha kept 0. Of several equally near, the first that the
// search reaches, which depends on the picture alone. A sheet with no pixel
// that shows stays as it is. False when there was no memory for the search;
// some transparent pixels may then have taken their colour, others not.
bool Bleed(PixelBuffer& sheet);

}  // namespace quiltrex

#pragma once

namespace skin {

// Makes the families the skin and its windows name available: Tahoma from
// Debian's fonts-wine when it is installed; in place of a family that is
// missing, the nearest that is there (see fonts.cpp).
void installFonts();

}  // namespace skin

/*
 * Pairs the embedded bytes of a model's image with their length as one view; both arrays are
 * indexed by the same slot, so their order must match.
 */
#include "data/images.h"

// Defined in images.S, which embeds the generated image files.
extern "C" const std::uint8_t vort_model_image_0[];
extern "C" const std::uint8_t vort_model_image_1[];
extern "C" const std::uint8_t vort_model_image_2[];
extern "C" const std::uint8_t vort_model_image_3[];

namespace protocol {

std::span<const std::uint8_t> ModelImages(int modelIndex) {
    static constexpr std::array<const std::uint8_t*, ModelCount> images{
        vort_model_image_0, vort_model_image_1, vort_model_image_2, vort_model_image_3};
    const int slot = imageSlot(modelIndex);
    return {images[slot], ImageLengths[slot]};
}

}  // namespace protocol

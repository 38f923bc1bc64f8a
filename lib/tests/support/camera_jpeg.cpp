// Camera-like JPEG files: a scene of bands, rings and fine texture under sensor noise.
#include "support/camera_jpeg.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <turbojpeg.h>

namespace zqtest {

Blob cameraLikeJpeg(int width, int height, int quality, uint32_t seed)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("cameraLikeJpeg: empty size");
    std::vector<unsigned char> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    uint32_t state = seed * 2654435761u + 1u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Broad light, a ring pattern and a fine weave: detail at every scale, as a scene has.
            const double base = 110 + 60 * std::sin(x * 0.0011) * std::cos(y * 0.0017);
            const double rings = 30 * std::sin(std::hypot(x - width * 0.4, y - height * 0.6) * 0.05);
            const double weave = ((x / 3 + y / 5) % 7) * 4.0;
            for (int c = 0; c < 3; ++c) {
                const double noise = static_cast<double>(next() % 25) - 12.0;
                const double v = base + rings * (c == 1 ? 0.6 : 1.0) + weave * (c == 2 ? 1.3 : 1.0) + noise + c * 12;
                px[at++] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    tjhandle tj = tjInitCompress();
    if (!tj)
        throw std::runtime_error("tjInitCompress failed");
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, px.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_422, quality, 0);
    Blob result;
    if (rc == 0)
        result.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    if (rc != 0)
        throw std::runtime_error("tjCompress2 failed");
    return result;
}

} // namespace zqtest

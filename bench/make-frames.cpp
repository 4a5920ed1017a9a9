// Draws the benchmark's animation frames: COUNT frames of SIZE x SIZE pixels
// (or W x H, given as WxH), 32-bit with alpha, as uncompressed TGA or BMP
// files or as 8-bit RGBA PNG files (written by libpng with its defaults),
// named frame0000.EXT ...
//
//   make-frames DIR COUNT SIZE|WxH tga|bmp|png SEED
//
// Each frame looks like an exported sprite: a transparent background (colour
// and alpha zero), a soft drop shadow whose alpha falls off smoothly, a shaded
// ball that moves and squashes from frame to frame with anti-aliased edges, and
// a half-transparent bar that turns. Colour carries a little noise everywhere
// a shape is drawn, and the shadow's and the bar's alpha carry noise too, so
// that PNG compression meets neither flat colour nor random bytes. The noise
// comes from a fixed-seed generator: the same arguments give the same files.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// SplitMix64: small, fast, and the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A value in [-amplitude, amplitude].
    int Noise(int amplitude) { return static_cast<int>(Next() % std::uint64_t(2 * amplitude + 1)) - amplitude; }

private:
    std::uint64_t state_;
};

std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l)); }

double Coverage(double distance, double radius) { return std::clamp(radius - distance + 0.5, 0.0, 1.0); }

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;  // straight colour 0..255, alpha 0..1
};

// "Over" compositing of straight-alpha colours.
Rgba Over(const Rgba& top, const Rgba& under)
{
    const double a = top.a + under.a * (1 - top.a);
    if (a <= 0)
        return {};
    const auto mix = [&](double t, double u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

// Pixels of frame k, top row first, each R, G, B, A. In a frame that is not
// square the shapes take the shorter side's scale and the positions follow
// each side, so that a square frame comes out as it always did.
std::vector<std::uint8_t> DrawFrame(int k, int count, int width, int height, std::uint64_t seed)
{
    Random random(seed * 1000003u + static_cast<std::uint64_t>(k));
    const double w = width, h = height;
    const double s = std::min(w, h);
    const double phase = count > 1 ? double(k) / count : 0.0;
    const double lift = std::fabs(std::sin(M_PI * 2 * phase));
    const double cx = w * (0.3 + 0.4 * phase);
    const double cy = h * (0.72 - 0.42 * lift);
    const double squash = 1.0 + 0.3 * std::pow(1 - lift, 4);
    const double rx = s * 0.2 * squash, ry = s * 0.2 / squash;
    const double shadowR = s * (0.22 - 0.08 * lift);
    const double angle = M_PI * 2 * phase;
    const double barCos = std::cos(angle), barSin = std::sin(angle);

    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            Rgba p;

            // Shadow on the floor: a flat ellipse, alpha falling off smoothly.
            const double sd = std::hypot((px - cx) / shadowR, (py - h * 0.9) / (shadowR * 0.3));
            if (sd < 1.0) {
                const double a = 0.55 * (1 - sd * sd) + random.Noise(6) / 255.0;
                p = Over({20.0 + random.Noise(4), 16.0 + random.Noise(4), 30.0 + random.Noise(4), std::clamp(a, 0.0, 1.0)}, p);
            }

            // The ball: shaded from a light at the upper left, anti-aliased edge.
            const double nx = (px - cx) / rx, ny = (py - cy) / ry;
            const double bd = std::hypot(nx, ny);
            const double ballCover = Coverage(bd * rx, rx);
            if (ballCover > 0) {
                const double light = std::clamp(1.0 - std::hypot(nx + 0.35, ny + 0.35) * 0.7, 0.15, 1.0);
                const double ring = 0.5 + 0.5 * std::sin(bd * 9 + phase * 6.283);
                p = Over({60 + 180 * light + random.Noise(5), 40 + 120 * light * ring + random.Noise(5),
                          200 * light + 30 + random.Noise(5), ballCover},
                         p);
            }

            // A turning bar through the middle, half transparent.
            const double u = (px - w / 2) * barCos + (py - h / 2) * barSin;
            const double v = -(px - w / 2) * barSin + (py - h / 2) * barCos;
            const double barCover = Coverage(std::fabs(v), s * 0.04) * Coverage(std::fabs(u), s * 0.42);
            if (barCover > 0) {
                const double a = barCover * (0.6 + 0.15 * std::sin(u / s * 12)) + random.Noise(10) / 255.0;
                p = Over({230.0 + random.Noise(8), 200 - 100 * (u / s + 0.5) + random.Noise(8), 40.0 + random.Noise(8),
                          std::clamp(a, 0.0, 1.0)},
                         p);
            }

            std::uint8_t* out = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            const std::uint8_t alpha = Clamp(p.a * 255);
            if (alpha == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
            } else {
                out[0] = Clamp(p.r);
                out[1] = Clamp(p.g);
                out[2] = Clamp(p.b);
                out[3] = alpha;
            }
        }
    }
    return pixels;
}

void Put16(std::vector<std::uint8_t>& b, unsigned v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Uncompressed 32-bit TGA: lower-left origin, 8 alpha bits, bottom row first, B G R A.
std::vector<std::uint8_t> Tga(const std::vector<std::uint8_t>& rgba, int width, int height)
{
    std::vector<std::uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, unsigned(width));
    Put16(b, unsigned(height));
    b.push_back(32);
    b.push_back(8);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            b.insert(b.end(), {p[2], p[1], p[0], p[3]});
        }
    return b;
}

// Uncompressed 32-bit BMP with the 40-byte header: bottom-up, B G R A.
std::vector<std::uint8_t> Bmp(const std::vector<std::uint8_t>& rgba, int width, int height)
{
    const std::uint32_t data = std::uint32_t(width) * std::uint32_t(height) * 4;
    std::vector<std::uint8_t> b = {'B', 'M'};
    Put32(b, 54 + data);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, std::uint32_t(width));
    Put32(b, std::uint32_t(height));
    Put16(b, 1);
    Put16(b, 32);
    Put32(b, 0);  // no compression
    Put32(b, data);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            b.insert(b.end(), {p[2], p[1], p[0], p[3]});
        }
    return b;
}

// 8-bit RGBA PNG with nothing but libpng's defaults, one row at a time.
bool WritePng(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + std::size_t(y) * std::size_t(width) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: make-frames DIR COUNT SIZE|WxH tga|bmp|png SEED\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    char* end = nullptr;
    const long width = std::strtol(argv[3], &end, 10);
    const long height = *end == 'x' ? std::strtol(end + 1, &end, 10) : width;
    const std::string format = argv[4];
    const std::uint64_t seed = std::strtoull(argv[5], nullptr, 10);
    if (count < 1 || *end != '\0' || width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF ||
        (format != "tga" && format != "bmp" && format != "png")) {
        std::fprintf(stderr, "make-frames: bad arguments\n");
        return 2;
    }
    for (int k = 0; k < count; ++k) {
        const std::vector<std::uint8_t> rgba = DrawFrame(k, count, int(width), int(height), seed);
        char name[32];
        std::snprintf(name, sizeof name, "/frame%04d.%s", k, format.c_str());
        const std::string path = dir + name;
        bool written = false;
        if (format == "png") {
            written = WritePng(path, rgba, int(width), int(height));
        } else {
            const std::vector<std::uint8_t> file =
                format == "tga" ? Tga(rgba, int(width), int(height)) : Bmp(rgba, int(width), int(height));
            std::FILE* out = std::fopen(path.c_str(), "wb");
            written = out && std::fwrite(file.data(), 1, file.size(), out) == file.size();
            written = out && std::fclose(out) == 0 && written;
        }
        if (!written) {
            std::fprintf(stderr, "make-frames: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

#include "picture.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

/* libvips's C interface, as far as this module calls it.  Its images are
 * GObjects, released with g_object_unref; its buffers with g_free. */
struct VipsImage;
struct s_vips {
    int (*init)(const char *argv0);
    VipsImage *(*new_from_buffer)(const void *buf, size_t len, const char *options, ...);
    int (*get_width)(const VipsImage *image);
    int (*get_height)(const VipsImage *image);
    int (*get_int)(VipsImage *image, const char *name, int *out);
    int (*thumbnail_buffer)(void *buf, size_t len, VipsImage **out, int width, ...);
    int (*write_to_buffer)(VipsImage *in, const char *suffix, void **buf, size_t *size, ...);
    const char *(*error_buffer)();
    void (*error_clear)();
    void (*concurrency_set)(int threads);
    void (*cache_set_max)(int max);
    void (*object_unref)(void *object);
    void (*free)(void *memory);
    void (*shutdown)();
};

/* The library once it has been started; its threads are stopped when the
 * process ends (see s_library). */
const s_vips *s_started = nullptr;

/* vips's own values of the options passed. */
constexpr int s_vips_size_down = 2;
constexpr int s_vips_fail_on_error = 2;
constexpr int s_vips_max_coord = 10000000;
constexpr int s_jpeg_quality = 82;

template <class F> bool s_bind(void *lib, const char *name, F &fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

/* The library, opened and started once per process; null when it cannot
 * be (the error then says so). */
const s_vips *s_library(std::string &why) {
    static s_vips vips;
    static int state = 0; /* 0 not tried, 1 ready, -1 failed */
    if (state == 0) {
        state = -1;
        void *lib = dlopen("libvips.so.42", RTLD_NOW | RTLD_LOCAL);
        if (lib && s_bind(lib, "vips_init", vips.init) &&
            s_bind(lib, "vips_image_new_from_buffer", vips.new_from_buffer) &&
            s_bind(lib, "vips_image_get_width", vips.get_width) &&
            s_bind(lib, "vips_image_get_height", vips.get_height) &&
            s_bind(lib, "vips_image_get_int", vips.get_int) &&
            s_bind(lib, "vips_thumbnail_buffer", vips.thumbnail_buffer) &&
            s_bind(lib, "vips_image_write_to_buffer", vips.write_to_buffer) &&
            s_bind(lib, "vips_error_buffer", vips.error_buffer) &&
            s_bind(lib, "vips_error_clear", vips.error_clear) &&
            s_bind(lib, "vips_concurrency_set", vips.concurrency_set) &&
            s_bind(lib, "vips_cache_set_max", vips.cache_set_max) &&
            s_bind(lib, "g_object_unref", vips.object_unref) && s_bind(lib, "g_free", vips.free) &&
            s_bind(lib, "vips_shutdown", vips.shutdown) && vips.init("halbrin") == 0) {
            /* One request, one picture: no worker threads to feed, and
             * nothing kept for a next operation that never comes. */
            vips.concurrency_set(1);
            vips.cache_set_max(0);
            state = 1;
            /* The library's background threads would still be running
             * while the process ends, where what runs at exit (the leak
             * checker among it) meets them half way: they are stopped
             * first. */
            s_started = &vips;
            std::atexit([] { s_started->shutdown(); });
        }
    }
    if (state != 1) {
        why = "the picture library (libvips) cannot be loaded";
        return nullptr;
    }
    return &vips;
}

/* An image of the library's, released when it goes. */
struct s_image_release {
    const s_vips *vips;
    void operator()(VipsImage *image) const noexcept { vips->object_unref(image); }
};
using s_image_ptr = std::unique_ptr<VipsImage, s_image_release>;

/* The library's message for a failed call, its error buffer emptied. */
std::string s_failure(const s_vips &vips, const char *what) {
    std::string message = what;
    const std::string said = vips.error_buffer();
    vips.error_clear();
    if (!said.empty()) message += ": " + said.substr(0, said.find('\n'));
    return message;
}

/* The scaled copy of bytes, width wide, into out. */
std::string s_scale(const s_vips &vips, std::string_view bytes, int width, const char *suffix, std::string &out) {
    VipsImage *raw = nullptr;
    /* vips reads the buffer and never writes it; the interface wants it
     * without const. */
    if (vips.thumbnail_buffer(const_cast<char *>(bytes.data()), bytes.size(), &raw, width, "height",
                              s_vips_max_coord, "size", s_vips_size_down, "fail_on", s_vips_fail_on_error,
                              nullptr) != 0)
        return s_failure(vips, "the picture cannot be decoded");
    s_image_ptr image(raw, s_image_release{&vips});
    void *buffer = nullptr;
    size_t size = 0;
    const std::string_view format = suffix;
    const int rc = format == ".jpg"
                       ? vips.write_to_buffer(image.get(), suffix, &buffer, &size, "strip", 1, "Q", s_jpeg_quality,
                                              nullptr)
                       : vips.write_to_buffer(image.get(), suffix, &buffer, &size, "strip", 1, nullptr);
    if (rc != 0) return s_failure(vips, "the picture cannot be decoded");
    out.assign(static_cast<const char *>(buffer), size);
    vips.free(buffer);
    return {};
}

}  // namespace

int picture_ladder_width(int wanted) {
    for (int w : picture_widths)
        if (wanted <= w) return w;
    return picture_widths[std::size(picture_widths) - 1];
}

const char *picture_copy_suffix(std::string_view type) {
    if (type == "image/jpeg") return ".jpg";
    if (type == "image/webp") return ".webp";
    return ".png";
}

namespace {

/* The size of the picture whose header is image, upright. */
picture_size s_upright_size(const s_vips &vips, VipsImage *image) {
    const int w = vips.get_width(image), h = vips.get_height(image);
    int orientation = 1;
    if (vips.get_int(image, "orientation", &orientation) != 0) {
        vips.error_clear();
        orientation = 1;
    }
    /* Orientations 5 to 8 turn the picture a quarter. */
    const bool turned = orientation >= 5 && orientation <= 8;
    return turned ? picture_size{h, w} : picture_size{w, h};
}

/* The picture's header (nothing is decoded yet), or null with why set. */
s_image_ptr s_header(const s_vips &vips, std::string_view bytes, std::string &why) {
    s_image_ptr image(vips.new_from_buffer(bytes.data(), bytes.size(), "", nullptr), s_image_release{&vips});
    if (!image) why = s_failure(vips, "the picture cannot be read");
    return image;
}

}  // namespace

std::string picture_measure(std::string_view bytes, picture_size &size) {
    std::string why;
    const s_vips *vips = s_library(why);
    if (!vips) return why;
    const s_image_ptr header = s_header(*vips, bytes, why);
    if (!header) return why;
    size = s_upright_size(*vips, header.get());
    return {};
}

std::string picture_check(std::string_view bytes, size_t max_pixels, const char *suffix, picture_size &size,
                          std::string &smallest) {
    std::string why;
    const s_vips *vips = s_library(why);
    if (!vips) return why;
    s_image_ptr header = s_header(*vips, bytes, why);
    if (!header) return why;
    const picture_size upright = s_upright_size(*vips, header.get());
    header.reset();
    const unsigned long long pixels = static_cast<unsigned long long>(upright.width) *
                                      static_cast<unsigned long long>(upright.height);
    if (upright.width <= 0 || upright.height <= 0 || pixels > max_pixels)
        return "the picture has " + std::to_string(upright.width) + " x " + std::to_string(upright.height) +
               " pixels, more than the " + std::to_string(max_pixels) + " this wiki takes";
    why = s_scale(*vips, bytes, picture_widths[0], suffix, smallest);
    if (!why.empty()) return why;
    size = upright;
    return {};
}

std::string picture_scale(std::string_view bytes, int width, const char *suffix, std::string &out) {
    std::string why;
    const s_vips *vips = s_library(why);
    if (!vips) return why;
    return s_scale(*vips, bytes, width, suffix, out);
}
